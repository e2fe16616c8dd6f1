// The LAN search between "installations" in two network namespaces of the test's own,
// joined by a veth pair. Nothing here runs in the machine's own namespace: every socket is
// opened on a namespace thread, and NetNamespace::Run refuses work anywhere else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "gtest/gtest.h"
#include "net/length_prefix.h"
#include "net/my_socket.h"
#include "net/search.h"
#include "tests/net/log_capture.h"
#include "tests/net/netns.h"
#include "tests/net/test_util.h"

namespace quorvale {
namespace {

using test::kAddressA;
using test::kAddressB;
using test::NetNamespace;
using namespace std::chrono_literals;
using test::Framed;
using test::WaitUntil;

const std::string kProbe("\x03\x10", 2);

// Collects the reported device ids.
class Reports : public ISearchCallback {
 public:
  void OnSearchDeviceInfo(const char* info, size_t size) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_)
        ++after_stop_;
      in_flight_ = true;
      ids_.emplace_back(info, size);
    }
    cv_.notify_all();
    if (delay_.count() > 0)
      std::this_thread::sleep_for(delay_);
    std::lock_guard<std::mutex> lock(mutex_);
    in_flight_ = false;
  }

  std::vector<std::string> WaitFor(size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return ids_.size() >= count; });
    return ids_;
  }
  std::vector<std::string> ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
  }
  // Each report sleeps this long before it returns.
  void set_delay(std::chrono::milliseconds delay) { delay_ = delay; }
  // Marks the moment the client's stop returned; reports after it are counted.
  void MarkStopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  int after_stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    return after_stop_;
  }
  bool in_flight() {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_flight_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> ids_;
  std::chrono::milliseconds delay_{0};
  bool stopped_ = false;
  bool in_flight_ = false;
  int after_stop_ = 0;
};

// A group member on the search port that counts the probes reaching its namespace, and can
// answer them with payloads of its own.
class ProbeWatcher : public IUdpSocketCallback {
 public:
  ProbeWatcher() : socket_(boost::make_shared<UdpSocket>()) { socket_->set_callback(this); }
  ~ProbeWatcher() { socket_->close(); }

  int Bind() { return socket_->bind(kSearchPort, true); }
  void AnswerWith(std::vector<std::string> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_ = std::move(answers);
  }
  void on_udp_accept(boost::shared_ptr<UdpSocket>) override {}
  void on_udp_recv_data(boost::shared_ptr<UdpSocket> socket,
                        const char* data,
                        size_t size) override {
    if (std::string(data, size) != kProbe)
      return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++probes_;
    for (const std::string& answer : answers_)
      socket->send(answer.data(), answer.size());
  }
  int probes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return probes_;
  }

 private:
  boost::shared_ptr<UdpSocket> socket_;
  std::mutex mutex_;
  int probes_ = 0;
  std::vector<std::string> answers_;
};

// Sends one raw datagram to address:port from a fresh socket and returns the first datagram
// that comes back within 1 s (empty when none does). Call on a namespace thread.
std::string Exchange(const char* address, uint16_t port, const std::string& datagram) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  timeval timeout = {1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &to.sin_addr);
  ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  char buffer[2048];
  const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
  ::close(fd);
  return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string unavailable = test::NamespaceTestsUnavailable();
    if (!unavailable.empty())
      GTEST_SKIP() << unavailable;
    std::string error;
    ASSERT_TRUE(test::JoinWithVeth(a_, b_, &error)) << error;
  }

  // Runs `fn` in namespace `ns`, failing the test when it is refused or hangs.
  void In(NetNamespace& ns, const std::function<void()>& fn) {
    ASSERT_TRUE(ns.Run(fn)) << "refused outside a namespace of the test's own, or hung";
  }

  NetNamespace a_;  // the searching installation
  NetNamespace b_;  // the installation that answers
};

TEST_F(SearchTest, TheGuardTellsTheMachinesNamespaceFromTheTestsOwn) {
  EXPECT_TRUE(test::InOwnNamespace());
  bool in_own = true;
  In(a_, [&] { in_own = test::InOwnNamespace(); });
  EXPECT_FALSE(in_own);
}

