// Logging in: the header and "login" carry the id, "logined" reaches the own peer, the
// server refuses a second login of the same id, and connect's own rules.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/gcd_service.h"
#include "tests/peer/log_count.h"
#include "tests/peer/signaling_support.h"

namespace quorvale::test {
namespace {

using SignalingLoginTest = SignalingServerTest;

TEST_F(SignalingLoginTest, TwoInstallationsLogInWithTheirIds) {
  SignalingServerProcess::Options options;
  options.verbose = true;
  StartServer(options);
  Installation a, b;
  ASSERT_EQ(a.Connect(url(), "1001", ca_file()), 0);
  ASSERT_EQ(b.Connect(url(), "1002", ca_file()), 0);
  EXPECT_TRUE(a->connected());

  for (auto [inst, id] : {std::pair{&a, "1001"}, std::pair{&b, "1002"}}) {
    FakePeer* own = inst->peer(id);
    ASSERT_NE(own, nullptr) << id;
    EXPECT_FALSE(own->controlling());
    EXPECT_EQ(own->own_id(), id);
    EXPECT_EQ(own->callback(), static_cast<quorvale::PeerObjectCallback*>(inst->get()));
    ASSERT_TRUE(WaitPeerCalls(own, "OnLogined")) << id;
    EXPECT_EQ(PeerEvents(own, "OnLogined")[0], std::string("id=") + id + ";ret=0;room=" + id);
    EXPECT_EQ(own->count("Bind"), 1u);
    // The upgrade request carried the id in the "device_id" header. The server's line may
    // reach us after the login answer.
    const std::string header = std::string("device_id=") + id;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server_.output().find(header) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(server_.output().find(header), std::string::npos);
  }
  // Only the own peer is registered, and no state went to the script.
  EXPECT_EQ(a->find_peer("1002"), nullptr);
  EXPECT_TRUE(a.script().calls().empty());
}

TEST_F(SignalingLoginTest, ASecondLoginOfAnOnlineIdIsRefusedByTheServer) {
  StartServer();
  Installation first, second;
  ASSERT_EQ(first.Connect(url(), "1001", ca_file()), 0);
  ASSERT_TRUE(WaitPeerCalls(first.peer("1001"), "OnLogined"));
  ASSERT_EQ(second.Connect(url(), "1001", ca_file()), 0);
  FakePeer* own = second.peer("1001");
  ASSERT_TRUE(WaitPeerCalls(own, "OnLogined"));
  const std::string refused = PeerEvents(own, "OnLogined")[0];
  EXPECT_NE(refused.find("ret=-1"), std::string::npos) << refused;

  // The first stays the one online: a third installation reaches it.
  Installation third;
  ASSERT_EQ(third.Connect(url(), "1003", ca_file()), 0);
  ASSERT_EQ(third->start("1001", "", 0, 0, true), 0);
  ASSERT_TRUE(WaitPeerCalls(third.peer("1001"), "OnStatus"));
  EXPECT_NE(PeerEvents(third.peer("1001"), "OnStatus")[0].find("online=true"), std::string::npos);
}

// The refused installation keeps trying (after 1 s, then 2 s, ...): once the socket that
// held the id is gone, it is logged in without anyone reconnecting it.
TEST_F(SignalingLoginTest, ARefusedLoginIsRetriedUntilItGoesThrough) {
  StartServer();
  auto holder = std::make_unique<Installation>();
  ASSERT_EQ(holder->Connect(url(), "1001", ca_file()), 0);
  ASSERT_TRUE(WaitPeerCalls(holder->peer("1001"), "OnLogined"));
  Installation refused;
  ASSERT_EQ(refused.Connect(url(), "1001", ca_file()), 0);
  FakePeer* own = refused.peer("1001");
  ASSERT_TRUE(WaitPeerCalls(own, "OnLogined"));
  EXPECT_NE(PeerEvents(own, "OnLogined")[0].find("ret=-1"), std::string::npos);
  // Still held: the first retry is refused as well.
  ASSERT_TRUE(WaitPeerCalls(own, "OnLogined", 2));
  EXPECT_NE(PeerEvents(own, "OnLogined")[1].find("ret=-1"), std::string::npos);

  holder.reset();
  const auto logged_in = [&] {
    const std::vector<std::string> replies = PeerEvents(own, "OnLogined");
    return !replies.empty() && replies.back().find("ret=0") != std::string::npos;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!logged_in() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(logged_in());
  EXPECT_EQ(own->count("Bind"), 1u);

  // Logged in for good: another installation's message reaches it.
  Installation other;
  ASSERT_EQ(other.Connect(url(), "1003", ca_file()), 0);
  other->emit(MakeMessage("1001", "1003", true, "{}"));
  EXPECT_TRUE(WaitPeerCalls(own, "OnSioMessage"));
}

// The first login with a secret binds the id: another installation under it (another
// secret, or none) is refused, says why in its log, shows -4 (not the network's -2) to its
// script and does not retry; the rightful one logs in again after a restart of its own.
TEST_F(SignalingLoginTest, AnIdBoundToAnotherInstallationIsRefusedAndNotRetried) {
  SignalingServerProcess::Options options;
  options.verbose = true;
  StartServer(options);
  const std::string mine(42, 'M'), theirs(42, 'T');
  auto rightful = std::make_unique<Installation>();
  (*rightful)->set_device_secret(mine + "A");
  ASSERT_EQ(rightful->Connect(url(), "1001", ca_file()), 0);
  ASSERT_TRUE(WaitPeerCalls(rightful->peer("1001"), "OnLogined"));
  ASSERT_EQ(PeerEvents(rightful->peer("1001"), "OnLogined")[0], "id=1001;ret=0;room=1001");
  rightful.reset();

  for (const std::string& secret : {theirs + "A", std::string()}) {
    SCOPED_TRACE(secret.empty() ? "no secret" : "another secret");
    LogCount why("on_logined, login refused: the id is bound to another installation");
    LogCount retry("login refused, retry in");
    Installation other;
    other->set_device_secret(secret);
    ASSERT_EQ(other.Connect(url(), "1001", ca_file()), 0);
    FakePeer* own = other.peer("1001");
    ASSERT_TRUE(WaitPeerCalls(own, "OnLogined"));
    EXPECT_EQ(PeerEvents(own, "OnLogined")[0], "id=;ret=-4;room=1001");
    ASSERT_TRUE(other.script().WaitConnect("1001", -4));
    EXPECT_EQ(why.count(), 1);
    // Past the first retry's wait: none came.
    std::this_thread::sleep_for(std::chrono::milliseconds(LoginBackoff::kFirst.count() + 500));
    EXPECT_EQ(own->count("OnLogined"), 1u);
    EXPECT_EQ(retry.count(), 0);
  }
  EXPECT_EQ(server_.output().find(mine), std::string::npos);
  EXPECT_EQ(server_.output().find(theirs), std::string::npos);

  Installation again;
  again->set_device_secret(mine + "A");
  ASSERT_EQ(again.Connect(url(), "1001", ca_file()), 0);
  ASSERT_TRUE(WaitPeerCalls(again.peer("1001"), "OnLogined"));
  EXPECT_EQ(PeerEvents(again.peer("1001"), "OnLogined")[0], "id=1001;ret=0;room=1001");
  EXPECT_TRUE(again.script().calls().empty());
}

TEST_F(SignalingLoginTest, ConnectWhileConnectedReturnsAtOnceAndSendsNothing) {
  StartServer();
  Installation a;
  ASSERT_EQ(a.Connect(url(), "1001", ca_file()), 0);
  ASSERT_TRUE(WaitPeerCalls(a.peer("1001"), "OnLogined"));
  EXPECT_EQ(a->connect(url(), "1001"), 0);
  EXPECT_EQ(a->connect("wss://127.0.0.1:1", "other"), 0);
  EXPECT_EQ(a.peer("1001")->count("Bind"), 1u);
  EXPECT_EQ(a->find_peer("other"), nullptr);
}

TEST_F(SignalingLoginTest, StartIsRefusedBeforeTheFirstOpenAndAfterFree) {
  Installation a;
  EXPECT_EQ(a->start("2002", "pw", 0, 0, true), -1);
  EXPECT_EQ(a->find_peer("2002"), nullptr);
  a->emit("status", "2002");  // no socket: nothing to send it on

  StartServer();
  ASSERT_EQ(a.Connect(url(), "1001", ca_file()), 0);
  ASSERT_EQ(a->start("2002", "pw", 0, 0, true), 0);
  a->free();
  EXPECT_EQ(a->start("2002", "pw", 0, 0, true), -1);
  EXPECT_EQ(a->find_peer("2002"), nullptr);
  EXPECT_EQ(a->find_peer("1001"), nullptr);
  a->free();  // a second free only logs
  a->emit("status", "2002");
}

TEST_F(SignalingLoginTest, StartWithTheOwnIdLeavesTheOwnPeerAlone) {
  StartServer();
  Installation a;
  ASSERT_EQ(a.Connect(url(), "1001", ca_file()), 0);
  FakePeer* own = a.peer("1001");
  ASSERT_TRUE(WaitPeerCalls(own, "OnLogined"));
  EXPECT_EQ(a->start("1001", "secret", 2, 0, true), -1);
  EXPECT_FALSE(own->controlling());
  EXPECT_EQ(own->password(), "");
  EXPECT_EQ(own->count("Bind"), 1u);
  // A stop of the own id unbinds it but keeps it registered.
  EXPECT_EQ(a->stop("1001"), 0);
  EXPECT_EQ(a.peer("1001"), own);
  EXPECT_EQ(own->count("UnBind"), 1u);
}

// The start-up wait on the main thread keeps serving the main queue: work queued for the
// window meanwhile runs before connect returns, here while the attempt waits out its bound
// on a listener that never answers.
TEST_F(SignalingLoginTest, ConnectServesTheMainQueueWhileItWaits) {
  ASSERT_TRUE(GCDService::Shared().BindMainThread());
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof(addr);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  const std::string silent = "wss://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  Installation a;
  std::atomic<bool> returned{false};
  std::atomic<bool> ran_while_waiting{false};
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    GCDService::Shared().SubmitToMainQueue([&] { ran_while_waiting = !returned.load(); });
  });
  EXPECT_EQ(a.Connect(silent, "1001", ca_file()), -1);
  returned = true;
  other.join();
  EXPECT_TRUE(ran_while_waiting.load());
  close(listener);
}

}  // namespace
}  // namespace quorvale::test
