/*
 * Runs one call's connection handshake over the custom-message channel. The controller asks to
 * connect and presents a password, the host accepts or rejects, and either side ends the call;
 * each step becomes a connection state reported to the peer's owner. Senders frame a message and
 * send it through the call's link, while the On* handlers are fed by the protocol's dispatcher on
 * the custom-message worker. mutex_ guards the request, refusal, ending and password state that
 * the worker shares with the main thread, and accepted_ is atomic so any thread may read it.
 */
#include "peer/call/call_control.h"

#include <utility>

#include "base/framing.h"
#include "peer/call/connect_state.h"
#include "peer/call/device_info.h"
#include "peer/call/peer_object_callback.h"
#include "protobuf/quorvale.protobuf.pb.h"
#include "rtc_base/logging.h"

namespace {

// Maps a link send result to the senders' convention: 0 when sent, -1 otherwise.
int Sent(bool ok) {
  return ok ? 0 : -1;
}

}  // namespace

// Skipped when the peer has no owner, so a state can go unreported without error.
void CallControl::ReportBlockingOnMain(int state) {
  if (quorvale::PeerObjectCallback* owner = peer_.owner())
    owner->OnConnect(peer_.remote_id(), state);
}

// The body is two bytes, read back in this order by OnRequestConnect: a flag for a non-empty
// access password (always 0 when not controlling), then the connection type.
int CallControl::RequestConnect() {
  const bool has_password = peer_.controlling() && !peer_.AccessPassword().empty();
  std::string body;
  body.push_back(has_password ? 1 : 0);
  body.push_back(static_cast<char>(peer_.ConnectionType()));
  return Sent(link_.SendCustomData(MakeMessage(MSG_REQUEST_CONNECT, body)));
}

// Only the controller keeps the password, under the lock, so that a later accepting CallAck can
// record it as the one the host took.
int CallControl::Call(const std::string& password) {
  if (peer_.controlling()) {
    webrtc::MutexLock lock(&mutex_);
    sent_password_ = password;
  }
  quorvale::protobuf::Call call;
  call.set_password(password);
  return Sent(link_.SendCustomData(MakeMessage(MSG_CALL, call.SerializeAsString())));
}

// Caller holds mutex_. The check fails while exiting, once refused for good, before any request,
// or when the request's caller is no longer the remote id; an empty `caller` matches any caller.
// For example, caller "B" against a request from "A" gives false.
bool CallControl::AnswersCurrentRequest(const std::string& caller) const {
  return !peer_.exiting() && !refused_ && request_caller_ &&
         *request_caller_ == peer_.remote_id() && (caller.empty() || caller == *request_caller_);
}

// Keeps the atomic flag and the session's screen output in step.
void CallControl::SetAccepted(bool accepted) {
  accepted_.store(accepted);
  link_.SetCallAccepted(accepted);
}

int CallControl::AcceptConnect(uint32_t authorify, const std::string& caller) {
  {
    webrtc::MutexLock lock(&mutex_);
    if (!AnswersCurrentRequest(caller)) {
      RTC_LOG(LS_WARNING) << "AcceptConnect"
                          << ", no request of " << (caller.empty() ? "the current call" : caller)
                          << " to accept, ret=-1";
      return -1;
    }
    // Before the answer leaves, so that the caller's first input is not dropped.
    SetAccepted(true);
    lockout_.OnAccepted();
  }
  quorvale::protobuf::CallAck ack;
  ack.set_action(CALL_ACK_ACCEPT);
  ack.set_authorify(authorify);
  if (link_.SendCustomData(MakeMessage(MSG_CALL_ACK, ack.SerializeAsString())))
    return 0;
  // The caller never learns of an acceptance that was not sent: no screen, no input.
  SetAccepted(false);
  return -1;
}

