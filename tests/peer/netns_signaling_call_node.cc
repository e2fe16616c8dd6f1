// One installation of the two-namespace call through the real signaling server: a real
// signaling object logged in over wss with its own id, reporting to a recording script,
// its peers the real peer object (test pattern, frame sink, message record). Run as
//   --gtest_filter=NetnsSignalingCall.Host        in one namespace, then
//   --gtest_filter=NetnsSignalingCall.Controller  in the other;
// QUORVALE_NETNS_DIR names the shared folder (marks, ca.crt), QUORVALE_NETNS_SERVER_URL the
// server as this side reaches it. tests/peer/netns_signaling_call.sh runs both.
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "gtest/gtest.h"
#include "peer/call/connect_state.h"
#include "peer/call/custom_message_channel.h"
#include "peer/call/mouse_keyboard_data_channel.h"
#include "peer/call/peer_object.h"
#include "peer/call/signaling_messages.h"
#include "peer/signaling/signaling.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "tests/peer/netns_call_checks.h"
#include "tests/peer/netns_installation.h"
#include "tests/peer/netns_support.h"
#include "tests/peer/netns_test_peer.h"
#include "tests/peer/recording_script.h"

namespace {

using namespace netns_support;
using quorvale::test::RecordingScript;
using quorvale::test::ScriptCall;

constexpr char kHostId[] = "netns-host";
constexpr char kControllerId[] = "netns-controller";

// The registry's peers: the test's subclass of the real peer object.
rtc::scoped_refptr<PeerInterface> MakeTestPeer(SignalingEmitter* signaling) {
  return rtc::scoped_refptr<PeerInterface>(new rtc::RefCountedObject<NetnsTestPeer>(
      signaling, NetnsTestPeer::Options{.keep_test_messages = true}));
}

class Installation : public NetnsInstallation<NetnsTestPeer> {
 public:
  // A failure bound for each connect: a loaded sanitizer run's TLS handshake takes seconds.
  Installation() : NetnsInstallation(&MakeTestPeer, 20000) {}
};

class NetnsSignalingCall : public ::testing::Test {
 protected:
  void SetUp() override {
    rtc::LogMessage::LogToDebug(getenv("QUORVALE_NETNS_VERBOSE") ? rtc::LS_VERBOSE
                                                                 : rtc::LS_WARNING);
    rtc::LogMessage::LogTimestamps();
  }
};

// How each call ends on the host, from the states reported after its connected (and, with
// the call protocol, after the caller's request without a password reached the script): the
// controller's hang-up (an EndCall with action 2 of a call never accepted) is a cancel once
// the call protocol handles it; until then the closed connection only drops out and fails.
#ifdef QUORVALE_TEST_CALL_PROTOCOL
constexpr bool kCallProtocol = true;
const std::vector<int> kHangUpEnd = {CONNECT_STATE_PEER_CANCEL};
#else
constexpr bool kCallProtocol = false;
const std::vector<int> kHangUpEnd = {CONNECT_STATE_CONN_DISCONNECTED};
#endif
// A controller that drops an unaccepted call without a word: its closed channels end the call
// here as a cancel, before any disconnected state (which would only come with the ICE
// timeout).
const std::vector<int> kStopEnd = {CONNECT_STATE_PEER_CANCEL};

bool Exists(const std::string& mark) {
  return access((Dir() + "/" + mark).c_str(), F_OK) == 0;
}

TEST_F(NetnsSignalingCall, Host) {
  Installation host;
  ASSERT_EQ(host.Connect(kHostId), 0);
  NetnsTestPeer* const peer = host.peer(kHostId);
  ASSERT_TRUE(peer);
  EXPECT_FALSE(peer->controlling());
  rtc::Thread* const signaling_thread = peer->threads().signaling();
  // Connected is not yet logged in: a call before the server has the id would find it offline.
  ASSERT_TRUE(WaitUntil([&] { return peer->logged_in(); }, 60s));
  Mark("host-ready");

  for (int call = 1; call <= 3; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    ASSERT_TRUE(host.script().WaitConnect(kControllerId, CONNECT_STATE_CONN_CONNECTED, call, 30s))
        << Show(host.States(kControllerId));
    if (kCallProtocol) {
      ASSERT_TRUE(host.script().WaitConnect(kControllerId, CONNECT_STATE_PEER_REQ_CONN, call, 30s))
          << Show(host.States(kControllerId));
    }
    const size_t asked_at = host.States(kControllerId).size();
    // The own peer serves every call: same object, same threads.
    ASSERT_EQ(host.peer(kHostId), peer);
    EXPECT_EQ(peer->threads().signaling(), signaling_thread);
    EXPECT_EQ(peer->remote_id(), kControllerId);
    // The controller's three channels arrive with their labels, in their classes.
    ASSERT_TRUE(WaitUntil(
        [&] {
          return ChannelOpen(peer, "custom-message") && ChannelOpen(peer, "mouse-keyboard") &&
                 ChannelOpen(peer, "file-transport");
        },
        30s));
    EXPECT_TRUE(dynamic_cast<CustomMessageChannel*>(peer->GetChannel("custom-message").get()));
    EXPECT_TRUE(dynamic_cast<MouseKeyboardDataChannel*>(peer->GetChannel("mouse-keyboard").get()));
    EXPECT_FALSE(dynamic_cast<WorkerDataChannel*>(peer->GetChannel("file-transport").get()));

    ExpectTestMessages(peer->record(), 'c');
    SendTestMessages(peer, 'h');
    if (call < 3) {
      // The controller ends the call: it ends here too, and the own peer is free again.
      // The exiting flag comes first; the channels go with the connection right after.
      ASSERT_TRUE(WaitUntil([&] { return peer->exiting(); }, 30s))
          << Show(host.States(kControllerId));
      EXPECT_TRUE(WaitUntil([&] { return !peer->GetChannel("custom-message"); }, 30s));
      EXPECT_FALSE(peer->SendCustomData(TestMessage(2, 'h')));
      const std::vector<int> states = host.States(kControllerId);
      EXPECT_EQ(std::vector<int>(states.begin() + asked_at, states.end()),
                call == 1 ? kHangUpEnd : kStopEnd)
          << Show(states);
      Mark("host-ended-" + std::to_string(call), Show(states));
    }
  }
  MarkHostOk();
  // Waits for the test driver to kill this process (a peer that vanishes), as long as the
  // driver waits for the controller's mark.
  std::this_thread::sleep_for(300s);
  ADD_FAILURE() << "never killed";
}

// One call from the controller's side, up to the test traffic: the status reply (online, no
// password) reports waiting for acceptance, then connected; the three channels open;
// messages cross both ways; the host's pattern reaches the registered sink.
void RunCall(Installation& ctl, int call, NetnsTestPeer** out) {
  const auto start = Clock::now();
  ASSERT_EQ(ctl->start(kHostId, "", 0, 0, true), 0);
  NetnsTestPeer* const peer = ctl.peer(kHostId);
  ASSERT_TRUE(peer);
  *out = peer;
  EXPECT_TRUE(peer->controlling());
  ASSERT_TRUE(ctl.script().WaitConnect(kHostId, CONNECT_STATE_CONN_CONNECTED, call, 30s))
      << Show(ctl.States(kHostId));
  Mark("connected-" + std::to_string(call),
       std::to_string(std::chrono::duration<double, std::milli>(Clock::now() - start).count()));
  const std::vector<int> states = ctl.States(kHostId);
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[states.size() - 2], CONNECT_STATE_WAIT_ACCEPT) << Show(states);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return ChannelOpen(peer, "custom-message") && ChannelOpen(peer, "mouse-keyboard") &&
               ChannelOpen(peer, "file-transport");
      },
      30s));

  const int frames_before = peer->frames();
  SendTestMessages(peer, 'c');
  ExpectTestMessages(peer->record(), 'h');
  ASSERT_TRUE(WaitUntil([&] { return peer->frames() >= frames_before + 10; }, 20s));
  EXPECT_EQ(peer->frame_width(), 640);
}

