// Datagram and stream endpoints of the local transports. Every object runs its own I/O
// context on a thread of its own (an accepted TCP connection is served by its server's
// thread) and frames each payload with the 4-byte length field of net/length_prefix.h.
#ifndef NET_MY_SOCKET_H_
#define NET_MY_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "net/callbacks.h"

namespace quorvale {

// The LAN search's multicast group.
inline constexpr const char kMulticastGroup[] = "224.2.1.10";

// Lives in a shared pointer: each received datagram is handed on with one to the socket.
// Owner thread: connect, bind, close. Any thread: send, send_to, is_open.
class UdpSocket : public boost::enable_shared_from_this<UdpSocket>, private boost::noncopyable {
 public:
  UdpSocket();
  virtual ~UdpSocket();

  void set_callback(IUdpSocketCallback* callback);

  // Points the socket at the address (IPv4 or IPv6 literal) and port and starts receiving.
  // 0, or -1 on failure.
  int connect(const std::string& address, uint16_t port);
  // connect() to the multicast group.
  int connect(uint16_t port);
  // Binds to 0.0.0.0 and the port, first joining the multicast group when `join` is set,
  // and starts receiving. 0, or -1 on failure.
  int bind(uint16_t port, bool join);

  // Queue one datagram to the current destination (the last sender, else the connect
  // address). 0, or -1 when the socket is not open.
  int send(const char* data, size_t size);
  // Queue one datagram to the given address and port. 0, or -1 when the socket is not open
  // or the address does not parse. A datagram that fails to leave is logged and dropped.
  int send_to(const std::string& address, uint16_t port, const char* data, size_t size);

  bool is_open() const;
  // Closes the socket and joins its thread; no callback runs after it returns. Must not be
  // called from the socket's own callback.
  void close();

  struct impl_t;

 private:
  std::unique_ptr<impl_t> impl_;
};

class TcpServer;

// One length-framed TCP connection. Lives in a shared pointer. A socket made with the plain
// constructor connects out and runs its own thread; one accepted by a TcpServer runs on the
// server's thread and is released by the server when its connection ends.
class TcpSocket : public boost::enable_shared_from_this<TcpSocket>, private boost::noncopyable {
 public:
  TcpSocket();
  virtual ~TcpSocket();

  void set_callback(ITcpSocketCallback* callback);

  // Connects, blocking until connected or failed, then starts reading. 0, or -1.
  int connect(const std::string& address, uint16_t port);
  bool is_open() const;
  // Frames and queues one message of at most 1 MiB. 0, or -1 when not open or too long.
  int send(const char* data, size_t size);
  // Ends the connection; no callback for it runs after this returns. Must not be called from
  // the socket's own callback.
  void close();

  struct impl_t;

 private:
  friend class TcpServer;
  struct accepted_t {};
  TcpSocket(accepted_t, impl_t* impl);

  std::unique_ptr<impl_t> impl_;
};

// Listens on 127.0.0.1 and hands every accepted connection on as a TcpSocket.
class TcpServer : private boost::noncopyable {
 public:
  TcpServer();
  virtual ~TcpServer();

  // Receiver for the server and for every socket it accepts afterwards.
  void set_callback(ITcpSocketCallback* callback);
  // 0, or -1 on failure.
  int listen(uint16_t port);
  // Stops accepting and ends every accepted connection; joins the server's thread.
  void close();

  struct impl_t;

 private:
  std::unique_ptr<impl_t> impl_;
};

}  // namespace quorvale

#endif  // NET_MY_SOCKET_H_
