// Relayed "message" events: routed by "room" when "master" is set and by "src" otherwise;
// the server stamps "src" with the sender's logged-in id; bad events are dropped.
#include <string>

#include "tests/peer/signaling_support.h"

namespace quorvale::test {
namespace {

class SignalingRelayTest : public SignalingServerTest {
 protected:
  // Caller 1001 with a controlling peer for 1002 and one for 1003; callee 1002.
  void LogInBoth(SignalingServerProcess::Options options = {}) {
    StartServer(options);
    ASSERT_EQ(caller_.Connect(url(), "1001", ca_file()), 0);
    ASSERT_EQ(callee_.Connect(url(), "1002", ca_file()), 0);
    ASSERT_TRUE(WaitPeerCalls(callee_.peer("1002"), "OnLogined"));
    ASSERT_EQ(caller_->start("1002", "", 0, 0, true), 0);
    ASSERT_EQ(caller_->start("1003", "", 0, 0, true), 0);
    ASSERT_TRUE(WaitPeerCalls(caller_.peer("1003"), "OnStatus"));
  }

  Installation caller_, callee_;
};

TEST_F(SignalingRelayTest, MasterMessagesGoByRoomAndAnswersBySrc) {
  LogInBoth();
  // The caller's offer reaches the callee's own peer.
  caller_->emit(MakeMessage("1002", "1001", true, R"({"type":"offer"})"));
  FakePeer* callee_own = callee_.peer("1002");
  ASSERT_TRUE(WaitPeerCalls(callee_own, "OnSioMessage"));
  EXPECT_EQ(PeerEvents(callee_own, "OnSioMessage")[0],
            R"(data={"type":"offer"};master=true;room=1002;src=1001)");

  // The answer goes back to the caller's peer registered under the callee's id, not to
  // the caller's own peer.
  callee_->emit(MakeMessage("1001", "1002", false, R"({"type":"answer"})"));
  FakePeer* caller_peer = caller_.peer("1002");
  ASSERT_TRUE(WaitPeerCalls(caller_peer, "OnSioMessage"));
  EXPECT_EQ(PeerEvents(caller_peer, "OnSioMessage")[0],
            R"(data={"type":"answer"};master=false;room=1001;src=1002)");
  EXPECT_EQ(caller_.peer("1001")->count("OnSioMessage"), 0u);
  EXPECT_EQ(caller_.peer("1003")->count("OnSioMessage"), 0u);
}

TEST_F(SignalingRelayTest, ASpoofedSrcIsStampedOver) {
  LogInBoth();
  // The callee claims to be 1003; the server puts its own id in "src".
  callee_->emit(MakeMessage("1001", "1003", false, "{}"));
  ASSERT_TRUE(WaitPeerCalls(caller_.peer("1002"), "OnSioMessage"));
  EXPECT_NE(PeerEvents(caller_.peer("1002"), "OnSioMessage")[0].find("src=1002"),
            std::string::npos);
  EXPECT_EQ(caller_.peer("1003")->count("OnSioMessage"), 0u);
}

TEST_F(SignalingRelayTest, WithStampingOffTheSpoofWouldReachAnotherPeer) {
  SignalingServerProcess::Options options;
  options.trust_src = true;
  LogInBoth(options);
  callee_->emit(MakeMessage("1001", "1003", false, "{}"));
  ASSERT_TRUE(WaitPeerCalls(caller_.peer("1003"), "OnSioMessage"));
  EXPECT_EQ(caller_.peer("1002")->count("OnSioMessage"), 0u);
}

TEST_F(SignalingRelayTest, BadOrUnroutableMessagesAreDropped) {
  LogInBoth();
  auto message = [](std::initializer_list<std::pair<const char*, sio::message::ptr>> members) {
    sio::message::ptr m = sio::object_message::create();
    for (const auto& [key, value] : members)
      static_cast<sio::object_message*>(m.get())->insert(key, value);
    return m;
  };
  auto text = [](const char* t) { return sio::string_message::create(t); };
  const sio::message::ptr cases[] = {
      // "master" as text, not a bool.
      message({{"room", text("1002")},
               {"src", text("1001")},
               {"master", text("true")},
               {"data", text("{}")}}),
      // No "data".
      message({{"room", text("1002")},
               {"src", text("1001")},
               {"master", sio::bool_message::create(true)}}),
      // "data" as a number.
      message({{"room", text("1002")},
               {"src", text("1001")},
               {"master", sio::bool_message::create(true)},
               {"data", sio::int_message::create(1)}}),
      // Routed by "src" to an id the callee has no peer for.
      MakeMessage("1002", "1001", false, "{}"),
  };
  for (const auto& m : cases)
    caller_->emit(m);
  // A good one after them shows that the bad ones had their turn.
  caller_->emit(MakeMessage("1002", "1001", true, "last"));
  FakePeer* callee_own = callee_.peer("1002");
  ASSERT_TRUE(WaitPeerCalls(callee_own, "OnSioMessage"));
  const auto events = PeerEvents(callee_own, "OnSioMessage");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], "data=last;master=true;room=1002;src=1001");
}

}  // namespace
}  // namespace quorvale::test
