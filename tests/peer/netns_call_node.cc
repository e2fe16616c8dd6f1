// One installation of the two-namespace call test: the real peer_object with
// its factory, threads, channels and track, its signaling relayed over a Unix
// socket at a file path (which crosses namespaces). Run as
//   --gtest_filter=NetnsCall.Host        in one namespace (listens), and
//   --gtest_filter=NetnsCall.Controller  in the other (connects);
// QUORVALE_NETNS_DIR names the shared folder. tests/peer/netns_call.sh runs both.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/make_ref_counted.h"
#include "api/video/i420_buffer.h"
#include "base/framing.h"
#include "gtest/gtest.h"
#include "peer/call/custom_message_channel.h"
#include "peer/call/mouse_keyboard_data_channel.h"
#include "peer/call/peer_object.h"
#include "peer/call/signaling_emitter.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "tests/peer/netns_call_checks.h"
#include "tests/peer/netns_support.h"
#include "tests/peer/netns_test_peer.h"

namespace {

using namespace netns_support;

constexpr char kHostId[] = "host-id";

class Owner : public quorvale::PeerObjectCallback {
 public:
  void OnDeviceInfo(const std::string&) override {}
  void OnConnect(const std::string& id, int state) override {
    RTC_LOG(LS_INFO) << "test owner: OnConnect id=" << id << " state=" << state;
    std::lock_guard<std::mutex> lock(mutex_);
    states_.push_back(state);
  }
  void OnRequestVerifyPassword(const std::string&, const std::string&) override {}
  void OnStatsInfo(const std::string&) override { stats_.fetch_add(1); }
  void OnClipboardData(const std::string&, const uint8_t*, size_t) override {}

  int Count(int state) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count(states_.begin(), states_.end(), state);
  }
  std::vector<int> states() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }
  std::atomic<int> stats_{0};

 private:
  std::mutex mutex_;
  std::vector<int> states_;
};

// Counts the device-information requests and ends a call on its EndCall.
class TestPeer : public NetnsTestPeer {
 public:
  TestPeer(SignalingEmitter* s, bool relay_only)
      : NetnsTestPeer(s, Options{.relay_only = relay_only}) {}

  int device_info_requests() const { return device_info_requests_.load(); }

 protected:
  void OnCustomMessage(DataChannelDelegate& call, const std::string& message) override {
    NetnsTestPeer::OnCustomMessage(call, message);
    const auto code = ReadMessageType(message);
    if (code == MSG_GET_DEVICE_INFO) {
      device_info_requests_.fetch_add(1);
    } else if (code == MSG_END_CALL) {
      // The call ends on the signaling thread, never on the worker.
      threads().signaling()->PostTask([this] { Clear(); });
    }
  }

 private:
  std::atomic<int> device_info_requests_{0};
};

bool RelayOnly() {
  const char* v = getenv("QUORVALE_NETNS_RELAY_ONLY");
  return v && std::string(v) == "1";
}

class NetnsCall : public ::testing::Test {
 protected:
  void SetUp() override {
    rtc::LogMessage::LogToDebug(getenv("QUORVALE_NETNS_VERBOSE") ? rtc::LS_VERBOSE
                                                                 : rtc::LS_WARNING);
    rtc::LogMessage::LogTimestamps();
  }
};

