// One installation of the network-fault calls between two namespaces: the real signaling
// object logged in to the real server over wss, its peers the real peer object (test
// pattern, frame sink, records of test messages and input). QUORVALE_FAULT names the fault:
//   server  the server is killed and restarted during a call and between calls;
//   peer    the host is killed during a call and started again, then the controller;
//   lossy   both sides are joined by a link that loses and delays frames.
// QUORVALE_FAULT_GEN counts the processes of a role that the driver started (1 first).
// The driver (tests/faults/netns_faults.sh) acts on the marks the controller writes into
// QUORVALE_NETNS_DIR and starts a role again after killing it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/scoped_refptr.h"
#include "base/framing.h"
#include "gtest/gtest.h"
#include "peer/call/connect_state.h"
#include "peer/call/peer_object.h"
#include "peer/signaling/signaling.h"
#include "protobuf/quorvale.protobuf.pb.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "tests/faults/fault_peer.h"
#include "tests/peer/netns_installation.h"
#include "tests/peer/netns_support.h"
#include "tests/peer/recording_script.h"

namespace {

using namespace netns_support;
using quorvale::test::RecordingScript;
using quorvale::test::ScriptCall;

constexpr char kHostId[] = "fault-host";
constexpr char kControllerId[] = "fault-controller";
// Both ways every round: the smallest message, one whole fragment, one byte more, and one
// of several fragments (small enough for a lossy link).
constexpr size_t kSizes[] = {2, kFragmentSize, kFragmentSize + 1, 256 * 1024};
// Mouse events the controller sends every round; the host checks they arrive in order.
constexpr int kInputs = 50;

int Generation() {
  const int gen = atoi(Env("QUORVALE_FAULT_GEN").c_str());
  return gen > 0 ? gen : 1;
}

// A login through a lossy link may need several round trips more.
class Installation : public NetnsInstallation<FaultPeer> {
 public:
  Installation() : NetnsInstallation(&MakeFaultPeer, 15000) {}
};

bool Exists(const std::string& mark) {
  return access((Dir() + "/" + mark).c_str(), F_OK) == 0;
}

bool WaitMark(const std::string& mark, std::chrono::milliseconds limit) {
  return WaitUntil([&] { return Exists(mark); }, limit);
}

void SendMessages(peer_object* peer, char who) {
  for (size_t size : kSizes)
    ASSERT_TRUE(peer->SendCustomData(TestMessage(size, who))) << size;
}

void ExpectMessages(MessageRecord& record, char who) {
  const std::vector<std::string> got = record.Take(std::size(kSizes), 60s);
  ASSERT_EQ(got.size(), std::size(kSizes));
  for (size_t i = 0; i < std::size(kSizes); ++i)
    EXPECT_TRUE(got[i] == TestMessage(kSizes[i], who)) << "message of " << kSizes[i];
}

// The x of a recorded mouse event, or -1.
int MouseX(const std::string& message) {
  quorvale::protobuf::MouseData mouse;
  const std::string_view body = MessageBody(message);
  if (!mouse.ParseFromArray(body.data(), static_cast<int>(body.size())))
    return -1;
  return mouse.x();
}

class NetnsFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    rtc::LogMessage::LogToDebug(getenv("QUORVALE_NETNS_VERBOSE") ? rtc::LS_VERBOSE
                                                                 : rtc::LS_WARNING);
    rtc::LogMessage::LogTimestamps();
  }
};

// ---- The host ----

// Whether the host's call has ended. Not the exiting flag alone: the own peer's login
// again after a server restart clears it, and that login may come just after the call
// ended, before this side looked.
bool CallEnded(FaultPeer* peer) {
  return peer->exiting() || !peer->has_connection();
}