int CallControl::RejectConnect(uint32_t reason, const std::string& caller) {
  // Decided under the lock and acted on after it, so the reply and HangUp run without holding
  // mutex_.
  bool refuse_for_good = false;
  {
    webrtc::MutexLock lock(&mutex_);
    if (!AnswersCurrentRequest(caller)) {
      RTC_LOG(LS_WARNING) << "RejectConnect"
                          << ", no request of " << (caller.empty() ? "the current call" : caller)
                          << " to reject, ret=-1";
      return -1;
    }
    // A reject after an accept takes the call back and stops the screen.
    if (accepted_.load())
      SetAccepted(false);
    // Only wrong-password rejects count. A lockout already in force refuses at once; otherwise the
    // miss is counted both for this call and by the peer-wide lockout, and either limit being
    // reached refuses for good.
    if (reason == REJECT_REASON_WRONG_PASSWORD) {
      if (lockout_.LockedOut()) {
        refuse_for_good = true;
      } else {
        const bool too_many_in_call = ++wrong_passwords_ >= kMaxWrongPasswords;
        const bool too_many_in_row = lockout_.CountWrongPassword();
        refuse_for_good = too_many_in_call || too_many_in_row;
      }
      // Once set, AnswersCurrentRequest fails and OnRequestConnect records no new request, so
      // nothing more of this call is answered.
      refused_ = refuse_for_good;
    }
  }
  quorvale::protobuf::CallAck ack;
  ack.set_action(CALL_ACK_REJECT);
  ack.set_reason(reason);
  // The reject goes out before any hang-up, so the caller gets the reason ahead of the EndCall.
  const int ret = Sent(link_.SendCustomData(MakeMessage(MSG_CALL_ACK, ack.SerializeAsString())));
  if (refuse_for_good) {
    RTC_LOG(LS_WARNING) << "RejectConnect"
                        << ", too many wrong passwords, call ended, remote=" << peer_.remote_id()
                        << ", count=" << kMaxWrongPasswords;
    // Uses the default delay, giving the reject and the EndCall time to leave before the call is
    // cleared.
    HangUp(END_CALL_HANGUP);
  }
  return ret;
}

int CallControl::EndCall(uint32_t action) {
  {
    // The connection closing after it is this end, not a loss.
    webrtc::MutexLock lock(&mutex_);
    ending_ = true;
  }
  quorvale::protobuf::EndCall end_call;
  // Only the low 8 bits of the action are sent.
  end_call.set_action(action & 0xFF);
  return Sent(link_.SendCustomData(MakeMessage(MSG_END_CALL, end_call.SerializeAsString())));
}

// The EndCall goes first so ending_ is already set when the link ends the call; the result
// reflects only the send.
int CallControl::HangUp(uint32_t action, int delay_ms) {
  const int ret = EndCall(action);
  link_.End(CallEnd::kHungUp, delay_ms);
  return ret;
}

// Answers with the own device information first, then a connect request.
void CallControl::OnGetDeviceInfo() {
  device_info_.SendDeviceInfo();
  RequestConnect();
}

void CallControl::OnRequestConnect(std::string_view body) {
  // A connect request is answered by a Call carrying the password; with no password known nothing
  // is sent.
  if (peer_.controlling()) {
    // After an acceptance only the password the host took is presented again: an older
    // one could only turn the accepted call into a refused one.
    std::string password;
    {
      webrtc::MutexLock lock(&mutex_);
      password = accepted_password_ ? *accepted_password_ : peer_.AccessPassword();
    }
    if (!password.empty())
      Call(password);
    return;
  }
  // The flag byte and the type byte are both needed; a shorter body is dropped with no state
  // change.
  if (body.size() < 2) {
    RTC_LOG(LS_ERROR) << "OnRequestConnect"
                      << ", short body, size=" << body.size();
    return;
  }
  {
    webrtc::MutexLock lock(&mutex_);
    if (refused_)
      return;
    // Records who asked; AcceptConnect and RejectConnect check their answers against it.
    request_caller_ = peer_.remote_id();
  }
  peer_.SetConnectionType(static_cast<uint8_t>(body[1]));
  link_.OnCallRequested();
  // A flag byte of exactly 1 reports the password request state; any other value reports the plain
  // request.
  ReportBlockingOnMain(body[0] == 1 ? CONNECT_STATE_PEER_REQ_CONN_PWD
                                    : CONNECT_STATE_PEER_REQ_CONN);
}

void CallControl::OnCall(std::string_view body) {
  // Only the host checks passwords.
  if (peer_.controlling())
    return;
  quorvale::protobuf::Call call;
  if (!call.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    RTC_LOG(LS_ERROR) << "OnCall"
                      << ", parse Call fail, dropped";
    return;
  }
  {
    webrtc::MutexLock lock(&mutex_);
    // A Call with no pending request of this call is dropped, not rejected.
    if (!AnswersCurrentRequest(std::string())) {
      RTC_LOG(LS_WARNING) << "OnCall"
                          << ", no request of the current call, dropped";
      return;
    }
  }
  // Checked outside mutex_; during a lockout the password is not looked at.
  if (lockout_.LockedOut()) {
    RTC_LOG(LS_WARNING) << "OnCall"
                        << ", too many wrong passwords, no check until the lockout ends, rejected"
                        << ", remote=" << peer_.remote_id();
    RejectConnect(REJECT_REASON_WRONG_PASSWORD);
    return;
  }
  if (call.password().empty()) {
    RTC_LOG(LS_WARNING) << "OnCall"
                        << ", empty password, rejected";
    RejectConnect(REJECT_REASON_WRONG_PASSWORD);
    return;
  }
  // The password goes to the owner for verification; without an owner this Call gets no answer
  // here.
  if (quorvale::PeerObjectCallback* owner = peer_.owner())
    owner->OnRequestVerifyPassword(peer_.remote_id(), call.password());
}