TEST_F(NetnsCall, Host) {
  SocketSignaling relay;
  ASSERT_TRUE(relay.Listen(Dir() + "/relay.sock"));
  Owner owner;
  auto peer = rtc::make_ref_counted<TestPeer>(&relay, RelayOnly());
  peer->set_controlling(false);
  peer->set_own_id(kHostId);
  peer->SetCallback(&owner);
  peer->Bind();
  Mark("host-ready");
  ASSERT_TRUE(relay.Accept());
  relay.Start(peer.get());

  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_CONN_CONNECTED) >= call; }, 30s));
    // The controller's three channels arrive with their labels, in their classes.
    ASSERT_TRUE(WaitUntil(
        [&] {
          return ChannelOpen(peer.get(), "custom-message") &&
                 ChannelOpen(peer.get(), "mouse-keyboard") &&
                 ChannelOpen(peer.get(), "file-transport");
        },
        10s));
    EXPECT_TRUE(dynamic_cast<CustomMessageChannel*>(peer->GetChannel("custom-message").get()));
    EXPECT_TRUE(dynamic_cast<MouseKeyboardDataChannel*>(peer->GetChannel("mouse-keyboard").get()));
    // Received "file-transport" is only logged: the base class.
    auto file = peer->GetChannel("file-transport");
    EXPECT_FALSE(dynamic_cast<WorkerDataChannel*>(file.get()));
    EXPECT_NE(peer->remote_id(), "");

    ExpectTestMessages(peer->record(), 'c');
    SendTestMessages(peer.get(), 'h');
    // The opened "custom-message" asked for device information (two bytes).
    EXPECT_TRUE(WaitUntil([&] { return peer->device_info_requests() >= call; }, 5s));
    if (call == 1) {
      // Hang-up: the controller's EndCall (or, should the controller's close overtake it,
      // its channels closing) ends the call; the own peer stays. The end itself is counted:
      // the next call's set-up may begin before anyone looks.
      ASSERT_TRUE(WaitUntil([&] { return peer->calls_ended() >= 1; }, 10s));
      EXPECT_FALSE(peer->SendCustomData(MakeMessage(MSG_GET_DEVICE_INFO)));
      // The clear marks the call as ending first, then takes the connection and its channels.
      EXPECT_TRUE(WaitUntil([&] { return !peer->GetChannel("custom-message"); }, 5s));
    }
  }
  MarkHostOk();
  // Waits for the test driver to kill this process (a peer that vanishes).
  std::this_thread::sleep_for(60s);
  ADD_FAILURE() << "never killed";
}

TEST_F(NetnsCall, Controller) {
  SocketSignaling relay;
  ASSERT_TRUE(relay.Connect(Dir() + "/relay.sock"));
  Owner owner;
  auto peer = rtc::make_ref_counted<TestPeer>(&relay, RelayOnly());
  peer->set_controlling(true);
  peer->set_remote_id(kHostId);
  peer->SetCallback(&owner);
  relay.Start(peer.get());
  rtc::Thread* const signaling_thread = peer->threads().signaling();

  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    const auto start = Clock::now();
    const int frames_before = peer->frames();
    peer->Bind();
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_CONN_CONNECTED) >= call; }, 30s));
    const auto connected = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return ChannelOpen(peer.get(), "custom-message"); }, 10s));
    ASSERT_TRUE(WaitUntil([&] { return ChannelOpen(peer.get(), "mouse-keyboard"); }, 10s));
    Mark("connected-" + std::to_string(call),
         std::to_string(std::chrono::duration<double, std::milli>(connected - start).count()));
    // Every report states this call's id and no password: 0 came first.
    EXPECT_EQ(owner.states().at(owner.states().size() - 2), CONNECT_STATE_WAIT_ACCEPT);

    SendTestMessages(peer.get(), 'c');
    ExpectTestMessages(peer->record(), 'h');
    EXPECT_TRUE(WaitUntil([&] { return peer->device_info_requests() >= call; }, 5s));
    // The host's test pattern reaches the registered sink.
    ASSERT_TRUE(WaitUntil([&] { return peer->frames() >= frames_before + 10; }, 20s));
    EXPECT_EQ(peer->frame_width(), 640);

    if (call == 1) {
      EXPECT_TRUE(WaitUntil([&] { return owner.stats_.load() >= 1; }, 5s));
      // The hang-up goes through the call, which marks it ending first: the host's close
      // that follows is then this end, not a loss (sent raw, it raced the UnBind under load
      // and was reported as the host gone).
      EXPECT_EQ(peer->EndCall(2), 0);
      peer->UnBind();
      EXPECT_TRUE(peer->exiting());
      EXPECT_FALSE(peer->GetChannel("custom-message"));
      // The peer's threads stay for the next call.
      EXPECT_EQ(peer->threads().signaling(), signaling_thread);
      EXPECT_TRUE(signaling_thread->IsQuitting() == false);
    }
  }
  // The host vanishes: disconnected, then failed, which ends the call here.
  Mark("kill-host");
  const auto killed = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_CONN_DISCONNECTED) >= 1; }, 30s));
  EXPECT_TRUE(WaitUntil([&] { return peer->calls_ended() >= 2; }, 60s));
  Mark("failed-after",
       std::to_string(std::chrono::duration<double, std::milli>(Clock::now() - killed).count()));
  // Never accepted: the host went before it answered (5), no state 7.
  EXPECT_EQ(owner.Count(CONNECT_STATE_PEER_OFFLINE), 1);
  EXPECT_EQ(owner.Count(CONNECT_STATE_PEER_CLOSE), 0);
  peer->UnBind();
  relay.Close();
}

}  // namespace
