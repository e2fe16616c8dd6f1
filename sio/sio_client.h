// A socket.io client: Engine.IO 4 over a verified secure WebSocket, socket.io 5 packets.
//
// The client owns one network thread ("sio_network"), started by the first connect(), which
// speaks Engine.IO and answers the server's pings, and one listener thread ("sio_listener"),
// on which every listener and every event handler runs, one at a time in the order they came
// in: a listener that waits for long never costs the connection. Every connection attempt ends in
// exactly one outcome, within the connect timeout: open, or (when it fails) reconnecting +
// reconnect while retries remain, else fail. A connection that drops after open (transport error,
// ping timeout, the server closing the transport or leaving the default namespace) takes the same
// retry path; close(), sync_close() and the destructor end it with close(normal).
#ifndef SIO_SIO_CLIENT_H_
#define SIO_SIO_CLIENT_H_

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "sio/sio_message.h"
#include "sio/sio_socket.h"

namespace sio {

class client_impl;

class client {
 public:
  enum close_reason { close_reason_normal, close_reason_drop };

  using con_listener = std::function<void()>;
  using close_listener = std::function<void(const close_reason& reason)>;
  // Attempt count n (0 after every open) and the delay in ms before the next attempt.
  using reconnect_listener = std::function<void(unsigned n, unsigned delay_ms)>;
  using socket_listener = std::function<void(const std::string& nsp)>;

  client();
  // Clears every listener and closes as sync_close() without a pump does: a listener that
  // may be waiting for the destroying thread must be released by sync_close(pump) first.
  ~client();
  client(const client&) = delete;
  client& operator=(const client&) = delete;

  // Listeners may be set and cleared on any thread, also while connected.
  void set_open_listener(con_listener l);
  void set_fail_listener(con_listener l);
  void set_reconnecting_listener(con_listener l);
  void set_reconnect_listener(reconnect_listener l);
  void set_close_listener(close_listener l);
  void set_socket_open_listener(socket_listener l);
  void set_socket_close_listener(socket_listener l);
  void clear_con_listeners();
  void clear_socket_listeners();

  // Retry policy: the delay before attempt n+1 is min(delay * 1.5^min(n, 32), delay_max).
  void set_reconnect_attempts(unsigned attempts);  // default 4294967295, no limit
  void set_reconnect_delay(unsigned ms);           // default 5000
  void set_reconnect_delay_max(unsigned ms);       // default 25000
  // Bound on one attempt: TCP connect, TLS and WebSocket handshakes and the Engine.IO open
  // packet. Default 20000.
  void set_connect_timeout(unsigned ms);
  // Extra CA certificates (PEM) trusted beside the system's. The server's certificate and
  // host name are always verified.
  void set_ca_file(const std::string& path);

  // Starts connecting and returns at once; the outcome reaches the listeners. The URL is
  // https:// or wss:// (anything else fails at once). Restarts an attempt or retry wait in
  // progress; ignored while open.
  void connect(const std::string& uri);
  void connect(const std::string& uri, const std::map<std::string, std::string>& query);
  void connect(const std::string& uri,
               const std::map<std::string, std::string>& query,
               const std::map<std::string, std::string>& http_extra_headers);

  // The socket of a namespace ("" is the default one), created on first use; the same
  // object until it is closed.
  std::shared_ptr<sio::socket> socket(const std::string& nsp = "");

  bool opened() const;
  std::string get_sessionid() const;

  // Closes the connection without waiting.
  void close();
  // Closes the connection and ends the network thread before it returns, the listeners
  // called before then included. A listener that runs meanwhile may be waiting for the
  // calling thread: |pump|, when given, runs on the calling thread between short waits so
  // that such a listener can finish. Called from a listener it closes without waiting.
  void sync_close(const std::function<void()>& pump = nullptr);

 private:
  std::shared_ptr<client_impl> impl_;
};

}  // namespace sio

#endif  // SIO_SIO_CLIENT_H_