// Serves one call's rounds until the call ends: each round the controller's messages and
// input (whole, in order), answered with the host's messages. Returns the rounds served,
// or -1 when input went missing or the call never ended.
int ServeCall(FaultPeer* peer) {
  const auto end = Clock::now() + 300s;
  int rounds = 0;
  while (!CallEnded(peer) && Clock::now() < end) {
    std::vector<std::string> got = peer->record().Take(std::size(kSizes), 200ms);
    if (got.empty())
      continue;
    ++rounds;
    SCOPED_TRACE("round " + std::to_string(rounds));
    for (size_t i = 0; i < std::size(kSizes); ++i)
      EXPECT_TRUE(got[i] == TestMessage(kSizes[i], 'c')) << "message of " << kSizes[i];
    const std::vector<std::string> input = peer->input().Take(kInputs, 60s);
    EXPECT_EQ(input.size(), static_cast<size_t>(kInputs));
    if (input.size() != static_cast<size_t>(kInputs))
      return -1;
    const int first = MouseX(input[0]);
    EXPECT_EQ(first % 1000, 0) << first;
    for (int i = 0; i < kInputs; ++i)
      EXPECT_EQ(MouseX(input[i]), first + i) << "input " << i;
    SendMessages(peer, 'h');
  }
  const bool ended = CallEnded(peer);
  EXPECT_TRUE(ended) << "the call never ended";
  return ended ? rounds : -1;
}

TEST_F(NetnsFaults, Host) {
  const std::string fault = Env("QUORVALE_FAULT");
  const int gen = Generation();
  // The calls this process serves, numbered across the processes of the run.
  std::vector<int> calls = {1};
  if (fault == "server")
    calls = {1, 2};
  else if (fault == "peer" && gen == 2)
    calls = {2, 3};

  Installation host;
  ASSERT_EQ(host.Connect(kHostId), 0);
  FaultPeer* const peer = host.peer(kHostId);
  ASSERT_TRUE(peer);
  // Callable once the server has the id, which may be well after the transport opened.
  ASSERT_TRUE(WaitUntil([&] { return peer->logins() >= 1; }, 60s));
  Mark("host-ready-" + std::to_string(gen));

  size_t served = 0;
  for (int call : calls) {
    SCOPED_TRACE("call " + std::to_string(call));
    ++served;
    ASSERT_TRUE(
        host.script().WaitConnect(kControllerId, CONNECT_STATE_CONN_CONNECTED, served, 120s))
        << Show(host.States(kControllerId));
    ASSERT_EQ(host.peer(kHostId), peer);
    const int failed_before = peer->failed_connections();
    int rounds = ServeCall(peer);
    if (rounds < 0)
      return;
    if (fault == "lossy" && rounds == 0 && peer->failed_connections() > failed_before) {
      // WebRTC gave the connection up before the call began (on this lossy link its DTLS
      // reader takes two application records that came during the handshake for one cut
      // short): the controller calls again, as a user would.
      Mark("host-failed-" + std::to_string(call));
      ++served;
      ASSERT_TRUE(
          host.script().WaitConnect(kControllerId, CONNECT_STATE_CONN_CONNECTED, served, 120s))
          << Show(host.States(kControllerId));
      rounds = ServeCall(peer);
      if (rounds < 0)
        return;
    }
    EXPECT_GE(rounds, 1);
    Mark("host-ended-" + std::to_string(call), Show(host.States(kControllerId)));
    if (fault == "server" && call == 1) {
      // The server goes down between the calls: the own id is logged in again.
      ASSERT_TRUE(host.script().WaitConnect(kHostId, CONNECT_STATE_RECONNECTED, 2, 120s))
          << Show(host.States(kHostId));
      ASSERT_TRUE(WaitUntil([&] { return peer->logins() >= 3; }, 60s)) << peer->logins();
      Mark("host-relogged");
    }
  }
  if (fault == "server") {
    EXPECT_GE(host.script().CountConnect(kHostId, CONNECT_STATE_NETWORK_ERROR), 2u);
    EXPECT_EQ(host.script().CountConnect(kHostId, CONNECT_STATE_RECONNECTED), 2u);
  }
  MarkHostOk();
}

// ---- The controller ----