TEST_F(SearchTest, AProbeIsAnsweredWithTheOtherInstallationsId) {
  // Normal search traffic must not fill the log file, which takes error lines only.
  test::LogCapture errors(rtc::LS_ERROR);
  SearchServer server;
  ProbeWatcher watcher;
  In(b_, [&] {
    ASSERT_EQ(server.start("12345678"), 0);
    ASSERT_EQ(watcher.Bind(), 0);
  });
  Reports reports;
  SearchClient client;
  client.set_callback(&reports);
  In(a_, [&] { ASSERT_EQ(client.start(200), 0); });

  const std::vector<std::string> ids = reports.WaitFor(4);
  client.stop();
  ASSERT_GE(ids.size(), 4u);
  for (const std::string& id : ids)
    EXPECT_EQ(id, "12345678");
  // Once per answer: never more reports than probes, and at most the last answer lost to
  // the stop.
  const int reported = static_cast<int>(reports.ids().size());
  // The watcher reads the group on a thread of its own and may still be behind the responder.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (watcher.probes() < reported && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int probes = watcher.probes();
  EXPECT_LE(reported, probes);
  EXPECT_GE(reported, probes - 1);
  In(b_, [&] { server.stop(); });
  EXPECT_EQ(errors.size(), 0u);
}

TEST_F(SearchTest, TheFirstProbeLeavesAtOnceAndEachAnswerIsReportedOnce) {
  SearchServer server;
  In(b_, [&] { ASSERT_EQ(server.start("42"), 0); });
  Reports reports;
  SearchClient client;
  client.set_callback(&reports);
  In(a_, [&] { ASSERT_EQ(client.start(60 * 1000), 0); });
  // Long before the first interval (60 s) has passed.
  EXPECT_EQ(reports.WaitFor(1, 20s), std::vector<std::string>{"42"});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(reports.ids(), std::vector<std::string>{"42"});
  client.stop();
  server.stop();
}

TEST_F(SearchTest, TheAnswerIsSentByUnicastInTheWireForm) {
  SearchServer server;
  SearchServer silent;  // an installation without an id
  In(b_, [&] { ASSERT_EQ(server.start("12345678"), 0); });
  In(a_, [&] { ASSERT_EQ(silent.start(""), 0); });
  std::string answer, empty_answer;
  In(a_, [&] {
    answer = Exchange(kAddressB, kSearchPort, Framed(kProbe));
    empty_answer = Exchange("127.0.0.1", kSearchPort, Framed(kProbe));
  });
  EXPECT_EQ(answer, std::string("\x0c\x00\x00\x00\x04\x10\x0a\x08"
                                "12345678",
                                16));
  // An empty id is not serialised at all.
  EXPECT_EQ(empty_answer, std::string("\x02\x00\x00\x00\x04\x10", 6));
  server.stop();
  silent.stop();
}

TEST_F(SearchTest, TheSearchersOwnResponderIsFoundToo) {
  SearchServer own, other;
  In(a_, [&] { ASSERT_EQ(own.start(""), 0); });
  In(b_, [&] { ASSERT_EQ(other.start("other"), 0); });
  Reports reports;
  SearchClient client;
  client.set_callback(&reports);
  In(a_, [&] { ASSERT_EQ(client.start(100), 0); });
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> ids = reports.ids();
    return std::count(ids.begin(), ids.end(), "") > 0 &&
           std::count(ids.begin(), ids.end(), "other") > 0;
  }));
  client.stop();
  for (const std::string& id : reports.ids())
    EXPECT_TRUE(id.empty() || id == "other") << id;
  own.stop();
  other.stop();
}

TEST_F(SearchTest, StopEndsProbingAndStartResumesIt) {
  ProbeWatcher watcher;
  In(b_, [&] { ASSERT_EQ(watcher.Bind(), 0); });
  SearchClient client;
  client.stop();  // never started: nothing happens
  In(a_, [&] {
    ASSERT_EQ(client.start(100), 0);
    EXPECT_EQ(client.start(60 * 1000), 0);  // already started: the interval stays
  });
  ASSERT_TRUE(WaitUntil([&] { return watcher.probes() >= 4; }));
  client.stop();
  const int after_stop = watcher.probes();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(watcher.probes(), after_stop);
  client.stop();  // again: nothing happens

  In(a_, [&] { ASSERT_EQ(client.start(100), 0); });
  EXPECT_TRUE(WaitUntil([&] { return watcher.probes() >= after_stop + 3; }));
  client.stop();
}

