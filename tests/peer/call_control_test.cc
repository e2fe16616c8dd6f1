// The handshake through the custom-message dispatcher, on both sides of a call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer/call/call_protocol.h"
#include "peer/call/connect_state.h"
#include "protobuf/quorvale.protobuf.pb.h"
#include "rtc_base/time_utils.h"
#include "tests/peer/fake_call_peer.h"

namespace {

std::string Msg(MessageType type, const std::string& hex_body = "") {
  return MakeMessage(type, Unhex(hex_body));
}

std::string CallMessage(const std::string& password) {
  quorvale::protobuf::Call call;
  call.set_password(password);
  return MakeMessage(MSG_CALL, call.SerializeAsString());
}

// The first packet of each message, as the channel carries it.
std::vector<std::string> Packets(FakeCallPeer& peer) {
  std::vector<std::string> out;
  for (const auto& sent : peer.TakeSent())
    out.push_back(Hex(CutMessage(sent.message)[0]));
  return out;
}

struct Side {
  explicit Side(bool controlling, const std::string& password = "") {
    peer.controlling_side = controlling;
    peer.password = password;
  }
  FakeCallPeer peer;
  std::unique_ptr<CallProtocol> protocol = peer.NewCall();
  CallControl& control() { return protocol->control(); }
};

// A host whose caller has asked for the call (state 1 or 11 raised).
struct RequestedHost : Side {
  explicit RequestedHost(const std::string& request = "00 00") : Side(false) {
    protocol->OnCustomMessage(Msg(MSG_REQUEST_CONNECT, request));
    peer.reports.states.clear();
  }
};

}  // namespace

TEST(CallControl, HostRaisesRequestStateFromHasPasswordByte) {
  struct Case {
    const char* body;
    std::vector<int> states;
    uint8_t connection_type;
  } cases[] = {
      {"01 00", {CONNECT_STATE_PEER_REQ_CONN_PWD}, 0},
      {"00 00", {CONNECT_STATE_PEER_REQ_CONN}, 0},
      {"02 00", {CONNECT_STATE_PEER_REQ_CONN}, 0},
      {"01 07", {CONNECT_STATE_PEER_REQ_CONN_PWD}, 7},
      {"01", {}, 0},
      {"", {}, 0},
  };
  for (const Case& c : cases) {
    Side host(false);
    host.protocol->OnCustomMessage(Msg(MSG_REQUEST_CONNECT, c.body));
    EXPECT_EQ(host.peer.reports.StateCodes(), c.states) << c.body;
    EXPECT_EQ(host.peer.connection_type, c.connection_type) << c.body;
    for (auto& [id, state] : host.peer.reports.states)
      EXPECT_EQ(id, "200002");
    EXPECT_TRUE(host.peer.TakeSent().empty());
  }
}

// Each side answers 1501 with its device information and its request; the bytes of a
// call with a stored password.
TEST(CallControl, GetDeviceInfoIsAnsweredWithDeviceInfoThenRequest) {
  Side controller(true, "pw");
  controller.protocol->OnCustomMessage(Msg(MSG_GET_DEVICE_INFO));
  auto packets = Packets(controller.peer);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].substr(0, 8), "03 de 05");
  EXPECT_EQ(packets[1], "03 df 05 01 00");

  Side host(false);
  host.peer.connection_type = 0;
  host.protocol->OnCustomMessage(Msg(MSG_GET_DEVICE_INFO));
  packets = Packets(host.peer);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1], "03 df 05 00 00");

  // The controller presents its password when the host's request arrives.
  controller.protocol->OnCustomMessage(Msg(MSG_REQUEST_CONNECT, "00 00"));
  EXPECT_EQ(Packets(controller.peer), std::vector<std::string>{"03 e0 05 0a 02 70 77"});

  // Without a password it sends nothing.
  Side plain(true);
  plain.protocol->OnCustomMessage(Msg(MSG_REQUEST_CONNECT, "00 00"));
  EXPECT_TRUE(plain.peer.TakeSent().empty());
}

