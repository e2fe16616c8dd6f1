// One installation of the network-fault calls between two namespaces: the real signaling
// object logged in to the real server over wss, its peers the real peer object (test
// pattern, frame sink, records of test messages and input). QUORVALE_FAULT names the fault:
//   server  the server is killed and restarted during a call and between calls;
//   peer    the host is killed during a call and started again, then the controller;
//   lossy   both sides are joined by a link that loses and delays frames;
//   offline the server's answers to the host's checks of the caller say "unknown" and then
//           "offline" before the host accepts; the caller's link is cut for 5 s before and
//           after the acceptance, and the call goes on;
//   silent  a caller connects and never asks to be let in: the host lets it go by its bound,
//           and the next caller is let in.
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
constexpr char kSilentId[] = "fault-silent";
// The host's bound for a caller that connects and never asks, shortened for the test.
constexpr int kRequestBoundMs = 4000;
// Both ways every round: the smallest message, one whole fragment, one byte more, and one
// of several fragments (small enough for a lossy link).
constexpr size_t kSizes[] = {2, kFragmentSize, kFragmentSize + 1, 256 * 1024};
// Mouse events the controller sends every round; the host checks they arrive in order.
constexpr int kInputs = 50;

int Generation() {
  const int gen = atoi(Env("QUORVALE_FAULT_GEN").c_str());
  return gen > 0 ? gen : 1;
}

rtc::scoped_refptr<PeerInterface> MakeBoundedHostPeer(SignalingEmitter* signaling) {
  CallSession::Limits limits;
  limits.request_ms = kRequestBoundMs;
  return rtc::scoped_refptr<PeerInterface>(new rtc::RefCountedObject<FaultPeer>(signaling, limits));
}

rtc::scoped_refptr<PeerInterface> MakeSilentPeer(SignalingEmitter* signaling) {
  return rtc::scoped_refptr<PeerInterface>(
      new rtc::RefCountedObject<FaultPeer>(signaling, CallSession::Limits(), true));
}

