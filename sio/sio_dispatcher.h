// The namespace side of a session: the sockets by namespace, joining and leaving them, the
// events handed to their handlers, the acknowledgements both ways and the emits that wait
// for a namespace. Network thread only, except where marked.
#ifndef SIO_SIO_DISPATCHER_H_
#define SIO_SIO_DISPATCHER_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sio/sio_listeners.h"
#include "sio/sio_packet.h"
#include "sio/sio_session.h"
#include "sio/sio_socket.h"
#include "sio/sio_thread_check.h"

namespace sio::internal {

class NamespaceDispatcher : public SessionObserver {
 public:
  // |post| runs a task on the network thread, later.
  NamespaceDispatcher(std::shared_ptr<const NetworkThread> network_thread,
                      Listeners& listeners,
                      std::function<void(std::function<void()>)> post);
  NamespaceDispatcher(const NamespaceDispatcher&) = delete;
  NamespaceDispatcher& operator=(const NamespaceDispatcher&) = delete;

  // Before any session event.
  void set_link(SessionLink* link) { link_ = link; }

  // Any thread. The socket of a namespace, created on first use and joined at once when
  // the session is open (else at the next open). |self| is this dispatcher, as the socket
  // keeps it: a socket may outlive its client.
  std::shared_ptr<socket> Socket(const std::string& nsp, std::weak_ptr<NamespaceDispatcher> self);
  // Any thread: a socket has queued its first emit, or has been closed by its user.
  void WakeSocket(std::shared_ptr<socket> s);
  void CloseSocket(std::shared_ptr<socket> s);

  // SessionObserver
  void OnSessionOpen() override;
  void OnSessionMessage(const std::string& text) override;
  void OnSessionClosing() override;
  void OnSessionLost() override;

 private:
  void OnPacket(packet::SocketPacket p);
  void OnEvent(const std::shared_ptr<socket>& s, const packet::SocketPacket& p);
  void OnAck(const std::shared_ptr<socket>& s, const packet::SocketPacket& p);
  void Join(const std::shared_ptr<socket>& s);
  void Lost(const std::shared_ptr<socket>& s);
  void Flush(const std::shared_ptr<socket>& s);
  void Leave(const std::shared_ptr<socket>& s);
  bool LinkOpen() const;
  std::shared_ptr<socket> Find(const std::string& nsp);
  std::vector<std::shared_ptr<socket>> All();

  const std::shared_ptr<const NetworkThread> network_thread_;
  Listeners& listeners_;
  const std::function<void(std::function<void()>)> post_;
  SessionLink* link_ = nullptr;

  std::mutex sockets_mutex_;
  std::map<std::string, std::shared_ptr<socket>> sockets_;
};

}  // namespace sio::internal

#endif  // SIO_SIO_DISPATCHER_H_