TEST(CallControl, AcceptAndRejectBytes) {
  RequestedHost host;
  EXPECT_EQ(host.control().AcceptConnect(0), 0);
  EXPECT_TRUE(host.control().accepted());
  EXPECT_EQ(Packets(host.peer), std::vector<std::string>{"03 e1 05 10 00"});
  EXPECT_EQ(host.control().RejectConnect(REJECT_REASON_WRONG_PASSWORD), 0);
  EXPECT_FALSE(host.control().accepted());
  EXPECT_EQ(Packets(host.peer), std::vector<std::string>{"03 e1 05 08 01 18 01"});
  EXPECT_EQ(host.control().RejectConnect(REJECT_REASON_REFUSED), 0);
  EXPECT_EQ(Packets(host.peer), std::vector<std::string>{"03 e1 05 08 01 18 00"});

  host.peer.send_ok = false;
  EXPECT_EQ(host.control().AcceptConnect(3), -1);
  EXPECT_FALSE(host.control().accepted());
}

TEST(CallControl, ControllerHandlesCallAck) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<int> states;
    std::vector<std::string> sent;
    bool accepted;
  } cases[] = {
      {"accept", "08 00", {CONNECT_STATE_AUTH_SUCCESS}, {}, true},
      {"accept, empty body", "", {CONNECT_STATE_AUTH_SUCCESS}, {}, true},
      {"accept with authorify 0", "10 00", {CONNECT_STATE_AUTH_SUCCESS}, {}, true},
      {"wrong password", "08 01 18 01", {CONNECT_STATE_PWD_VERIFY_FAIL}, {}, false},
      {"refused, reason 0", "08 01 18 00", {CONNECT_STATE_PEER_REJECT_CONN}, {"03 e2 05"}, false},
      {"refused, no reason", "08 01", {CONNECT_STATE_PEER_REJECT_CONN}, {"03 e2 05"}, false},
      {"refused with authorify",
       "08 01 10 05",
       {CONNECT_STATE_PEER_REJECT_CONN},
       {"03 e2 05"},
       false},
      {"refused, reason 7", "08 01 18 07", {}, {}, false},
      {"action 5", "08 05", {}, {}, false},
      {"garbage", "ff ff ff", {}, {}, false},
      {"truncated varint", "08", {}, {}, false},
  };
  for (const Case& c : cases) {
    Side controller(true, "pw");
    controller.protocol->OnCustomMessage(Msg(MSG_CALL_ACK, c.body));
    EXPECT_EQ(controller.peer.reports.StateCodes(), c.states) << c.name;
    EXPECT_EQ(Packets(controller.peer), c.sent) << c.name;
    EXPECT_EQ(controller.control().accepted(), c.accepted) << c.name;
  }
  // A host ignores a CallAck; a controller ignores a Call.
  RequestedHost host;
  host.protocol->OnCustomMessage(Msg(MSG_CALL_ACK, "08 00"));
  EXPECT_FALSE(host.control().accepted());
  Side controller(true);
  controller.protocol->OnCustomMessage(CallMessage("x"));
  EXPECT_TRUE(controller.peer.reports.password_requests.empty());
}

TEST(CallControl, RejectionClearsAnAcceptedController) {
  Side controller(true, "pw");
  controller.protocol->OnCustomMessage(Msg(MSG_CALL_ACK, "08 00"));
  ASSERT_TRUE(controller.control().accepted());
  controller.protocol->OnCustomMessage(Msg(MSG_CALL_ACK, "08 01 18 09"));
  EXPECT_FALSE(controller.control().accepted());
}

