// One socket.io namespace on a client's connection.
#ifndef SIO_SIO_SOCKET_H_
#define SIO_SIO_SOCKET_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sio/sio_message.h"

namespace sio {

namespace internal {
class NamespaceDispatcher;
class NetworkThread;
}  // namespace internal

// An event as the one-argument handler form sees it.
class event {
 public:
  event(std::string name, message::list messages, bool need_ack)
      : name_(std::move(name)), messages_(std::move(messages)), need_ack_(need_ack) {}

  const std::string& get_name() const { return name_; }
  // The first argument, or nullptr when the event has none.
  message::ptr get_message() const { return messages_.at(0); }
  const message::list& get_messages() const { return messages_; }
  bool need_ack() const { return need_ack_; }
  void put_ack_message(const message::list& ack) { ack_ = ack; }
  message::list& get_ack_message() { return ack_; }

 private:
  std::string name_;
  message::list messages_;
  bool need_ack_;
  message::list ack_;
};

// Every method may be called on any thread. Handlers run on the client's listener thread.
// Emits made before the namespace is connected (or while the connection is down) wait in a
// bounded queue and go out, in order, once the server has acknowledged the namespace.
class socket : public std::enable_shared_from_this<socket> {
 public:
  using ptr = std::shared_ptr<socket>;
  // Event name, first argument (nullptr when none), acknowledgement wanted, values to send
  // back as the acknowledgement.
  using event_listener_aux = std::function<void(const std::string& name,
                                                const message::ptr& message,
                                                bool need_ack,
                                                message::list& ack)>;
  using event_listener = std::function<void(event& ev)>;
  using error_listener = std::function<void(const message::ptr& message)>;
  using ack_listener = std::function<void(const message::list& ack)>;

  // Emits waiting beyond this are dropped with a log line.
  static constexpr size_t kMaxQueued = 1024;
  // Acknowledgements awaited beyond this are not asked for.
  static constexpr size_t kMaxPendingAcks = 1024;

  ~socket();
  socket(const socket&) = delete;
  socket& operator=(const socket&) = delete;

  // Replaces the handler of the same name.
  void on(const std::string& event_name, event_listener_aux func);
  void on(const std::string& event_name, event_listener func);
  void off(const std::string& event_name);
  void off_all();
  // Called when the server refuses the namespace ("connect_error").
  void on_error(error_listener func);
  void off_error();

  void emit(const std::string& name,
            const message::list& args = nullptr,
            ack_listener ack = nullptr);

  // Leaves the namespace for good; later emits are dropped.
  void close();

  const std::string& get_namespace() const { return nsp_; }
  bool connected() const { return connected_.load(); }

 private:
  friend class internal::NamespaceDispatcher;
  struct Outgoing {
    std::string frame;
    int64_t id;
    ack_listener ack;
  };
  using handler =
      std::function<void(const std::string&, const message::list&, bool, message::list&)>;

  socket(std::weak_ptr<internal::NamespaceDispatcher> owner,
         std::shared_ptr<const internal::NetworkThread> network_thread,
         std::string nsp);

  // The dispatcher's side. Any thread:
  handler Handler(const std::string& name);
  bool PopQueued(Outgoing* out);
  // Network thread only:
  bool CanJoin();
  void SetJoining(bool joining);
  // False when the namespace already was connected.
  bool SetConnected();
  // Whether the namespace was connected.
  bool SetDisconnected();
  // The namespace was refused: the queued emits go (their count in |dropped|), and the
  // error listener, if any, is handed out to be called.
  error_listener SetRefused(size_t* dropped);
  // False when too many are awaited already.
  bool AwaitAck(int64_t id, ack_listener ack);
  // The listener awaiting |id|, or nothing.
  ack_listener TakeAck(int64_t id);
  // The count of acknowledgements that were awaited.
  size_t DropAcks();

  const std::weak_ptr<internal::NamespaceDispatcher> owner_;
  const std::shared_ptr<const internal::NetworkThread> network_thread_;
  const std::string nsp_;
  std::atomic<bool> connected_{false};
  std::atomic<int64_t> next_id_{0};

  std::mutex mutex_;
  std::map<std::string, handler> handlers_;
  error_listener error_listener_;
  std::deque<Outgoing> queue_;
  bool closed_ = false;

  // Network thread only.
  bool connecting_ = false;
  std::map<int64_t, ack_listener> acks_;
};

}  // namespace sio

#endif  // SIO_SIO_SOCKET_H_
