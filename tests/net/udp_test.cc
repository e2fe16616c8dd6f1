// UdpSocket inside a network namespace of the test's own, on its multicast-capable loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "gtest/gtest.h"
#include "net/length_prefix.h"
#include "net/my_socket.h"
#include "tests/net/log_capture.h"
#include "tests/net/netns.h"
#include "tests/net/test_util.h"

namespace quorvale {
namespace {

using test::NetNamespace;
using namespace std::chrono_literals;
using test::Framed;
using test::WaitUntil;

// Each value is cast to char, so values above 127 such as 0xff become single bytes.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values)
    bytes.push_back(static_cast<char>(v));
  return bytes;
}

// Records every payload a socket hands on, with the socket it came from.
class Recorder : public IUdpSocketCallback {
 public:
  // Accept events do not matter for datagrams here; only payloads are recorded.
  void on_udp_accept(boost::shared_ptr<UdpSocket>) override {}
  // Stores the payload and the address of the socket that delivered it; a reply, when set, goes
  // out through that socket from inside the callback while the mutex is held.
  void on_udp_recv_data(boost::shared_ptr<UdpSocket> socket,
                        const char* data,
                        size_t size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    payloads_.emplace_back(data, size);
    last_socket_ = socket.get();
    if (reply_)
      socket->send(reply_->data(), reply_->size());
    cv_.notify_all();
  }

  // Waits until `count` payloads have arrived (bounded); returns what arrived.
  std::vector<std::string> WaitFor(size_t count, std::chrono::milliseconds limit = 3s) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return payloads_.size() >= count; });
    return payloads_;
  }
  UdpSocket* last_socket() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_socket_;
  }
  // Answer every payload with `reply` through UdpSocket::send, from inside the callback.
  void ReplyWith(std::string reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> payloads_;
  // Used only to compare identity; the socket is not kept alive through it.
  UdpSocket* last_socket_ = nullptr;
  std::optional<std::string> reply_;
};

// A plain datagram socket on 127.0.0.1, for crafting and reading raw datagrams.
class RawSocket {
 public:
  // Port 0 lets the kernel choose, and getsockname reads back the port it chose; SO_REUSEADDR is
  // set before bind only when asked, and the 2 s SO_RCVTIMEO makes Receive give up rather than
  // block forever.
  explicit RawSocket(uint16_t port = 0, bool reuse = false) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (reuse)
      ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address = Loopback(port);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    timeval timeout = {2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }
  ~RawSocket() { ::close(fd_); }

  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }

  void SendTo(uint16_t port, const std::string& datagram) {
    sockaddr_in address = Loopback(port);
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
             sizeof(address));
  }
  // One datagram, or nullopt after the 2 s receive timeout; `from` gets the sender's port.
  std::optional<std::string> Receive(uint16_t* from = nullptr) {
    char buffer[4096];
    sockaddr_in address = {};
    socklen_t length = sizeof(address);
    const ssize_t got =
        ::recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&address), &length);
    // A receive that times out returns -1 and becomes nullopt, while an empty datagram returns 0
    // and becomes an empty string.
    if (got < 0)
      return std::nullopt;
    if (from)
      *from = ntohs(address.sin_port);
    return std::string(buffer, static_cast<size_t>(got));
  }

 private:
  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  int fd_ = -1;
  bool bound_ = false;
  uint16_t port_ = 0;
};

// A port that was free a moment ago.
uint16_t FreePort() {
  // The probe is bound to port 0 and closed when it goes out of scope, leaving the chosen port
  // free.
  RawSocket probe;
  return probe.port();
}

// SetUp skips every test, with the reason given, when a namespace cannot be made, then sets up a
// multicast-capable loopback in ns_; test bodies run inside it through InNamespace.
class UdpSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string unavailable = test::NamespaceTestsUnavailable();
    if (!unavailable.empty())
      GTEST_SKIP() << unavailable;
    std::string error;
    ASSERT_TRUE(test::SetUpMulticastLoopback(ns_, &error)) << error;
  }

  // Runs the test body inside the namespace.
  void InNamespace(const std::function<void()>& body) {
    ASSERT_TRUE(ns_.Run(body, 30s)) << "refused outside a namespace of the test's own, or hung";
  }

  NetNamespace ns_;
};