TEST(CallControl, EndCallStatesWindowAndClear) {
  struct Case {
    const char* name;
    std::string body;
    bool accepted;
    std::vector<int> states;
    bool ends;
  } cases[] = {
      {"cancel before accept", "08 02", false, {CONNECT_STATE_PEER_CANCEL}, true},
      {"cancel after accept", "08 02", true, {CONNECT_STATE_PEER_CLOSE}, true},
      {"hang-up after accept", "08 01", true, {CONNECT_STATE_PEER_CLOSE}, true},
      {"hang-up before accept", "08 01", false, {CONNECT_STATE_PEER_CANCEL}, true},
      // The other program quit or logged out: its user sees the call end.
      {"silent after accept", "", true, {CONNECT_STATE_PEER_CLOSE}, true},
      {"silent after accept, action 0 written out",
       "08 00",
       true,
       {CONNECT_STATE_PEER_CLOSE},
       true},
      // The caller's answer to a refusal, whose dialog has closed: no new one opens.
      {"silent before accept", "", false, {}, true},
      {"action 3", "08 03", true, {}, false},
      {"garbage", "ff", true, {}, false},
  };
  for (const Case& c : cases) {
    Side controller(true);
    if (c.accepted)
      controller.protocol->OnCustomMessage(Msg(MSG_CALL_ACK, "08 00"));
    controller.peer.reports.states.clear();
    auto window = rtc::make_ref_counted<FakeVideoWindow>();
    controller.peer.SetWindow(window);
    controller.protocol->OnCustomMessage(Msg(MSG_END_CALL, c.body));
    EXPECT_EQ(controller.peer.reports.StateCodes(), c.states) << c.name;
    // The window is closed from the main thread, never on the worker that handled it.
    EXPECT_TRUE(window->Calls().empty()) << c.name;
    EXPECT_EQ(controller.peer.GetVideoWindow() == nullptr, c.ends) << c.name;
    EXPECT_EQ(controller.peer.clears, c.ends ? std::vector<int>{0} : std::vector<int>{}) << c.name;
    controller.peer.RunMainTasks();
    EXPECT_EQ(window->Calls(),
              c.ends ? std::vector<std::string>{"Destory"} : std::vector<std::string>{})
        << c.name;
  }
}

// What one side sends, handed to the other as its worker would.
void Deliver(Side& from, Side& to) {
  for (const auto& sent : from.peer.TakeSent())
    to.protocol->OnCustomMessage(sent.message);
}

// The host's user refuses: the caller answers with a silent EndCall, which must not open a
// new dialog on the host (state 8 would) after the request dialog has closed.
TEST(CallControl, RefusalEndsWithoutAnotherStateOnTheHost) {
  for (const char* reason : {"08 01 18 00", "08 01"}) {
    SCOPED_TRACE(reason);
    RequestedHost host;
    Side controller(true);
    if (std::string(reason) == "08 01 18 00") {
      ASSERT_EQ(host.control().RejectConnect(REJECT_REASON_REFUSED), 0);
      Deliver(host, controller);
    } else {
      controller.protocol->OnCustomMessage(Msg(MSG_CALL_ACK, reason));
    }
    EXPECT_EQ(controller.peer.reports.StateCodes(),
              std::vector<int>{CONNECT_STATE_PEER_REJECT_CONN});
    Deliver(controller, host);
    EXPECT_TRUE(host.peer.reports.StateCodes().empty());
    EXPECT_EQ(host.peer.clears, std::vector<int>{0});
  }
}