void CallControl::OnCallAck(std::string_view body) {
  if (!peer_.controlling())
    return;
  quorvale::protobuf::CallAck ack;
  if (!ack.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    RTC_LOG(LS_ERROR) << "OnCallAck"
                      << ", parse CallAck fail, dropped";
    return;
  }
  // A wrong-password reject leaves the call open for another try. A refusal, or a reject with no
  // reason, ends it silently and reports the rejection. Any other reason only clears accepted_.
  if (ack.action() == CALL_ACK_REJECT) {
    accepted_.store(false);
    const bool has_reason = ack.ActionData_case() == quorvale::protobuf::CallAck::kReason;
    if (has_reason && ack.reason() == REJECT_REASON_WRONG_PASSWORD) {
      ReportBlockingOnMain(CONNECT_STATE_PWD_VERIFY_FAIL);
    } else if (!has_reason || ack.reason() == REJECT_REASON_REFUSED) {
      EndCall(END_CALL_SILENT);
      ReportBlockingOnMain(CONNECT_STATE_PEER_REJECT_CONN);
    }
    return;
  }
  if (ack.action() == CALL_ACK_ACCEPT) {
    {
      webrtc::MutexLock lock(&mutex_);
      // Recorded so that a later connect request presents the password the host took (see
      // OnRequestConnect).
      accepted_password_ = sent_password_;
      accepted_.store(true);
    }
    ReportBlockingOnMain(CONNECT_STATE_AUTH_SUCCESS);
  }
}

void CallControl::OnEndCall(std::string_view body) {
  quorvale::protobuf::EndCall end_call;
  if (!end_call.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    RTC_LOG(LS_ERROR) << "OnEndCall"
                      << ", parse EndCall fail, dropped";
    return;
  }
  const uint32_t action = end_call.action();
  // Actions above END_CALL_CANCEL are ignored, with no state change.
  if (action > END_CALL_CANCEL)
    return;
  // Read before the call is torn down: a hang-up or cancel of an accepted call reports PEER_CLOSE,
  // and one of an unaccepted call reports PEER_CANCEL.
  const bool was_accepted = accepted_.load();
  {
    // The channel that carried it may close while the state is reported: that is this
    // end, not a lost connection.
    webrtc::MutexLock lock(&mutex_);
    ending_ = true;
  }
  // A silent end of an accepted call is the other program going away (it quit or logged
  // out): its user must learn of it as of a hang-up. A silent end of a call not accepted
  // answers a refusal, whose dialog is gone already.
  if (action != END_CALL_SILENT)
    ReportBlockingOnMain(was_accepted ? CONNECT_STATE_PEER_CLOSE : CONNECT_STATE_PEER_CANCEL);
  else if (was_accepted)
    ReportBlockingOnMain(CONNECT_STATE_PEER_CLOSE);
  // The window is closed before the link end, which carries no delay.
  CloseVideoWindow();
  link_.End(CallEnd::kRemoteHungUp, 0);
}

void CallControl::CloseVideoWindow() {
  // Closing the window runs its scripts and ends in a clear that joins the channel
  // workers: handed to the main thread instead of waiting here.
  if (rtc::scoped_refptr<CallVideoWindow> window = peer_.TakeVideoWindow())
    peer_.PostToMainQueue([window] { window->Destory(); });
}

void CallControl::OnConnectionLost() {
  bool asked = false;
  {
    // Each way of noticing the loss may report it: the call ends once.
    webrtc::MutexLock lock(&mutex_);
    // Returns when an EndCall went or came or a loss was already handled, so only the first report
    // counts.
    if (ending_)
      return;
    ending_ = true;
    asked = request_caller_.has_value();
  }
  RTC_LOG(LS_INFO) << "OnConnectionLost"
                   << ", remote=" << peer_.remote_id();
  // An accepted call reports a close. Otherwise the controller reports the host offline, and a
  // host reports a cancel only if its user had been asked; an unasked host reports nothing.
  if (accepted_.load())
    ReportBlockingOnMain(CONNECT_STATE_PEER_CLOSE);
  else if (peer_.controlling())
    ReportBlockingOnMain(CONNECT_STATE_PEER_OFFLINE);
  else if (asked)
    ReportBlockingOnMain(CONNECT_STATE_PEER_CANCEL);
  // Runs on every first loss, even when no state was reported.
  CloseVideoWindow();
}

// These read-outs take the lock, so the main thread sees what the worker wrote.
bool CallControl::ending() const {
  webrtc::MutexLock lock(&mutex_);
  return ending_;
}

bool CallControl::asked() const {
  webrtc::MutexLock lock(&mutex_);
  return request_caller_.has_value();
}

int CallControl::wrong_passwords() const {
  webrtc::MutexLock lock(&mutex_);
  return wrong_passwords_;
}
