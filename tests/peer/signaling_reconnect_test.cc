// Losing the server and getting it back: every failure reaches the script as -2 within a
// bounded time, every later open logs the own id in again and reports -3.
#include <chrono>
#include <string>

#include "peer/call/connect_state.h"
#include "platform/gcd_service.h"
#include "tests/peer/signaling_support.h"

namespace quorvale::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class SignalingReconnectTest : public SignalingServerTest {
 protected:
  // Binds the main thread once for the suite, because cases with main-queue script calls serve
  // that queue from this thread.
  static void SetUpTestSuite() {
    SignalingServerTest::SetUpTestSuite();
    ASSERT_TRUE(GCDService::Shared().BindMainThread());
  }
};

TEST_F(SignalingReconnectTest, KillingAndRestartingTheServerLogsInAgain) {
  StartServer();
  Installation a;
  ASSERT_EQ(a.Connect(url(), "1001", ca_file()), 0);
  ASSERT_EQ(a->start("1002", "", 0, 0, true), 0);
  FakePeer* own = a.peer("1001");
  ASSERT_TRUE(WaitPeerCalls(own, "OnLogined"));

  // The killed server must reach the script as -2 before the restart; the restart must then bring
  // -3 and a second login answer.
  server_.Kill();
  ASSERT_TRUE(a.script().WaitConnect("1001", CONNECT_STATE_NETWORK_ERROR));
  EXPECT_FALSE(a->connected());
  std::string error;
  ASSERT_TRUE(server_.Restart(&error)) << error;
  ASSERT_TRUE(a.script().WaitConnect("1001", CONNECT_STATE_RECONNECTED));
  ASSERT_TRUE(WaitPeerCalls(own, "OnLogined", 2));
  EXPECT_NE(PeerEvents(own, "OnLogined")[1].find("ret=0"), std::string::npos);
  // One Bind per successful login of the own peer: the first connect plus the one after the
  // restart.
  EXPECT_EQ(own->count("Bind"), 2u);
  // Calling peers are not bound again; the registry kept them.
  EXPECT_EQ(a.peer("1002")->count("Bind"), 1u);
  EXPECT_TRUE(a->connected());
}

TEST_F(SignalingReconnectTest, TheServerLeavingTheNamespaceOrClosingTheTransportIsADrop) {
  StartServer();
  Installation a;
  ASSERT_EQ(a.Connect(url(), "1001", ca_file()), 0);
  FakePeer* own = a.peer("1001");
  size_t round = 0;
  // Each trigger is sent to the server, which then drops the connection; counts grow by one per
  // round, so the second round waits for a second -2, a second -3 and a third login answer.
  for (const char* trigger : {"kick", "close-transport"}) {
    SCOPED_TRACE(trigger);
    ++round;
    ASSERT_TRUE(WaitPeerCalls(own, "OnLogined", round));
    a->emit(trigger, "");
    ASSERT_TRUE(a.script().WaitConnect("1001", CONNECT_STATE_NETWORK_ERROR, round));
    ASSERT_TRUE(a.script().WaitConnect("1001", CONNECT_STATE_RECONNECTED, round));
    ASSERT_TRUE(WaitPeerCalls(own, "OnLogined", round + 1));
  }
}