// A program that quits or logs out mid-call unbinds with a silent EndCall: the other side
// ends the call as for a hang-up, on either side.
TEST(CallControl, AcceptedCallEndedSilentlyIsReportedAsARemoteEnd) {
  for (bool host_quits : {false, true}) {
    SCOPED_TRACE(host_quits ? "the host quits" : "the controller quits");
    RequestedHost host;
    Side controller(true);
    ASSERT_EQ(host.control().AcceptConnect(0), 0);
    Deliver(host, controller);
    ASSERT_TRUE(controller.control().accepted());
    controller.peer.reports.states.clear();
    auto window = rtc::make_ref_counted<FakeVideoWindow>();
    controller.peer.SetWindow(window);

    Side& quitting = host_quits ? static_cast<Side&>(host) : controller;
    Side& staying = host_quits ? controller : static_cast<Side&>(host);
    ASSERT_EQ(quitting.control().EndCall(END_CALL_SILENT), 0);
    Deliver(quitting, staying);
    EXPECT_EQ(staying.peer.reports.StateCodes(), std::vector<int>{CONNECT_STATE_PEER_CLOSE});
    EXPECT_EQ(staying.peer.clears, std::vector<int>{0});
    // Its channel closing next is the end it was told of, not a second one.
    staying.control().OnConnectionLost();
    EXPECT_EQ(staying.peer.reports.StateCodes(), std::vector<int>{CONNECT_STATE_PEER_CLOSE});
    EXPECT_EQ(staying.peer.clears, std::vector<int>{0});
    controller.peer.RunMainTasks();
    EXPECT_EQ(window->Calls(),
              host_quits ? std::vector<std::string>{"Destory"} : std::vector<std::string>{});
  }
}

// A connection the remote closed without an EndCall ends the call as a hang-up of the
// remote would; an EndCall of the last call does not carry over to the next.
TEST(CallControl, LostConnectionEndsTheCallAsAHangUp) {
  RequestedHost host;
  ASSERT_EQ(host.control().AcceptConnect(0), 0);
  host.control().OnConnectionLost();
  EXPECT_EQ(host.peer.reports.StateCodes(), std::vector<int>{CONNECT_STATE_PEER_CLOSE});
  // The other channels of the call close too, before its clear has run: one end.
  host.control().OnConnectionLost();
  host.control().OnConnectionLost();
  EXPECT_EQ(host.peer.reports.StateCodes(), std::vector<int>{CONNECT_STATE_PEER_CLOSE});
  // The session that decided the loss ends the call itself.
  EXPECT_TRUE(host.peer.clears.empty());
  host.protocol = host.peer.NewCall();
  host.protocol->OnCustomMessage(Msg(MSG_END_CALL, "08 02"));
  host.protocol = host.peer.NewCall();
  host.peer.reports.states.clear();
  host.protocol->OnCustomMessage(Msg(MSG_REQUEST_CONNECT, "00 00"));
  host.control().OnConnectionLost();
  EXPECT_EQ(host.peer.reports.StateCodes(),
            (std::vector<int>{CONNECT_STATE_PEER_REQ_CONN, CONNECT_STATE_PEER_CANCEL}));
}

