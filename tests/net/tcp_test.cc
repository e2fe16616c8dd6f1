// TcpSocket and TcpServer on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "base/framing.h"
#include "gtest/gtest.h"
#include "net/length_prefix.h"
#include "net/my_socket.h"
#include "protobuf/quorvale.ipc.pb.h"
#include "tests/net/log_capture.h"
#include "tests/net/test_util.h"

namespace quorvale {
namespace {

using namespace std::chrono_literals;
using test::Framed;
using test::WaitUntil;

// Copies the integer's bytes as they sit in memory, so the field is in host byte order; the
// expected bytes in these tests, such as length 2 written as 02 00 00 00, hold on a little-endian
// host.
std::string LengthField(uint32_t length) {
  return std::string(reinterpret_cast<const char*>(&length), sizeof(length));
}

// sockaddr_in keeps port and address in network byte order, hence htons and htonl; port 0 lets a
// later bind take any free port.
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A port on 127.0.0.1 that was free a moment ago.
uint16_t FreePort() {
  // Binding to port 0 makes the kernel choose an unused port, which getsockname reads back; the
  // socket is closed at once, so nothing holds the port until a test binds it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Records what a socket or server hands on: "accept" events and payloads, in order.
class Recorder : public ITcpSocketCallback {
 public:
  // Under the mutex, logs an "accept" event and keeps a weak reference, so AllReleased can later
  // tell whether the server has let go of the socket; a strong copy goes into kept_ only after
  // KeepAccepted.
  void on_tcp_accept(boost::shared_ptr<TcpSocket> socket) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back("accept");
    accepted_.push_back(socket);
    if (keep_)
      kept_.push_back(socket);
    cv_.notify_all();
  }
  // Each payload is logged twice: in events_, mixed with accept events so their relative order can
  // be checked, and in payloads_ alone; a reply, when set, is sent back through the same socket
  // from inside the callback while the mutex is held.
  void on_tcp_recv_data(boost::shared_ptr<TcpSocket> socket,
                        const char* data,
                        size_t size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.emplace_back(data, size);
    payloads_.emplace_back(data, size);
    if (reply_)
      socket->send(reply_->data(), reply_->size());
    cv_.notify_all();
  }

  // Hold a reference to each accepted socket (otherwise only weak ones are kept).
  void KeepAccepted() { keep_ = true; }
  void ReplyWith(std::string reply) { reply_ = std::move(reply); }

  // Waits up to the limit for at least `count` payloads, then returns a copy of all payloads seen
  // so far whether or not the count was reached, so a timeout shows up as a mismatch in the
  // caller's comparison.
  std::vector<std::string> WaitForPayloads(size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return payloads_.size() >= count; });
    return payloads_;
  }
  // Returns the accepted socket at `index` as a strong pointer, or null if it did not arrive
  // within 5 s or its weak reference has already expired.
  boost::shared_ptr<TcpSocket> WaitForAccepted(size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, 5s, [&] { return accepted_.size() > index; });
    return accepted_.size() > index ? accepted_[index].lock() : nullptr;
  }
  // True once every accepted socket has been released by its server.
  bool AllReleased() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& weak : accepted_) {
      if (!weak.expired())
        return false;
    }
    return true;
  }
  size_t accepted_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_.size();
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::string> payloads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return payloads_;
  }

 private:
  // Guards every field below, since the callbacks and the test's wait and read methods reach them
  // from different threads.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::vector<std::string> payloads_;
  // Weak, so recording an accepted socket does not keep it alive; kept_ holds strong ones only
  // when keep_ is set.
  std::vector<boost::weak_ptr<TcpSocket>> accepted_;
  std::vector<boost::shared_ptr<TcpSocket>> kept_;
  bool keep_ = false;
  // When set, sent back as the answer to every received payload.
  std::optional<std::string> reply_;
};

