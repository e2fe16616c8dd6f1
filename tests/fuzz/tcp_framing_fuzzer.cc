// The byte stream of one connection to the local TCP server, sent over 127.0.0.1 to a real
// TcpServer in this process: the messages it hands on must be exactly the length-framed
// messages at the start of the stream, up to the first one too long or cut off, and the
// server must end every connection once its client has closed (bounded wait).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "net/length_prefix.h"
#include "net/my_socket.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using quorvale::TcpServer;
using quorvale::TcpSocket;

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Collects what the server hands on, from its I/O thread.
class Receiver : public quorvale::ITcpSocketCallback {
 public:
  void on_tcp_accept(boost::shared_ptr<TcpSocket> socket) override {}
  void on_tcp_recv_data(boost::shared_ptr<TcpSocket> socket,
                        const char* data,
                        size_t size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.emplace_back(data, size);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(messages_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

struct Server {
  Server() {
    server.set_callback(&receiver);
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
      const uint16_t candidate = FreePort();
      if (server.listen(candidate) == 0)
        port = candidate;
    }
    if (port == 0)
      quorvale::fuzz::Fail("no port to listen on");
  }
  Receiver receiver;
  TcpServer server;
  uint16_t port = 0;
};

// The messages a reader of the framing finds at the start of the stream.
std::vector<std::string> Expected(std::string_view stream) {
  std::vector<std::string> out;
  while (stream.size() >= quorvale::kLengthFieldSize) {
    const uint32_t length = quorvale::ReadLengthField(stream.data());
    if (length > quorvale::kMaxStreamPayload || stream.size() - quorvale::kLengthFieldSize < length)
      break;
    out.emplace_back(stream.substr(quorvale::kLengthFieldSize, length));
    stream.remove_prefix(quorvale::kLengthFieldSize + length);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvale::fuzz::QuietLogs();
  // Lives for the whole run; its thread serves every input's connection.
  static Server* const server = new Server();

  // Hundreds of connections a second can run out of free local ports for a moment (the
  // server's closed ends wait in TIME_WAIT): a few bounded retries.
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    sockaddr_in address = Loopback(server->port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd);
      fd = -1;
      ::usleep(20 * 1000);
    }
  }
  if (fd < 0)
    quorvale::fuzz::Fail("connect to the server failed");
  size_t done = 0;
  while (done < size) {
    const ssize_t put = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (put <= 0)
      break;  // the server may end the connection at a bad length
    done += static_cast<size_t>(put);
  }
  ::shutdown(fd, SHUT_WR);

  // The server ends its side once the stream is over (or bad): our read sees the end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd poll_fd = {fd, POLLIN, 0};
    if (::poll(&poll_fd, 1, 50) <= 0)
      continue;
    char buffer[256];
    ended = ::recv(fd, buffer, sizeof(buffer), 0) <= 0;
  }
  ::close(fd);
  if (!ended)
    quorvale::fuzz::Fail("server kept a closed connection open");

  const std::vector<std::string> received = server->receiver.Take();
  const std::vector<std::string> expected =
      Expected(std::string_view(reinterpret_cast<const char*>(data), size));
  if (received != expected)
    quorvale::fuzz::Fail("server handed on other messages than the stream holds");
  return 0;
}
