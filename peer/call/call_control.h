// The call-control handshake on "custom-message": connection request, password, the
// host's acceptance or rejection, and the end of a call, reported as connection states.
#ifndef PEER_CALL_CALL_CONTROL_H_
#define PEER_CALL_CALL_CONTROL_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "peer/call/call_link.h"
#include "peer/call/call_peer.h"
#include "peer/call/password_lockout.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/thread_annotations.h"

class DeviceInfoExchange;

// CallAck.action and CallAck.reason.
enum CallAckAction : uint32_t {
  CALL_ACK_ACCEPT = 0,
  CALL_ACK_REJECT = 1,
};
enum RejectReason : uint32_t {
  REJECT_REASON_REFUSED = 0,
  REJECT_REASON_WRONG_PASSWORD = 1,
};

// EndCall.action.
enum EndCallAction : uint32_t {
  END_CALL_SILENT = 0,
  END_CALL_HANGUP = 1,
  END_CALL_CANCEL = 2,
};

// One call may present kMaxWrongPasswords wrong passwords; the last of them ends the call.
// How long a hang-up leaves the channel open for its EndCall before the peer is cleared.
inline constexpr int kHangUpClearDelayMs = 300;

// One call's handshake state: made with the call, so nothing of an earlier call is seen.
class CallControl {
 public:
  // `lockout` (the peer's, kept across calls) outlives the call.
  CallControl(CallPeer& peer,
              CallLink& link,
              DeviceInfoExchange& device_info,
              PasswordLockout& lockout)
      : peer_(peer), link_(link), device_info_(device_info), lockout_(lockout) {}

  // The call is accepted: on the host by its own AcceptConnect, on the controller by the
  // host's CallAck. Any thread.
  bool accepted() const { return accepted_.load(); }

  // Senders; 0 when the message was sent, -1 otherwise.
  int RequestConnect();
  int Call(const std::string& password);
  // Host only, and only in answer to the request of this call: not exiting, a 1503
  // arrived on it and its caller is the peer's remote id and, when `caller` is given, that
  // caller (a dialog answers the caller it shows, never whoever calls by then).
  // Otherwise -1 and the call stays unaccepted.
  int AcceptConnect(uint32_t authorify, const std::string& caller = std::string());
  int RejectConnect(uint32_t reason, const std::string& caller = std::string());
  int EndCall(uint32_t action);
  // EndCall, then the call ended once the EndCall has had time to go out.
  int HangUp(uint32_t action, int delay_ms = kHangUpClearDelayMs);

  // Handlers of the "custom-message" worker, with the body after the type code.
  void OnGetDeviceInfo();                        // 1501
  void OnRequestConnect(std::string_view body);  // 1503
  void OnCall(std::string_view body);            // 1504
  void OnCallAck(std::string_view body);         // 1505
  void OnEndCall(std::string_view body);         // 1506
  // The call ended without an EndCall (its connection or channels went, or the remote is
  // gone; its session ends it): reported as the state its user is waiting in calls for (7
  // accepted, 8 a request the host's user was asked, 5 a host that went before it answered),
  // and the video window closed. Nothing when an EndCall went or came.
  void OnConnectionLost();
  // An EndCall of this call was sent or received, or the call was lost.
  bool ending() const;
  // Host: the caller of this call has asked to be let in.
  bool asked() const;

  // Wrong passwords presented in the current call (host).
  int wrong_passwords() const;

 private:
  // The owner's script call waits for the main queue.
  void ReportBlockingOnMain(int state);
  void CloseVideoWindow();
  // Whether an acceptance or rejection answers the request of this call (of `caller`, when
  // one is named).
  bool AnswersCurrentRequest(const std::string& caller) const RTC_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void SetAccepted(bool accepted);

  CallPeer& peer_;
  CallLink& link_;
  DeviceInfoExchange& device_info_;
  PasswordLockout& lockout_;
  // Written on the main thread and the "custom-message" worker, read everywhere.
  std::atomic<bool> accepted_{false};

  // The main thread (the script's answers and calls) and the "custom-message" worker.
  mutable webrtc::Mutex mutex_;
  // Host: the caller that the last 1503 of this call raised state 1 or 11 for.
  std::optional<std::string> request_caller_ RTC_GUARDED_BY(mutex_);
  int wrong_passwords_ RTC_GUARDED_BY(mutex_) = 0;
  // Host: too many wrong passwords; nothing of this call is answered any more.
  bool refused_ RTC_GUARDED_BY(mutex_) = false;
  // An EndCall of this call went or came: the connection closing after it is no loss.
  bool ending_ RTC_GUARDED_BY(mutex_) = false;
  // Controller: the password of the last Call sent, and the one the host accepted.
  std::string sent_password_ RTC_GUARDED_BY(mutex_);
  std::optional<std::string> accepted_password_ RTC_GUARDED_BY(mutex_);
};

#endif  // PEER_CALL_CALL_CONTROL_H_