// A call lost before it was answered ends in the view its user waits in: the host's request
// closes (8) and a waiting controller learns that the host is gone (5); a host that was not
// asked yet, and a controller that the host refused, hear nothing.
TEST(CallControl, LostBeforeTheAnswerEndsTheWait) {
  struct Case {
    const char* name;
    bool controlling;
    const char* before;  // a message received before the loss, hex after the type
    MessageType type;
    std::vector<int> states;
  };
  const Case cases[] = {
      {"host asked",
       false,
       "00 00",
       MSG_REQUEST_CONNECT,
       {CONNECT_STATE_PEER_REQ_CONN, CONNECT_STATE_PEER_CANCEL}},
      {"host asked for a password",
       false,
       "01 00",
       MSG_REQUEST_CONNECT,
       {CONNECT_STATE_PEER_REQ_CONN_PWD, CONNECT_STATE_PEER_CANCEL}},
      {"host not asked yet", false, nullptr, MSG_REQUEST_CONNECT, {}},
      {"controller waiting", true, nullptr, MSG_REQUEST_CONNECT, {CONNECT_STATE_PEER_OFFLINE}},
      {"controller after a wrong password",
       true,
       "08 01 18 01",
       MSG_CALL_ACK,
       {CONNECT_STATE_PWD_VERIFY_FAIL, CONNECT_STATE_PEER_OFFLINE}},
      {"controller refused", true, "08 01 18 00", MSG_CALL_ACK, {CONNECT_STATE_PEER_REJECT_CONN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Side side(c.controlling);
    if (c.before)
      side.protocol->OnCustomMessage(Msg(c.type, c.before));
    side.control().OnConnectionLost();
    side.control().OnConnectionLost();
    EXPECT_EQ(side.peer.reports.StateCodes(), c.states);
  }
}

TEST(CallControl, EndCallAndHangUp) {
  Side host(false);
  EXPECT_EQ(host.control().EndCall(END_CALL_SILENT), 0);
  EXPECT_EQ(host.control().EndCall(0x102), 0);  // one byte of the action is sent
  EXPECT_EQ(Packets(host.peer), (std::vector<std::string>{"03 e2 05", "03 e2 05 08 02"}));
  EXPECT_EQ(host.control().HangUp(END_CALL_HANGUP), 0);
  EXPECT_EQ(Packets(host.peer), std::vector<std::string>{"03 e2 05 08 01"});
  EXPECT_EQ(host.peer.clears, std::vector<int>{kHangUpClearDelayMs});
  host.peer.send_ok = false;
  EXPECT_EQ(host.control().HangUp(END_CALL_CANCEL), -1);
  EXPECT_EQ(host.peer.clears.size(), 2u);
}

TEST(CallControl, PasswordReachesTheScriptWithTheRemoteId) {
  RequestedHost host("01 00");
  host.protocol->OnCustomMessage(CallMessage("s3cr!t"));
  ASSERT_EQ(host.peer.reports.password_requests.size(), 1u);
  EXPECT_EQ(host.peer.reports.password_requests[0],
            std::make_pair(std::string("200002"), std::string("s3cr!t")));
  // Once accepted, another Call is verified again.
  ASSERT_EQ(host.control().AcceptConnect(0), 0);
  host.protocol->OnCustomMessage(CallMessage("s3cr!t"));
  EXPECT_EQ(host.peer.reports.password_requests.size(), 2u);
}

TEST(CallControl, EmptyPasswordIsRejectedWithoutAskingTheScript) {
  RequestedHost host("01 00");
  host.peer.TakeSent();
  host.protocol->OnCustomMessage(CallMessage(""));
  EXPECT_TRUE(host.peer.reports.password_requests.empty());
  EXPECT_EQ(Packets(host.peer), std::vector<std::string>{"03 e1 05 08 01 18 01"});
  EXPECT_EQ(host.control().wrong_passwords(), 1);
}

TEST(CallControl, CallWithoutARequestOfThisCallIsDropped) {
  Side host(false);
  host.protocol->OnCustomMessage(CallMessage("pw"));
  EXPECT_TRUE(host.peer.reports.password_requests.empty());
  // A body that does not parse (a password that is not UTF-8) is dropped too.
  RequestedHost requested;
  requested.protocol->OnCustomMessage(Msg(MSG_CALL, "0a 02 ff fe"));
  EXPECT_TRUE(requested.peer.reports.password_requests.empty());
  EXPECT_TRUE(requested.peer.TakeSent().empty());
}

// The script plays its part: it compares and answers at once, like the main window's.
TEST(CallControl, WrongPasswordThenRightOneIsAccepted) {
  RequestedHost host("01 00");
  host.peer.reports.on_verify = [&](const std::string& password) {
    if (password == "right")
      host.control().AcceptConnect(0);
    else
      host.control().RejectConnect(REJECT_REASON_WRONG_PASSWORD);
  };
  host.protocol->OnCustomMessage(CallMessage("wrong"));
  EXPECT_FALSE(host.control().accepted());
  host.protocol->OnCustomMessage(CallMessage("right"));
  EXPECT_TRUE(host.control().accepted());
  EXPECT_EQ(Packets(host.peer),
            (std::vector<std::string>{"03 e1 05 08 01 18 01", "03 e1 05 10 00"}));
}

TEST(CallControl, FiveWrongPasswordsEndTheCall) {
  RequestedHost host("01 00");
  host.peer.reports.on_verify = [&](const std::string&) {
    host.control().RejectConnect(REJECT_REASON_WRONG_PASSWORD);
  };
  for (int i = 0; i < 6; ++i)
    host.protocol->OnCustomMessage(CallMessage("guess" + std::to_string(i)));
  EXPECT_EQ(host.peer.reports.password_requests.size(), 5u);
  std::vector<std::string> expected(5, "03 e1 05 08 01 18 01");
  expected.push_back("03 e2 05 08 01");
  EXPECT_EQ(Packets(host.peer), expected);
  EXPECT_EQ(host.peer.clears, std::vector<int>{kHangUpClearDelayMs});
  // Nothing of this call is accepted any more, nor a new request taken.
  EXPECT_EQ(host.control().AcceptConnect(0), -1);
  host.protocol->OnCustomMessage(Msg(MSG_REQUEST_CONNECT, "00 00"));
  EXPECT_TRUE(host.peer.reports.states.empty());
  EXPECT_FALSE(host.control().accepted());

  // The next call starts afresh.
  host.protocol = host.peer.NewCall();
  host.protocol->OnCustomMessage(Msg(MSG_REQUEST_CONNECT, "01 00"));
  EXPECT_EQ(host.peer.reports.StateCodes(), std::vector<int>{CONNECT_STATE_PEER_REQ_CONN_PWD});
  EXPECT_EQ(host.control().wrong_passwords(), 0);
}

// A time the test moves by hand, for rtc::TimeMillis.
class ManualClock : public rtc::ClockInterface {
 public:
  ManualClock() { rtc::SetClockForTesting(this); }
  ~ManualClock() override { rtc::SetClockForTesting(nullptr); }
  int64_t TimeNanos() const override { return nanos; }
  void AdvanceMs(int64_t ms) { nanos += ms * 1000000; }
  int64_t nanos = 1000000000;
};

// Calling again does not give five more guesses: five wrong passwords in a row, over any
// number of calls, stop every password check for a while, the right one included.
TEST(CallControl, WrongPasswordsOverCallsLockTheChecksOut) {
  ManualClock clock;
  RequestedHost host("01 00");
  host.peer.reports.on_verify = [&](const std::string& password) {
    if (password == "right")
      host.control().AcceptConnect(0);
    else
      host.control().RejectConnect(REJECT_REASON_WRONG_PASSWORD);
  };
  auto next_call = [&] {
    host.protocol = host.peer.NewCall();
    host.protocol->OnCustomMessage(Msg(MSG_REQUEST_CONNECT, "01 00"));
    host.peer.TakeSent();
    host.peer.clears.clear();
  };
  // Three wrong in one call, two in the next: the fifth ends that call.
  for (int i = 0; i < 3; ++i)
    host.protocol->OnCustomMessage(CallMessage("guess"));
  next_call();
  host.protocol->OnCustomMessage(CallMessage("guess"));
  EXPECT_TRUE(host.peer.clears.empty());
  host.protocol->OnCustomMessage(CallMessage("guess"));
  EXPECT_EQ(host.peer.clears, std::vector<int>{kHangUpClearDelayMs});
  EXPECT_EQ(host.peer.reports.password_requests.size(), 5u);

  // Locked: refused as wrong and hung up, without a check.
  next_call();
  host.protocol->OnCustomMessage(CallMessage("right"));
  EXPECT_EQ(host.peer.reports.password_requests.size(), 5u);
  EXPECT_FALSE(host.control().accepted());
  EXPECT_EQ(Packets(host.peer),
            (std::vector<std::string>{"03 e1 05 08 01 18 01", "03 e2 05 08 01"}));

  // A request without a password still reaches the host's user.
  next_call();
  EXPECT_EQ(host.control().AcceptConnect(0), 0);

  // Once the lockout is over the check runs again; an acceptance clears the count.
  clock.AdvanceMs(kWrongPasswordLockoutMs + 1);
  next_call();
  host.protocol->OnCustomMessage(CallMessage("right"));
  EXPECT_EQ(host.peer.reports.password_requests.size(), 6u);
  EXPECT_TRUE(host.control().accepted());
  for (int i = 0; i < 4; ++i) {
    next_call();
    host.protocol->OnCustomMessage(CallMessage("guess"));
  }
  next_call();
  host.protocol->OnCustomMessage(CallMessage("right"));
  EXPECT_TRUE(host.control().accepted());
}

// Acceptance answers the request of the current call and nothing else.
TEST(CallControl, AcceptanceIsBoundToTheCurrentRequest) {
  struct Case {
    const char* name;
    std::function<void(RequestedHost&)> after_request;
  } cases[] = {
      {"peer exiting", [](RequestedHost& h) { h.peer.is_exiting = true; }},
      // Clear sets the peer exiting before the call's protocol goes.
      {"call cleared",
       [](RequestedHost& h) {
         h.peer.is_exiting = true;
         h.protocol = h.peer.NewCall();
       }},
      // A dialog opened for the first caller, the second connected but not yet asked.
      {"next caller without request",
       [](RequestedHost& h) {
         h.peer.SetRemoteId("300003");
         h.protocol = h.peer.NewCall();
       }},
      {"remote id changed", [](RequestedHost& h) { h.peer.SetRemoteId("300003"); }},
  };
  for (const Case& c : cases) {
    RequestedHost host;
    c.after_request(host);
    EXPECT_EQ(host.control().AcceptConnect(0), -1) << c.name;
    EXPECT_FALSE(host.control().accepted()) << c.name;
    EXPECT_EQ(host.control().RejectConnect(0), -1) << c.name;
    EXPECT_TRUE(host.peer.TakeSent().empty()) << c.name;
  }
  // Before any request, and on a controller, there is nothing to accept.
  Side fresh(false);
  EXPECT_EQ(fresh.control().AcceptConnect(0), -1);
  Side controller(true);
  controller.protocol->OnCustomMessage(Msg(MSG_REQUEST_CONNECT, "00 00"));
  EXPECT_EQ(controller.control().AcceptConnect(0), -1);
  EXPECT_FALSE(controller.control().accepted());
  // The second caller's own request can be accepted.
  RequestedHost host;
  host.peer.SetRemoteId("300003");
  host.protocol = host.peer.NewCall();
  host.protocol->OnCustomMessage(Msg(MSG_REQUEST_CONNECT, "00 00"));
  EXPECT_EQ(host.peer.reports.states.back(), std::make_pair(std::string("300003"), 1));
  // A dialog still showing the first caller answers nobody: the second caller's request
  // stands, unaccepted, for its own dialog.
  EXPECT_EQ(host.control().AcceptConnect(0, "200002"), -1);
  EXPECT_EQ(host.control().RejectConnect(0, "200002"), -1);
  EXPECT_FALSE(host.control().accepted());
  EXPECT_TRUE(host.peer.TakeSent().empty());
  EXPECT_TRUE(host.peer.accepted_changes.empty());
  EXPECT_EQ(host.control().AcceptConnect(0, "300003"), 0);
  EXPECT_TRUE(host.control().accepted());
  // The session is told once, so that the screen starts to go out.
  EXPECT_EQ(host.peer.accepted_changes, std::vector<bool>{true});
}

// A display switch makes the host ask for the password again: the controller presents
// the one that was accepted, not the one frame.start was given.
TEST(CallControl, DisplaySwitchPresentsTheAcceptedPassword) {
  Side controller(true, "stale");
  controller.protocol->OnCustomMessage(Msg(MSG_REQUEST_CONNECT, "00 00"));
  controller.protocol->OnCustomMessage(Msg(MSG_CALL_ACK, "08 01 18 01"));
  EXPECT_EQ(controller.peer.reports.StateCodes(), std::vector<int>{CONNECT_STATE_PWD_VERIFY_FAIL});
  EXPECT_EQ(controller.control().Call("fresh"), 0);  // frame.verifyPassword
  controller.protocol->OnCustomMessage(Msg(MSG_CALL_ACK, "10 00"));
  ASSERT_TRUE(controller.control().accepted());
  controller.peer.TakeSent();

  controller.protocol->OnCustomMessage(Msg(MSG_REQUEST_CONNECT, "00 00"));
  EXPECT_EQ(Packets(controller.peer), std::vector<std::string>{"03 e0 05 0a 05 66 72 65 73 68"});

  // Accepted by the host's user without a password: nothing is presented again.
  Side asked(true);
  asked.protocol->OnCustomMessage(Msg(MSG_CALL_ACK, "10 00"));
  asked.protocol->OnCustomMessage(Msg(MSG_REQUEST_CONNECT, "00 00"));
  EXPECT_TRUE(asked.peer.TakeSent().empty());
}

TEST(CallControl, NothingIsHandledWhileExiting) {
  RequestedHost host;
  host.peer.is_exiting = true;
  for (const std::string& message : {Msg(MSG_GET_DEVICE_INFO), Msg(MSG_REQUEST_CONNECT, "01 00"),
                                     CallMessage("x"), Msg(MSG_END_CALL, "08 01")}) {
    host.protocol->OnCustomMessage(message);
  }
  EXPECT_TRUE(host.peer.TakeSent().empty());
  EXPECT_TRUE(host.peer.reports.states.empty());
  EXPECT_TRUE(host.peer.reports.password_requests.empty());
  EXPECT_TRUE(host.peer.clears.empty());
}

TEST(CallControl, UnknownAndShortMessagesChangeNothing) {
  RequestedHost host;
  for (const std::string& message :
       {std::string(), std::string("\xdd"), Msg(static_cast<MessageType>(1507)),
        Msg(MSG_CUSTOM_MOUSE_DATA, "08 04 20 04"), Msg(MSG_CUSTOM_MOUSE_DATA, "ff"),
        Msg(static_cast<MessageType>(9999), "00")}) {
    host.protocol->OnCustomMessage(message);
  }
  EXPECT_TRUE(host.peer.TakeSent().empty());
  EXPECT_TRUE(host.peer.reports.states.empty());
  EXPECT_FALSE(host.control().accepted());
}

// Only the controller reads device information; the host ignores a 1502 entirely.
TEST(CallControl, DeviceInfoIsReadOnlyByTheController) {
  Side controller(true);
  controller.protocol->OnCustomMessage(Msg(MSG_GET_DEVICE_INFO));
  const std::string device_info = controller.peer.TakeSent().at(0).message;
  Side host(false);
  host.protocol->OnCustomMessage(device_info);
  EXPECT_TRUE(host.peer.reports.device_infos.empty());
  EXPECT_TRUE(host.protocol->device_info().remote_displays().empty());
  Side other(true);
  other.peer.SetRemoteId(controller.peer.own_id);
  other.protocol->OnCustomMessage(device_info);
  EXPECT_EQ(other.peer.reports.device_infos.size(), 1u);
}

// Without an owner nothing is reported, and the rest happens all the same.
TEST(CallControl, NoOwner) {
  Side controller(true, "pw");
  controller.peer.has_owner = false;
  controller.protocol->OnCustomMessage(Msg(MSG_CALL_ACK, "08 01"));
  EXPECT_EQ(Packets(controller.peer), std::vector<std::string>{"03 e2 05"});
}