TEST_F(SignalingReconnectTest, FailedFirstAttemptsGiveMinusTwoWithinBoundedTime) {
  TestCerts other_ca;
  std::string error;
  ASSERT_TRUE(other_ca.Make({}, &error)) << error;
  SignalingServerProcess::Options other_host;
  other_host.host = "127.0.0.2";  // the certificate names 127.0.0.1, localhost and ::1
  StartServer(other_host);
  SignalingServerProcess right_host;
  SignalingServerProcess::Options right_host_options;
  right_host_options.cert_dir = certs_->dir();
  // This server has the right host and the suite's certificate, but it is paired with another CA's
  // file, so only trust fails.
  ASSERT_TRUE(right_host.Start(right_host_options, &error)) << error;
  SilentListener silent;

  struct Case {
    const char* what;
    std::string url;
    std::string ca_file;
  };
  // Each case must return -1 in under 10 s, report -2, register no own peer and leave the
  // installation disconnected.
  const Case cases[] = {
      {"server never answers", "wss://127.0.0.1:" + std::to_string(silent.port()), ca_file()},
      {"nothing listens", "wss://127.0.0.1:" + std::to_string(RefusedPort()), ca_file()},
      {"not a URL", "no url at all", ca_file()},
      {"plain http", "http://127.0.0.1:" + std::to_string(RefusedPort()), ca_file()},
      {"untrusted certificate", right_host.url(), other_ca.ca_file()},
      {"host name not in the certificate", url(), ca_file()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation a;
    const auto begin = steady_clock::now();
    EXPECT_EQ(a.Connect(c.url, "1001", c.ca_file), -1);
    EXPECT_LT(steady_clock::now() - begin, milliseconds(10000));
    EXPECT_TRUE(a.script().WaitConnect("1001", CONNECT_STATE_NETWORK_ERROR));
    EXPECT_EQ(a->find_peer("1001"), nullptr);
    EXPECT_FALSE(a->connected());
  }
}

TEST_F(SignalingReconnectTest, AfterAFailedFirstAttemptTheOwnIdIsLoggedInOnceItOpens) {
  SignalingServerProcess::Options options;
  // The port that was refused for the first attempt is later given to the server, so the retries
  // after that failure find it open without a new connect.
  options.port = RefusedPort();
  Installation a;
  ASSERT_EQ(a.Connect("wss://127.0.0.1:" + std::to_string(options.port), "1001", ca_file()), -1);
  ASSERT_TRUE(a.script().WaitConnect("1001", CONNECT_STATE_NETWORK_ERROR));
  // Starting a calling peer is refused while no socket has opened yet.
  EXPECT_EQ(a->start("1002", "", 0, 0, true), -1);

  StartServer(options);
  ASSERT_TRUE(a.script().WaitConnect("1001", CONNECT_STATE_RECONNECTED));
  FakePeer* own = a.peer("1001");
  ASSERT_NE(own, nullptr);
  EXPECT_FALSE(own->controlling());
  ASSERT_TRUE(WaitPeerCalls(own, "OnLogined"));
  EXPECT_EQ(own->count("Bind"), 1u);
  // Once logged in, the same start that was refused now returns 0.
  EXPECT_EQ(a->start("1002", "", 0, 0, true), 0);
}

// The listeners call the script through the main queue, as the real window does: neither
// the start-up wait nor free() may keep them from it.
TEST_F(SignalingReconnectTest, NeitherConnectNorFreeDeadlocksWithScriptCallsOnTheMainQueue) {
  {
    // Every listener report now waits for the main queue, which only this thread serves, here
    // inside WaitServingMainQueue.
    Installation a(/*through_main_queue=*/true);
    const auto begin = steady_clock::now();
    EXPECT_EQ(a.Connect("wss://127.0.0.1:" + std::to_string(RefusedPort()), "1001", ca_file()), -1);
    EXPECT_LT(steady_clock::now() - begin, milliseconds(10000));
    // A listener is now waiting for the main queue, retry after retry.
    EXPECT_TRUE(GCDService::Shared().WaitServingMainQueue(
        [&] { return a.script().CountConnect("1001", CONNECT_STATE_NETWORK_ERROR) >= 2; }, kWait));
    const auto free_begin = steady_clock::now();
    // Free must return within the bound even though a listener is blocked waiting for the main
    // queue.
    a->free();
    EXPECT_LT(steady_clock::now() - free_begin, milliseconds(10000));
  }

  StartServer();
  Installation a(/*through_main_queue=*/true);
  ASSERT_EQ(a.Connect(url(), "1001", ca_file()), 0);
  // The drop happens while nothing serves the main queue, so the reconnect listener's report stays
  // queued.
  server_.Kill();
  // Not served: the reconnect listener is left waiting for the main queue.
  EXPECT_TRUE(WaitUntil([&] { return !a->connected(); }));
  const auto free_begin = steady_clock::now();
  a->free();
  EXPECT_LT(steady_clock::now() - free_begin, milliseconds(10000));
  // The drop was still reported as -2 at least once.
  EXPECT_GE(a.script().CountConnect("1001", CONNECT_STATE_NETWORK_ERROR), 1u);
}

}  // namespace
}  // namespace quorvale::test