// A plain TCP client, for writing raw byte sequences and reading what comes back.
class RawClient {
 public:
  // TCP_NODELAY keeps small writes from being held back and merged by Nagle's algorithm;
  // connected_ records whether the blocking connect succeeded.
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    sockaddr_in address = Loopback(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~RawClient() { Close(); }

  bool connected() const { return connected_; }
  // Loops because send may take only part of the buffer; MSG_NOSIGNAL turns a write to a closed
  // connection into an error return rather than SIGPIPE, and any error or zero return simply stops
  // the write.
  void Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (put <= 0)
        return;
      done += static_cast<size_t>(put);
    }
  }
  // Reads exactly `count` bytes, or what came within the limit.
  std::string Read(size_t count, std::chrono::milliseconds limit = 3s) {
    // Polls in 50 ms slices so the deadline is checked again; each recv asks only for the bytes
    // still missing, so nothing past `count` is consumed, and an error or end of stream returns
    // what arrived so far.
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd fd = {fd_, POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0)
        continue;
      char buffer[4096];
      const ssize_t got = ::recv(fd_, buffer, std::min(sizeof(buffer), count - bytes.size()), 0);
      if (got <= 0)
        break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
  }
  // True when the other side ends the connection within the limit.
  bool EndedByPeer(std::chrono::milliseconds limit = 3s) {
    // Reads and discards data until recv returns 0 (orderly end) or an error such as a reset,
    // either of which counts as ended; incoming data alone keeps the loop running until the
    // deadline.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd fd = {fd_, POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0)
        continue;
      char buffer[4096];
      const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (got <= 0)
        return true;
    }
    return false;
  }
  // Setting fd_ to -1 makes the destructor's call do nothing after an explicit Close.
  void Close() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Each test gets a freshly chosen port and a server listening on it with server_recorder_ as its
// callback; TearDown closes the server before the next test.
class TcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    server_.set_callback(&server_recorder_);
    // A fatal failure here keeps the test body from running.
    ASSERT_EQ(server_.listen(port_), 0);
  }
  void TearDown() override { server_.close(); }

  uint16_t port_ = 0;
  // Declared before server_, so it is destroyed after the server that holds a pointer to it.
  Recorder server_recorder_;
  TcpServer server_;
};

// The message is first pinned to its exact bytes, then the server's recorder echoes it, so it has
// to travel client to server and back and still parse.
TEST_F(TcpTest, IpcRunTravelsBothWaysOnALoopbackLink) {
  const std::string ipc_run = MakeMessage(MSG_IPC_RUN, protobuf::IpcRun().SerializeAsString());
  ASSERT_EQ(ipc_run, std::string("\x02\x10", 2));
  server_recorder_.ReplyWith(ipc_run);

  Recorder client_recorder;
  auto client = boost::make_shared<TcpSocket>();
  client->set_callback(&client_recorder);
  ASSERT_EQ(client->connect("127.0.0.1", port_), 0);
  EXPECT_TRUE(client->is_open());
  ASSERT_EQ(client->send(ipc_run.data(), ipc_run.size()), 0);

  EXPECT_EQ(server_recorder_.WaitForPayloads(1), std::vector<std::string>{ipc_run});
  // Checks that the accept was reported before the payload.
  EXPECT_EQ(server_recorder_.events(), (std::vector<std::string>{"accept", ipc_run}));
  const std::vector<std::string> back = client_recorder.WaitForPayloads(1);
  ASSERT_EQ(back, std::vector<std::string>{ipc_run});
  EXPECT_EQ(ReadMessageType(back[0]), MSG_IPC_RUN);
  protobuf::IpcRun parsed;
  // The body of the echoed message must parse back as an IpcRun.
  EXPECT_TRUE(parsed.ParseFromString(std::string(MessageBody(back[0]))));
  client->close();
  EXPECT_FALSE(client->is_open());
}

TEST_F(TcpTest, AMessageLeavesAsLengthFieldAndPayload) {
  // Holds a strong reference so the accepted socket can be used from the test thread.
  server_recorder_.KeepAccepted();
  RawClient raw(port_);
  ASSERT_TRUE(raw.connected());
  boost::shared_ptr<TcpSocket> accepted = server_recorder_.WaitForAccepted(0);
  ASSERT_TRUE(accepted);
  ASSERT_EQ(accepted->send("\x02\x10", 2), 0);
  // The 2-byte payload leaves as a 4-byte length field followed by the payload, 6 bytes in all.
  EXPECT_EQ(raw.Read(6), std::string("\x02\x00\x00\x00\x02\x10", 6));
  ASSERT_EQ(accepted->send("", 0), 0);
  // An empty payload still sends its 4-byte length field, holding 0.
  EXPECT_EQ(raw.Read(4), LengthField(0));
}