TEST_F(NetnsSignalingCall, Controller) {
  Installation ctl;
  ASSERT_EQ(ctl.Connect(kControllerId), 0);
  // The own id is no callee.
  EXPECT_EQ(ctl->start(kControllerId, "", 0, 0, true), -1);
  ASSERT_TRUE(WaitUntil([] { return Exists("host-ready"); }, 60s));

  // Anyone who knows the host's id can relay it anything before a call: data nested far too
  // deep is dropped there, and the calls below find the host still serving.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  for (const std::string& data :
       {deep, R"({"type":"offer","sdp":"v=0","x":)" + deep + "}", std::string(300, '{')}) {
    RelayEnvelope message;
    message.master = true;
    message.room = kHostId;
    message.src = kControllerId;
    message.data = data;
    ctl->emit(message.ToMessage());
  }

  // Call 1 ends with a hang-up, which keeps the peer registered.
  NetnsTestPeer* first = nullptr;
  RunCall(ctl, 1, &first);
  if (HasFatalFailure())
    return;
  rtc::Thread* const signaling_thread = first->threads().signaling();
  EXPECT_EQ(ctl->hangup(kHostId, 2), 0);
  ASSERT_TRUE(WaitUntil([&] { return first->exiting(); }, 30s));
  // The channels go with the clear that follows the hang-up, not with it.
  EXPECT_TRUE(WaitUntil([&] { return !first->GetChannel("custom-message"); }, 30s));
  // Unbound, its threads stay for the next call.
  first->UnBind();
  EXPECT_FALSE(first->bound());
  ASSERT_TRUE(WaitUntil([] { return Exists("host-ended-1"); }, 30s));

  // Call 2 on the same peer and threads, ended by stop, which takes the peer out.
  NetnsTestPeer* second = nullptr;
  RunCall(ctl, 2, &second);
  if (HasFatalFailure())
    return;
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->threads().signaling(), signaling_thread);
  EXPECT_EQ(ctl->stop(kHostId), 0);
  EXPECT_FALSE(ctl->find_peer(kHostId));
  ASSERT_TRUE(WaitUntil([] { return Exists("host-ended-2"); }, 30s));
  // Neither call was accepted, and this side ended both: no state of its own after them.
  EXPECT_EQ(ctl.script().CountConnect(kHostId, CONNECT_STATE_PEER_CLOSE), 0u);
  EXPECT_EQ(ctl.script().CountConnect(kHostId, CONNECT_STATE_PEER_CANCEL), 0u);
  EXPECT_EQ(ctl.script().CountConnect(kHostId, CONNECT_STATE_CONN_DISCONNECTED), 0u);

  // Call 3 on a new peer; the host vanishes before it answers: the server has it gone at
  // once, the call's check of it sees that, and the waiting user learns the host went
  // offline (5), once, instead of waiting for the request's timeout.
  NetnsTestPeer* third = nullptr;
  RunCall(ctl, 3, &third);
  if (HasFatalFailure())
    return;
  const size_t connected_at = ctl.States(kHostId).size();
  Mark("kill-host");
  const auto killed = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return third->exiting(); }, 30s)) << Show(ctl.States(kHostId));
  Mark("failed-after",
       std::to_string(std::chrono::duration<double, std::milli>(Clock::now() - killed).count()));
  ASSERT_TRUE(WaitUntil(
      [&] { return ctl.script().CountConnect(kHostId, CONNECT_STATE_PEER_OFFLINE); }, 30s))
      << Show(ctl.States(kHostId));
  const std::vector<int> states = ctl.States(kHostId);
  Mark("ctl-states", Show(states));
  std::vector<int> after(states.begin() + connected_at, states.end());
  // WebRTC may have seen the link go quiet first.
  if (!after.empty() && after.front() == CONNECT_STATE_CONN_DISCONNECTED)
    after.erase(after.begin());
  EXPECT_EQ(after, std::vector<int>{CONNECT_STATE_PEER_OFFLINE}) << Show(states);
  EXPECT_FALSE(third->SendCustomData(TestMessage(2, 'c')));
  EXPECT_EQ(ctl->stop(kHostId), 0);
  EXPECT_FALSE(ctl->find_peer(kHostId));
}

}  // namespace
