// The link a call's session hands to its protocol: sends go straight to the call's
// channels; the rest is posted to the session's thread and runs only while the session
// stands (its alive flag), so a unit that outlives the session finds it gone.
#ifndef PEER_CALL_CALL_HANDLE_H_
#define PEER_CALL_CALL_HANDLE_H_

#include <memory>
#include <string>

#include "absl/functional/any_invocable.h"
#include "api/scoped_refptr.h"
#include "api/task_queue/pending_task_safety_flag.h"
#include "peer/call/call_link.h"
#include "peer/call/call_peer.h"
#include "peer/call/channel_set.h"
#include "rtc_base/thread.h"

class CallSession;

class CallHandle : public CallLink {
 public:
  // `peer` outlives the handle; `session` is reached only on `thread` while `alive` stands.
  CallHandle(const CallPeer& peer,
             std::shared_ptr<ChannelSet> channels,
             rtc::Thread* thread,
             rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> alive,
             CallSession* session);

  bool SendData(const std::string& label, const std::string& message) override;
  void SetCaptureShowRemoteCursor(bool show) override;
  void SetCaptureActiveScreen(int32_t index) override;
  void SetCallAccepted(bool accepted) override;
  void OnCallRequested() override;
  void ApplyBitrate(const webrtc::BitrateSettings& settings) override;
  void End(CallEnd reason, int delay_ms) override;

 private:
  void Post(absl::AnyInvocable<void(CallSession&) &&> task) const;

  const CallPeer& peer_;
  const std::shared_ptr<ChannelSet> channels_;
  rtc::Thread* const thread_;
  const rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> alive_;
  CallSession* const session_;
};

#endif  // PEER_CALL_CALL_HANDLE_H_