// Each case opens its own connection with its own recorder; it passes when, after the connection
// ends, the server has handed on exactly the listed payloads and released its socket.
TEST_F(TcpTest, IncomingStreamsAreCutAtTheirLengthFields) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // each written on its own, a little apart
    std::vector<std::string> payloads;
    bool server_ends;  // the server must end the connection by itself
  };
  // The largest allowed payload must pass whole, while one byte more in the length field must make
  // the server end the connection.
  const std::string largest(kMaxStreamPayload, 'L');
  // Cases cut short expect no payload and no ending by the server; the client ends them when the
  // inner block closes its socket, and no partial message may be handed on.
  const std::vector<Case> cases = {
      {"length and payload apart", {LengthField(2), "\x02\x10"}, {"\x02\x10"}, false},
      {"length field in pieces",
       {std::string("\x02\x00", 2), std::string("\x00\x00\x02", 3), "\x10"},
       {"\x02\x10"},
       false},
      {"three in one segment",
       {Framed("one") + Framed("two") + Framed("three")},
       {"one", "two", "three"},
       false},
      {"empty payload, then the next", {Framed("") + Framed("ab")}, {"", "ab"}, false},
      {"largest payload", {Framed(largest)}, {largest}, false},
      {"length over 1 MiB", {LengthField(kMaxStreamPayload + 1) + "x"}, {}, true},
      {"absurd length after a good one", {Framed("ok") + LengthField(0xffffffff)}, {"ok"}, true},
      {"payload cut short", {LengthField(10) + "abcde"}, {}, false},
      {"length field cut short", {std::string("\x02\x00", 2)}, {}, false},
  };
  size_t accepted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    // A recorder per case keeps each connection's events apart; server_recorder_ is put back after
    // the loop.
    server_.set_callback(&recorder);
    {
      // The inner block closes the raw client before the release check, which ends the connections
      // that the server does not end itself.
      RawClient raw(port_);
      ASSERT_TRUE(raw.connected());
      for (const std::string& bytes : c.writes) {
        raw.Write(bytes);
        // The pause lets each write arrive on its own, so the server sees a length field or
        // payload spread over several reads.
        std::this_thread::sleep_for(20ms);
      }
      if (c.server_ends)
        EXPECT_TRUE(raw.EndedByPeer());
      else
        recorder.WaitForPayloads(c.payloads.size());
    }
    // Once the connection has ended, the server lets go of its socket; by then every
    // payload it was going to hand on has been handed on.
    ASSERT_TRUE(
        WaitUntil([&] { return recorder.accepted_count() == 1 && recorder.AllReleased(); }));
    EXPECT_EQ(recorder.payloads(), c.payloads);
    ++accepted;
  }
  EXPECT_EQ(accepted, cases.size());
  server_.set_callback(&server_recorder_);
}

// Two threads send 300 payloads each on one client; the server must receive all 600 whole, with
// each thread's payloads in its own order, while the two threads may interleave.
TEST_F(TcpTest, SendsFromTwoThreadsArriveWholeAndInOrder) {
  auto client = boost::make_shared<TcpSocket>();
  ASSERT_EQ(client->connect("127.0.0.1", port_), 0);
  constexpr int kEach = 300;
  auto sender = [&](char tag) {
    for (int i = 0; i < kEach; ++i) {
      // Long enough that a torn write would show.
      const std::string payload = std::string(1, tag) + std::to_string(i) + std::string(3000, tag);
      ASSERT_EQ(client->send(payload.data(), payload.size()), 0);
    }
  };
  std::thread a(sender, 'a');
  std::thread b(sender, 'b');
  a.join();
  b.join();
  // Allows 10 s rather than the 5 s default for 600 payloads of about 3 KB.
  const std::vector<std::string> got = server_recorder_.WaitForPayloads(2 * kEach, 10s);
  ASSERT_EQ(got.size(), 2u * kEach);
  // Holds the index expected next from 'a' and from 'b'; tag - 'a' maps the tag to 0 or 1, and a
  // torn, mixed or reordered payload fails the comparison.
  int next[2] = {0, 0};
  for (const std::string& payload : got) {
    const char tag = payload[0];
    ASSERT_TRUE(tag == 'a' || tag == 'b');
    int& expected = next[tag - 'a'];
    EXPECT_EQ(payload, std::string(1, tag) + std::to_string(expected) + std::string(3000, tag));
    ++expected;
  }
  client->close();
}

