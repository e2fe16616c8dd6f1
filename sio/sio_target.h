// Where one connect() goes and how its TLS is set up: the URL reduced to host, port and
// the Engine.IO resource, the extra upgrade headers that are safe to send, and the TLS
// context that verifies the server's certificate and host name. Network thread only.
#ifndef SIO_SIO_TARGET_H_
#define SIO_SIO_TARGET_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "sio/sio_thread_check.h"

namespace asio::ssl {
class context;
}  // namespace asio::ssl

namespace sio::internal {

class ConnectTarget {
 public:
  explicit ConnectTarget(const NetworkThread& network_thread) : network_thread_(network_thread) {}
  ConnectTarget(const ConnectTarget&) = delete;
  ConnectTarget& operator=(const ConnectTarget&) = delete;

  // Takes the target of a connect(): https:// or wss:// with a host (logged and false
  // otherwise, keeping the previous target). Headers with a name that is no HTTP token or
  // a value holding CR, LF or NUL are dropped with a log line.
  bool Set(const std::string& url,
           const std::map<std::string, std::string>& query,
           const std::map<std::string, std::string>& headers);

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  // "/socket.io/?EIO=4&transport=websocket" and the percent-encoded query.
  const std::string& resource() const { return resource_; }
  const std::map<std::string, std::string>& headers() const { return headers_; }

  // A context for one attempt: TLS 1.2 or later, the system's CAs and |ca_file| (PEM, may
  // be empty), the certificate chain and the host name verified.
  std::shared_ptr<asio::ssl::context> MakeTlsContext(const std::string& ca_file) const;
  // Why the last context made refused the server's certificate; empty when it did not.
  std::string TlsRefusal() const { return *tls_refusal_; }

 private:
  const NetworkThread& network_thread_;
  std::string host_;
  uint16_t port_ = 0;
  std::string resource_;
  std::map<std::string, std::string> headers_;
  // Written by the verify callback of the last context, on the network thread.
  const std::shared_ptr<std::string> tls_refusal_ = std::make_shared<std::string>();
};

}  // namespace sio::internal

#endif  // SIO_SIO_TARGET_H_
