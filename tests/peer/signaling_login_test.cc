// Logging in: the header and "login" carry the id, "logined" reaches the own peer, the
// server refuses a second login of the same id, and connect's own rules.
#include <chrono>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace quorvale::test