// Starts a call and waits until it is connected with its three channels open; on failure
// returns null with the reason in `why`. Gives up early once `abandon` holds.
FaultPeer* TryStartCall(
    Installation& ctl,
    int call,
    std::string* why,
    const std::function<bool()>& abandon = [] { return false; }) {
  const std::string name = "call " + std::to_string(call);
  if (ctl->start(kHostId, "", 0, 0, true) != 0) {
    *why = "start of " + name;
    return nullptr;
  }
  FaultPeer* const peer = ctl.peer(kHostId);
  if (!peer) {
    *why = "no peer for " + name;
    return nullptr;
  }
  const size_t before = ctl.script().CountConnect(kHostId, CONNECT_STATE_CONN_CONNECTED);
  if (!ctl.script().WaitConnect(kHostId, CONNECT_STATE_CONN_CONNECTED, before + 1, 90s)) {
    *why = name + " never connected: " + Show(ctl.States(kHostId));
    return nullptr;
  }
  const auto open = [&] {
    return ChannelOpen(peer, "custom-message") && ChannelOpen(peer, "mouse-keyboard") &&
           ChannelOpen(peer, "file-transport");
  };
  if (!WaitUntil([&] { return open() || abandon(); }, 30s) || !open()) {
    *why = "the channels of " + name + " did not open";
    return nullptr;
  }
  return peer;
}

FaultPeer* StartCall(Installation& ctl, int call) {
  std::string why;
  FaultPeer* const peer = TryStartCall(ctl, call, &why);
  if (!peer)
    ADD_FAILURE() << why;
  return peer;
}

// One round: messages and input out, the host's messages back, video still coming.
void Round(FaultPeer* peer, int round) {
  SCOPED_TRACE("round " + std::to_string(round));
  ASSERT_FALSE(peer->exiting());
  const int frames_before = peer->frames();
  SendMessages(peer, 'c');
  for (int i = 0; i < kInputs; ++i)
    ASSERT_TRUE(peer->SendMouseData(0, round * 1000 + i, i, 0, 0)) << "input " << i;
  ExpectMessages(peer->record(), 'h');
  ASSERT_TRUE(WaitUntil([&] { return peer->frames() >= frames_before + 10; }, 60s))
      << "video stopped at " << peer->frames() << " frames";
  EXPECT_EQ(peer->frame_width(), 640);
}

// Ends a call from this side and waits until the host has seen it end too.
void StopCall(Installation& ctl, int call) {
  EXPECT_EQ(ctl->stop(kHostId), 0);
  EXPECT_FALSE(ctl->find_peer(kHostId));
  EXPECT_TRUE(WaitMark("host-ended-" + std::to_string(call), 90s)) << "call " << call;
}

// Asks the driver for `request` and waits for its answer mark.
void AskDriver(const std::string& request, const std::string& answer) {
  Mark(request);
  ASSERT_TRUE(WaitMark(answer, 60s)) << request;
}

void ServerFaults(Installation& ctl) {
  FaultPeer* peer = StartCall(ctl, 1);
  ASSERT_TRUE(peer);
  Round(peer, 1);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  // During the call: the server goes, the call goes on, the server comes back.
  AskDriver("kill-server-1", "server-down-1");
  ASSERT_TRUE(ctl.script().WaitConnect(kControllerId, CONNECT_STATE_NETWORK_ERROR, 1, 60s))
      << Show(ctl.States(kControllerId));
  Round(peer, 2);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  AskDriver("restart-server-1", "server-up-1");
  ASSERT_TRUE(ctl.script().WaitConnect(kControllerId, CONNECT_STATE_RECONNECTED, 1, 120s))
      << Show(ctl.States(kControllerId));
  Round(peer, 3);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // Nothing of the server's absence reached the call.
  const std::vector<int> states = ctl.States(kHostId);
  EXPECT_EQ(ctl.script().CountConnect(kHostId, CONNECT_STATE_CONN_DISCONNECTED), 0u)
      << Show(states);
  StopCall(ctl, 1);

  // Between calls: down, up, and a new call through the restarted server.
  AskDriver("kill-server-2", "server-down-2");
  ASSERT_TRUE(ctl.script().WaitConnect(kControllerId, CONNECT_STATE_NETWORK_ERROR, 2, 60s))
      << Show(ctl.States(kControllerId));
  AskDriver("restart-server-2", "server-up-2");
  ASSERT_TRUE(ctl.script().WaitConnect(kControllerId, CONNECT_STATE_RECONNECTED, 2, 120s))
      << Show(ctl.States(kControllerId));
  ASSERT_TRUE(WaitMark("host-relogged", 120s));
  peer = StartCall(ctl, 2);
  ASSERT_TRUE(peer);
  Round(peer, 1);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  StopCall(ctl, 2);
}