TEST_F(TcpTest, FailuresAreReportedAndLogged) {
  test::LogCapture log;
  auto socket = boost::make_shared<TcpSocket>();
  socket->close();  // never connected: returns at once
  EXPECT_EQ(socket->send("x", 1), -1);
  // FreePort gives a port with nothing listening, so the connect is refused and the refusal is
  // logged.
  EXPECT_EQ(socket->connect("127.0.0.1", FreePort()), -1);
  EXPECT_TRUE(log.Has({"connect", ", err=", "refused"}));
  EXPECT_EQ(socket->connect("not an address", port_), -1);
  EXPECT_FALSE(socket->is_open());

  TcpServer idle;
  idle.close();  // never listened: returns at once
  TcpServer second;
  EXPECT_EQ(second.listen(port_), -1);  // our own server holds it
  EXPECT_TRUE(log.Has({"listen", ", err="}));

  // A failed connect left nothing behind: the same object connects next time.
  ASSERT_EQ(socket->connect("127.0.0.1", port_), 0);
  const std::string too_long(kMaxStreamPayload + 1, 'x');
  // One byte over kMaxStreamPayload is refused with -1, yet the connection stays up, as the next
  // connect reporting "already connected" shows.
  EXPECT_EQ(socket->send(too_long.data(), too_long.size()), -1);
  EXPECT_EQ(socket->connect("127.0.0.1", port_), -1);  // already connected
  socket->close();
}

// The local address of the listening socket on `port`, from the kernel's table.
std::string ListeningAddress(uint16_t port) {
  // Each row of /proc/net/tcp gives the local address as hex address:hex port, and state 0A marks
  // a listening socket; the port is formatted as ":%04X" to match the last five characters, so
  // port 8080 matches ":1F90", and the address before it is returned, or an empty string if no row
  // matched.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // heading
  // ":%04X" for a 16-bit port takes at most six bytes with the terminating NUL, within the eight
  // here.
  char wanted[8];
  std::snprintf(wanted, sizeof(wanted), ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted)
      return local.substr(0, local.size() - 5);
  }
  return {};
}

TEST_F(TcpTest, TheServerListensOnLoopbackOnly) {
  EXPECT_EQ(ListeningAddress(port_), "0100007F");  // 127.0.0.1
}

TEST_F(TcpTest, ClosingTheServerEndsItsConnectionsAndItCanListenAgain) {
  server_recorder_.KeepAccepted();
  auto client = boost::make_shared<TcpSocket>();
  ASSERT_EQ(client->connect("127.0.0.1", port_), 0);
  boost::shared_ptr<TcpSocket> accepted = server_recorder_.WaitForAccepted(0);
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(accepted->is_open());

  // The server closes first, so its side of the connection lingers in TIME_WAIT.
  server_.close();
  // Closing the server also ends the socket it accepted, so that socket's sends fail and closing
  // it again does nothing.
  EXPECT_FALSE(accepted->is_open());
  EXPECT_EQ(accepted->send("x", 1), -1);
  accepted->close();  // already ended: returns at once
  // The client learns of the end on its own time, so the test polls for it.
  EXPECT_TRUE(WaitUntil([&] { return !client->is_open(); }));
  EXPECT_EQ(client->send("x", 1), -1);
  client->close();

  // The same port must accept a new listen right away, with the server's side of the old
  // connection still in TIME_WAIT.
  ASSERT_EQ(server_.listen(port_), 0);
  ASSERT_EQ(client->connect("127.0.0.1", port_), 0);
  ASSERT_EQ(client->send("again", 5), 0);
  EXPECT_EQ(server_recorder_.WaitForPayloads(1), std::vector<std::string>{"again"});
  client->close();
}

TEST_F(TcpTest, AnAcceptedSocketClosedByItsOwnerIsReleased) {
  RawClient raw(port_);
  boost::shared_ptr<TcpSocket> accepted = server_recorder_.WaitForAccepted(0);
  ASSERT_TRUE(accepted);
  accepted->close();
  EXPECT_FALSE(accepted->is_open());
  EXPECT_TRUE(raw.EndedByPeer());
  // Drops the test's only strong reference, since KeepAccepted is not set here; AllReleased then
  // shows the server has also let go.
  accepted.reset();
  EXPECT_TRUE(WaitUntil([&] { return server_recorder_.AllReleased(); }));
  // The server still accepts others.
  RawClient other(port_);
  other.Write(Framed("still"));
  EXPECT_EQ(server_recorder_.WaitForPayloads(1), std::vector<std::string>{"still"});
}

}  // namespace
}  // namespace quorvale