TEST_F(SearchTest, IntervalsUnder100MsAreRefused) {
  ProbeWatcher watcher;
  In(b_, [&] { ASSERT_EQ(watcher.Bind(), 0); });
  SearchClient client;
  In(a_, [&] {
    EXPECT_EQ(client.start(0), -1);  // a script that leaves the argument out
    EXPECT_EQ(client.start(99), -1);
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(watcher.probes(), 0);
  In(a_, [&] { EXPECT_EQ(client.start(100), 0); });
  EXPECT_TRUE(WaitUntil([&] { return watcher.probes() >= 1; }));
  client.stop();
}

TEST_F(SearchTest, StopWaitsForAReportInFlightAndNothingComesAfter) {
  SearchServer own, other;
  In(a_, [&] { ASSERT_EQ(own.start("own"), 0); });
  In(b_, [&] { ASSERT_EQ(other.start("other"), 0); });
  Reports reports;
  reports.set_delay(100ms);
  SearchClient client;
  client.set_callback(&reports);
  In(a_, [&] { ASSERT_EQ(client.start(100), 0); });
  ASSERT_TRUE(WaitUntil([&] { return reports.in_flight(); }));
  client.stop();
  EXPECT_FALSE(reports.in_flight());
  reports.MarkStopped();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(reports.after_stop(), 0);
  own.stop();
  other.stop();
}

TEST_F(SearchTest, AResponderWhosePortIsTakenFailsAndCanStartLater) {
  test::LogCapture log;
  SearchServer server;
  int blocker = -1;
  In(b_, [&] {
    // Bound without reuse-address: nobody else may use the port.
    blocker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(kSearchPort);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(server.start("late"), -1);
    EXPECT_EQ(server.start("late"), -1);
    ::close(blocker);
    EXPECT_EQ(server.start(nullptr), 0);  // keeps the id of the failed attempts
  });
  EXPECT_TRUE(log.Has({"bind", ", err="}));
  Reports reports;
  SearchClient client;
  client.set_callback(&reports);
  In(a_, [&] { ASSERT_EQ(client.start(100), 0); });
  EXPECT_EQ(reports.WaitFor(1), std::vector<std::string>{"late"});
  client.stop();
  server.stop();
}

TEST_F(SearchTest, OtherCodesAndMalformedAnswersAreIgnored) {
  // The responder answers probes only.
  SearchServer server;
  In(b_, [&] { ASSERT_EQ(server.start("id"), 0); });
  In(a_, [&] {
    EXPECT_EQ(Exchange(kAddressB, kSearchPort, Framed("\x04\x10")), "");
    EXPECT_EQ(Exchange(kAddressB, kSearchPort, Framed("\x03")), "");
    EXPECT_EQ(Exchange(kAddressB, kSearchPort, std::string("\x02\x00", 2)), "");
    EXPECT_NE(Exchange(kAddressB, kSearchPort, Framed(kProbe)), "");
  });
  server.stop();

  // The prober reports well-formed answers only.
  ProbeWatcher fake;
  fake.AnswerWith({kProbe, std::string("\x04\x10\xff\xff", 4), std::string("\x04", 1),
                   std::string("\x04\x10\x0a\x04", 4) + "fake"});
  In(b_, [&] { ASSERT_EQ(fake.Bind(), 0); });
  Reports reports;
  SearchClient client;
  client.set_callback(&reports);
  In(a_, [&] { ASSERT_EQ(client.start(60 * 1000), 0); });
  EXPECT_EQ(reports.WaitFor(1), std::vector<std::string>{"fake"});
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(reports.ids(), std::vector<std::string>{"fake"});
  client.stop();
}

}  // namespace
}  // namespace quorvale