// A payload comes back only when at least four bytes hold the length and the bytes after them
// cover it; bytes beyond that are ignored, so {1,0,0,0,7,8,9} reads length 1 and yields {7}.
TEST(DatagramPayloadTest, ChecksTheLengthFieldAgainstTheBytesReceived) {
  struct Case {
    const char* name;
    std::string datagram;
    std::optional<std::string> payload;
  };
  const std::string full(kMaxDatagramPayload, 'x');
  const Case cases[] = {
      {"probe", Bytes({2, 0, 0, 0, 3, 0x10}), Bytes({3, 0x10})},
      {"empty payload", Bytes({0, 0, 0, 0}), std::string()},
      {"trailing bytes ignored", Bytes({1, 0, 0, 0, 7, 8, 9}), Bytes({7})},
      {"largest payload", Framed(full), full},
      {"shorter than the length field", Bytes({2, 0, 0}), std::nullopt},
      {"nothing", std::string(), std::nullopt},
      {"length past the bytes received", Bytes({5, 0, 0, 0, 1, 2}), std::nullopt},
      {"length beyond the buffer", Bytes({0xfd, 3, 0, 0}) + full, std::nullopt},
      {"huge length", Bytes({0xff, 0xff, 0xff, 0xff, 1}), std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> got = DatagramPayload(c.datagram.data(), c.datagram.size());
    // Presence is asserted first, so the values are compared only when both sides hold one.
    ASSERT_EQ(got.has_value(), c.payload.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(std::string(*got), *c.payload) << c.name;
    }
  }
}

TEST(DatagramPayloadTest, FramingPutsTheHostOrderLengthFirst) {
  // Length 2 leads as 02 00 00 00, its host-order bytes on a little-endian host.
  EXPECT_EQ(Framed(Bytes({2, 0x10})), Bytes({2, 0, 0, 0, 2, 0x10}));
  EXPECT_EQ(Framed(""), Bytes({0, 0, 0, 0}));
}

// One sender sends ten datagrams in order, only four of them well framed; the recorder must get
// exactly those four payloads, in order, from this socket, so any bad datagram handed on would
// shift the list and fail the check.
TEST_F(UdpSocketTest, ReceivedDatagramsAreCheckedBeforeTheyAreHandedOn) {
  InNamespace([] {
    const uint16_t port = FreePort();
    Recorder recorder;
    auto socket = boost::make_shared<UdpSocket>();
    socket->set_callback(&recorder);
    ASSERT_EQ(socket->bind(port, false), 0);

    RawSocket sender;
    const std::string full(kMaxDatagramPayload, 'y');
    // Bad datagrams are dropped; every good one after them still arrives, in order.
    const std::vector<std::string> sent = {
        Bytes({2, 0, 0, 0, 3, 0x10}),
        std::string(),                       // empty: no callback
        Bytes({2, 0, 0}),                    // shorter than the length field
        Bytes({9, 0, 0, 0, 1, 2, 3}),        // truncated payload
        Bytes({0xfd, 3, 0, 0}) + full,       // claims 1021 bytes
        Bytes({0xff, 0xff, 0xff, 0x7f}),     // absurd length
        std::string(2000, 'z'),              // longer than the buffer
        Bytes({0, 0, 0, 0}),                 // empty payload is a payload
        Framed(full),                        // the largest that fits
        Bytes({1, 0, 0, 0, 'a', 'b', 'c'}),  // bytes after the payload
    };
    for (const std::string& datagram : sent)
      sender.SendTo(port, datagram);
    // The last entry is "a" because the length field of 1 covers only the first of the bytes
    // "abc".
    const std::vector<std::string> expected = {Bytes({3, 0x10}), "", full, "a"};
    EXPECT_EQ(recorder.WaitFor(expected.size()), expected);
    EXPECT_EQ(recorder.last_socket(), socket.get());
    socket->close();
  });
}

// The socket connects to `first`, and each send adds a 4-byte length; first.Receive learns the
// socket's own port, which `second` then sends to, and from then on both the reply made in the
// callback and a later plain send go to `second`.
TEST_F(UdpSocketTest, SendFramesThePayloadAndFollowsTheLastSender) {
  InNamespace([] {
    RawSocket first;
    RawSocket second;
    Recorder recorder;
    auto socket = boost::make_shared<UdpSocket>();
    socket->set_callback(&recorder);
    ASSERT_EQ(socket->connect("127.0.0.1", first.port()), 0);

    const std::string ipc_run = Bytes({2, 0x10});
    ASSERT_EQ(socket->send(ipc_run.data(), ipc_run.size()), 0);
    uint16_t socket_port = 0;
    EXPECT_EQ(first.Receive(&socket_port), Bytes({2, 0, 0, 0, 2, 0x10}));
    // Receive leaves socket_port untouched when nothing arrives, so 0 here means the first
    // datagram never came.
    ASSERT_NE(socket_port, 0);

    // A datagram from another port turns sends towards it, also one made in the callback.
    recorder.ReplyWith("pong");
    second.SendTo(socket_port, Framed("ping"));
    EXPECT_EQ(second.Receive(), Framed("pong"));
    ASSERT_EQ(socket->send("later", 5), 0);
    EXPECT_EQ(second.Receive(), Framed("later"));
    EXPECT_EQ(recorder.WaitFor(1), std::vector<std::string>{"ping"});
    socket->close();
  });
}

// All 200 send_to calls are made back to back before anything is read; each datagram must arrive
// exactly once and in order, and a missing one makes Receive time out after 2 s.
TEST_F(UdpSocketTest, QueuedSendsLeaveOnceEachAndInOrder) {
  InNamespace([] {
    RawSocket receiver;
    auto socket = boost::make_shared<UdpSocket>();
    ASSERT_EQ(socket->connect("127.0.0.1", receiver.port()), 0);
    constexpr int kCount = 200;
    for (int i = 0; i < kCount; ++i) {
      const std::string payload = std::to_string(i);
      ASSERT_EQ(socket->send_to("127.0.0.1", receiver.port(), payload.data(), payload.size()), 0);
    }
    for (int i = 0; i < kCount; ++i)
      ASSERT_EQ(receiver.Receive(), Framed(std::to_string(i)));
    socket->close();
  });
}

TEST_F(UdpSocketTest, AFailedSendIsDroppedAndLaterSendsStillLeave) {
  InNamespace([] {
    test::LogCapture log;
    RawSocket receiver;
    auto socket = boost::make_shared<UdpSocket>();
    ASSERT_EQ(socket->connect("127.0.0.1", receiver.port()), 0);
    // No broadcast permission and no route for it: the kernel refuses this datagram.
    ASSERT_EQ(socket->send_to("255.255.255.255", receiver.port(), "lost", 4), 0);
    ASSERT_EQ(socket->send_to("127.0.0.1", receiver.port(), "kept", 4), 0);
    EXPECT_EQ(receiver.Receive(), Framed("kept"));
    // send_to returned 0 above, so the refused datagram shows up only in the log, where the
    // on_write entry names its address.
    EXPECT_TRUE(log.Has({"on_write", ", ec=", "255.255.255.255"}));
    ASSERT_EQ(socket->send("more", 4), 0);
    EXPECT_EQ(receiver.Receive(), Framed("more"));
    socket->close();
  });
}

TEST_F(UdpSocketTest, RefusesWhatCannotWork) {
  InNamespace([] {
    test::LogCapture log;
    auto socket = boost::make_shared<UdpSocket>();
    EXPECT_FALSE(socket->is_open());
    EXPECT_EQ(socket->send("x", 1), -1);  // never opened
    EXPECT_EQ(socket->send_to("127.0.0.1", 9, "x", 1), -1);
    socket->close();  // never opened: returns at once
    EXPECT_EQ(socket->connect("not an address", 9), -1);
    EXPECT_TRUE(log.Has({"connect", ", err="}));
    EXPECT_FALSE(socket->is_open());

    RawSocket receiver;
    ASSERT_EQ(socket->connect("127.0.0.1", receiver.port()), 0);
    EXPECT_TRUE(socket->is_open());
    const std::string too_long(kMaxDatagramPayload + 1, 'x');
    // One byte over kMaxDatagramPayload is refused, while exactly kMaxDatagramPayload is sent and
    // received framed.
    EXPECT_EQ(socket->send(too_long.data(), too_long.size()), -1);
    // An address that cannot be used for sending gives -1 right away.
    EXPECT_EQ(socket->send_to("nowhere", receiver.port(), "x", 1), -1);
    const std::string largest(kMaxDatagramPayload, 'x');
    EXPECT_EQ(socket->send(largest.data(), largest.size()), 0);
    EXPECT_EQ(receiver.Receive(), Framed(largest));
    socket->close();
    EXPECT_FALSE(socket->is_open());
    EXPECT_EQ(socket->send("x", 1), -1);
  });
}

TEST_F(UdpSocketTest, ConnectAndBindWorkAgainAfterClose) {
  InNamespace([] {
    RawSocket receiver;
    Recorder recorder;
    auto socket = boost::make_shared<UdpSocket>();
    socket->set_callback(&recorder);
    // One object is connected, used and closed three times; then it is bound to a single port
    // three times, with the reuse flag set.
    for (int round = 0; round < 3; ++round) {
      ASSERT_EQ(socket->connect("127.0.0.1", receiver.port()), 0) << round;
      const std::string payload = "round " + std::to_string(round);
      ASSERT_EQ(socket->send(payload.data(), payload.size()), 0);
      EXPECT_EQ(receiver.Receive(), Framed(payload));
      socket->close();
    }
    const uint16_t port = FreePort();
    for (int round = 0; round < 3; ++round) {
      ASSERT_EQ(socket->bind(port, true), 0) << round;
      RawSocket sender;
      sender.SendTo(port, Framed("hello"));
      // The recorder keeps payloads across rounds, so round n waits for n + 1 of them.
      EXPECT_EQ(recorder.WaitFor(round + 1).size(), static_cast<size_t>(round + 1));
      socket->close();
    }
  });
}

TEST_F(UdpSocketTest, AFailedBindLeavesNothingOpenSoALaterBindSucceeds) {
  InNamespace([] {
    test::LogCapture log;
    // Held without reuse-address, so nothing else may bind the port.
    auto blocker = std::make_unique<RawSocket>(0, false);
    const uint16_t port = blocker->port();
    auto socket = boost::make_shared<UdpSocket>();
    EXPECT_EQ(socket->bind(port, true), -1);
    EXPECT_TRUE(log.Has({"bind", ", err="}));
    EXPECT_FALSE(socket->is_open());
    EXPECT_EQ(socket->bind(port, true), -1);  // still taken, and the group join is not the cause
    blocker.reset();
    // Once the blocker is closed, the same object binds, showing that the failed attempts left
    // nothing open.
    EXPECT_EQ(socket->bind(port, true), 0);
    socket->close();
  });
}

TEST_F(UdpSocketTest, GroupMembersOnOnePortAllReceiveAMulticast) {
  InNamespace([] {
    const uint16_t port = FreePort();
    Recorder first_recorder, second_recorder, sender_recorder;
    auto first = boost::make_shared<UdpSocket>();
    auto second = boost::make_shared<UdpSocket>();
    first->set_callback(&first_recorder);
    second->set_callback(&second_recorder);
    ASSERT_EQ(first->bind(port, true), 0);
    // Both members bind the same port with the flag set, and both must receive the sender's one
    // datagram.
    ASSERT_EQ(second->bind(port, true), 0);  // two members share the port

    auto sender = boost::make_shared<UdpSocket>();
    sender->set_callback(&sender_recorder);
    ASSERT_EQ(sender->connect(port), 0);  // the group at that port
    const std::string probe = Bytes({3, 0x10});
    ASSERT_EQ(sender->send(probe.data(), probe.size()), 0);
    EXPECT_EQ(first_recorder.WaitFor(1), std::vector<std::string>{probe});
    EXPECT_EQ(second_recorder.WaitFor(1), std::vector<std::string>{probe});

    // An answer by unicast from a member reaches the sender's own port.
    ASSERT_EQ(first->send("ack", 3), 0);
    EXPECT_EQ(sender_recorder.WaitFor(1), std::vector<std::string>{"ack"});
    sender->close();
    first->close();
    second->close();
  });
}

}  // namespace
}  // namespace quorvale