void PeerFaults(Installation& ctl, int gen) {
  if (gen == 1) {
    FaultPeer* peer = StartCall(ctl, 1);
    ASSERT_TRUE(peer);
    Round(peer, 1);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // The host vanishes (and comes back at once under the same id, so the server cannot
    // tell): the call ends here when WebRTC gives the connection up, with a disconnect and
    // the host gone (5).
    const size_t connected_at = ctl.States(kHostId).size();
    Mark("kill-host-1");
    ASSERT_TRUE(WaitUntil([&] { return peer->exiting(); }, 90s)) << Show(ctl.States(kHostId));
    const std::vector<int> states = ctl.States(kHostId);
    EXPECT_EQ(std::vector<int>(states.begin() + connected_at, states.end()),
              (std::vector<int>{CONNECT_STATE_CONN_DISCONNECTED, CONNECT_STATE_PEER_OFFLINE}))
        << Show(states);
    EXPECT_FALSE(peer->SendCustomData(TestMessage(2, 'c')));
    EXPECT_EQ(ctl->stop(kHostId), 0);

    // The host started again: the next call works.
    ASSERT_TRUE(WaitMark("host-ready-2", 90s));
    peer = StartCall(ctl, 2);
    ASSERT_TRUE(peer);
    Round(peer, 1);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // Now this side vanishes in the middle of call 2.
    Mark("ctl-ok-1");
    Mark("kill-ctl-1");
    std::this_thread::sleep_for(120s);
    ADD_FAILURE() << "never killed";
    return;
  }
  // Started again after the kill: the host ended call 2 on its own and takes call 3.
  ASSERT_TRUE(WaitMark("host-ended-2", 120s));
  FaultPeer* peer = StartCall(ctl, 3);
  ASSERT_TRUE(peer);
  Round(peer, 1);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  StopCall(ctl, 3);
}

void LossyCall(Installation& ctl) {
  std::string why;
  const auto host_failed = [] { return Exists("host-failed-1"); };
  FaultPeer* peer = TryStartCall(ctl, 1, &why, host_failed);
  if (!peer && host_failed()) {
    // The host's WebRTC gave the connection up (see the host): call again, once.
    printf("netns_faults: the host's connection failed before the call began, called again\n");
    EXPECT_EQ(ctl->stop(kHostId), 0);
    peer = TryStartCall(ctl, 1, &why);
  }
  ASSERT_TRUE(peer) << why;
  for (int round = 1; round <= 2; ++round) {
    Round(peer, round);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
  }
  StopCall(ctl, 1);
}

TEST_F(NetnsFaults, Controller) {
  const std::string fault = Env("QUORVALE_FAULT");
  const int gen = Generation();
  Installation ctl;
  ASSERT_EQ(ctl.Connect(kControllerId), 0);
  ASSERT_TRUE(WaitMark("host-ready-1", 60s));
  if (fault == "server")
    ServerFaults(ctl);
  else if (fault == "peer")
    PeerFaults(ctl, gen);
  else if (fault == "lossy")
    LossyCall(ctl);
  else
    FAIL() << "unknown fault " << fault;
}

}  // namespace
