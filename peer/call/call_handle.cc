/*
 * Implements the call link for one live session. Sends go straight to the shared channel set on
 * the calling thread. Every other operation becomes a task that runs on the session's thread
 * against the session, and it is dropped once the session's alive flag is cleared. Nothing here
 * waits for a task to run.
 */
#include "peer/call/call_handle.h"

#include <utility>

#include "peer/call/call_session.h"
#include "rtc_base/logging.h"

CallHandle::CallHandle(const CallPeer& peer,
                       std::shared_ptr<ChannelSet> channels,
                       rtc::Thread* thread,
                       rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> alive,
                       CallSession* session)
    : peer_(peer),
      channels_(std::move(channels)),
      thread_(thread),
      alive_(std::move(alive)),
      session_(session) {}

// While the peer is exiting, this fails without sending; otherwise it returns the channel set's
// result.
bool CallHandle::SendData(const std::string& label, const std::string& message) {
  // Thread-safe: the set finds no channel once the call is torn down.
  return !peer_.exiting() && channels_->Send(label, message);
}

// The session pointer is only dereferenced inside the task, which is posted with no delay and
// guarded by alive_, so a handle that outlives its session reaches nothing.
void CallHandle::Post(absl::AnyInvocable<void(CallSession&) &&> task) const {
  PostWhileAlive(
      thread_, alive_,
      [session = session_, task = std::move(task)]() mutable { std::move(task)(*session); }, 0);
}

void CallHandle::SetCaptureShowRemoteCursor(bool show) {
  RTC_LOG(LS_VERBOSE) << "SetCaptureShowRemoteCursor"
                      << ", show=" << show;
  Post([show](CallSession& session) { session.SetShowRemoteCursor(show); });
}

void CallHandle::SetCaptureActiveScreen(int32_t index) {
  RTC_LOG(LS_VERBOSE) << "SetCaptureActiveScreen"
                      << ", index=" << index;
  Post([index](CallSession& session) { session.SetActiveScreen(index); });
}

void CallHandle::SetCallAccepted(bool accepted) {
  Post([accepted](CallSession& session) { session.SetAccepted(accepted); });
}

void CallHandle::OnCallRequested() {
  Post([](CallSession& session) { session.PrepareEncoder(); });
}

void CallHandle::ApplyBitrate(const webrtc::BitrateSettings& settings) {
  // Never waited for: the session's thread stops the channel workers.
  Post([settings](CallSession& session) { session.ApplyBitrate(settings); });
}

// The delay is handed to the session, where the first end of the call holds.
void CallHandle::End(CallEnd reason, int delay_ms) {
  Post([reason, delay_ms](CallSession& session) { session.End(reason, delay_ms); });
}