// A login through a lossy link may need several round trips more.
class Installation : public NetnsInstallation<FaultPeer> {
 public:
  explicit Installation(PeerFactory factory = &MakeFaultPeer)
      : NetnsInstallation(std::move(factory), 15000) {}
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

// The host's checks of the caller are answered "unknown" while the caller's link is cut
// before acceptance, then "offline" up to the acceptance, and the link is cut again: the
// call goes on through both breaks.
void HostOffline(Installation& host, FaultPeer* peer) {
  // Tells the driver when this side's connection has noticed each break.
  std::atomic<bool> done{false};
  std::thread noticing([&host, &done] {
    for (size_t n = 1; n <= 2; ++n) {
      if (!WaitUntil(
              [&] {
                return done.load() || host.script().CountConnect(
                                          kControllerId, CONNECT_STATE_CONN_DISCONNECTED) >= n;
              },
              200s) ||
          done.load())
        return;
      Mark("host-noticed-" + std::to_string(n));
    }
  });
  struct Join {
    std::atomic<bool>& done;
    std::thread& thread;
    ~Join() {
      done.store(true);
      thread.join();
    }
  } join{done, noticing};
  peer->set_status_answers(FaultPeer::StatusAnswers::kUnknown);
  ASSERT_TRUE(host.script().WaitConnect(kControllerId, CONNECT_STATE_PEER_REQ_CONN, 1, 120s))
      << Show(host.States(kControllerId));
  ASSERT_TRUE(WaitUntil([&] { return peer->changed_answers() >= 2; }, 30s));
  Mark("unknown-answers");
  ASSERT_TRUE(WaitMark("link-up-1", 60s));
  ASSERT_EQ(host.script().CountConnect(kControllerId, CONNECT_STATE_CONN_DISCONNECTED), 1u)
      << Show(host.States(kControllerId));
  ASSERT_TRUE(host.script().WaitConnect(kControllerId, CONNECT_STATE_CONN_CONNECTED, 2, 60s))
      << Show(host.States(kControllerId));
  // The same call: none ended (the caller's login again after the break would start a new
  // one at once).
  ASSERT_FALSE(CallEnded(peer)) << Show(host.States(kControllerId));
  ASSERT_EQ(peer->calls_ended(), 0) << Show(host.States(kControllerId));
  peer->set_status_answers(FaultPeer::StatusAnswers::kOffline);
  const int before = peer->changed_answers();
  ASSERT_TRUE(WaitUntil([&] { return peer->changed_answers() >= before + 2; }, 30s));
  ASSERT_EQ(peer->AcceptConnect(0, kControllerId), 0);
  EXPECT_GE(ServeCall(peer), 2);
  // The connection is gone before the session's teardown has finished counting it.
  EXPECT_TRUE(WaitUntil([&] { return peer->calls_ended() >= 1; }, 10s));
  EXPECT_EQ(peer->calls_ended(), 1);
  Mark("host-ended-1", Show(host.States(kControllerId)));
}

// A caller that connects and never asks is let go within the host's bound, with no dialog
// raised for it; the caller after it is let in.
void HostSilent(Installation& host, FaultPeer* peer) {
  ASSERT_TRUE(host.script().WaitConnect(kSilentId, CONNECT_STATE_CONN_CONNECTED, 1, 120s))
      << Show(host.States(kSilentId));
  ASSERT_TRUE(
      WaitUntil([&] { return CallEnded(peer); }, std::chrono::milliseconds(kRequestBoundMs) + 10s))
      << "the silent caller still holds the host";
  EXPECT_EQ(host.script().CountConnect(kSilentId, CONNECT_STATE_PEER_REQ_CONN), 0u);
  Mark("silent-let-go");
  ASSERT_TRUE(host.script().WaitConnect(kControllerId, CONNECT_STATE_PEER_REQ_CONN, 1, 120s))
      << Show(host.States(kControllerId));
  ASSERT_EQ(peer->AcceptConnect(0, kControllerId), 0);
  EXPECT_GE(ServeCall(peer), 1);
  Mark("host-ended-1", Show(host.States(kControllerId)));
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

  Installation host(fault == "silent" ? PeerFactory(&MakeBoundedHostPeer)
                                      : PeerFactory(&MakeFaultPeer));
  ASSERT_EQ(host.Connect(kHostId), 0);
  FaultPeer* const peer = host.peer(kHostId);
  ASSERT_TRUE(peer);
  // Callable once the server has the id, which may be well after the transport opened.
  ASSERT_TRUE(WaitUntil([&] { return peer->logins() >= 1; }, 60s));
  Mark("host-ready-" + std::to_string(gen));
  if (fault == "offline" || fault == "silent") {
    if (fault == "offline")
      HostOffline(host, peer);
    else
      HostSilent(host, peer);
    if (!HasFatalFailure())
      MarkHostOk();
    return;
  }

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

void OfflineAnswers(Installation& ctl) {
  FaultPeer* const peer = StartCall(ctl, 1);
  ASSERT_TRUE(peer);
  // Before acceptance: the link goes for 5 s while the host reads its checks as unknown.
  ASSERT_TRUE(WaitMark("unknown-answers", 60s));
  AskDriver("cut-link-1", "link-up-1");
  ASSERT_TRUE(ctl.script().WaitConnect(kHostId, CONNECT_STATE_AUTH_SUCCESS, 1, 90s))
      << Show(ctl.States(kHostId));
  Round(peer, 1);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // Accepted, the host having heard "offline" for this side just before: 5 s more.
  AskDriver("cut-link-2", "link-up-2");
  Round(peer, 2);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  EXPECT_EQ(ctl.script().CountConnect(kHostId, CONNECT_STATE_PEER_CLOSE), 0u)
      << Show(ctl.States(kHostId));
  EXPECT_EQ(peer->calls_ended(), 0);
  StopCall(ctl, 1);
}

void SilentCaller(Installation& ctl) {
  Installation silent(&MakeSilentPeer);
  ASSERT_EQ(silent.Connect(kSilentId), 0);
  ASSERT_TRUE(WaitUntil(
      [&] {
        FaultPeer* own = silent.peer(kSilentId);
        return own && own->logins() >= 1;
      },
      60s));
  ASSERT_EQ(silent->start(kHostId, "", 0, 0, true), 0);
  FaultPeer* const quiet = silent.peer(kHostId);
  ASSERT_TRUE(quiet);
  ASSERT_TRUE(silent.script().WaitConnect(kHostId, CONNECT_STATE_CONN_CONNECTED, 1, 90s))
      << Show(silent.States(kHostId));
  // The host lets it go by its bound; this side sees its call end.
  ASSERT_TRUE(WaitMark("silent-let-go", 60s));
  ASSERT_TRUE(WaitUntil([&] { return quiet->exiting(); }, 60s)) << Show(silent.States(kHostId));
  EXPECT_EQ(silent->stop(kHostId), 0);

  FaultPeer* const peer = StartCall(ctl, 1);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(ctl.script().WaitConnect(kHostId, CONNECT_STATE_AUTH_SUCCESS, 1, 60s))
      << Show(ctl.States(kHostId));
  Round(peer, 1);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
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
  else if (fault == "offline")
    OfflineAnswers(ctl);
  else if (fault == "silent")
    SilentCaller(ctl);
  else
    FAIL() << "unknown fault " << fault;
}

}  // namespace
