/*
 * Schedules the logins that follow a refusal on a thread of its own. The mutex guards only the
 * thread pointer. Backoff, pending flag and round are only touched by tasks that run on that
 * thread, so they need no lock. OnRefused arms one delayed login, OnAccepted makes any armed one
 * stale, and Stop kills the safety flag so nothing queued runs afterwards.
 */
#include "peer/signaling/login_retry.h"

#include <algorithm>
#include <utility>

#include "api/units/time_delta.h"
#include "rtc_base/logging.h"

// Returns the current wait and doubles the stored one up to the ceiling. With the defaults the
// waits are 1000, 2000, 4000, 8000, 16000, then 30000 (32000 clamped), then 30000 again.
LoginBackoff::Duration LoginBackoff::Next() {
  const Duration wait = next_;
  next_ = std::min(next_ * 2, ceiling_);
  return wait;
}

LoginRetry::LoginRetry(std::function<void()> login, LoginBackoff backoff)
    : login_(std::move(login)), thread_(rtc::Thread::Create()), backoff_(backoff) {
  thread_->SetName("login_retry", nullptr);
  thread_->Start();
}

LoginRetry::~LoginRetry() {
  Stop();
}

void LoginRetry::Post(absl::AnyInvocable<void() &&> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A null thread means Stop has run, so the task is dropped; SafeTask also skips it once the flag
  // is dead.
  if (thread_)
    thread_->PostTask(webrtc::SafeTask(safety_, std::move(task)));
}

void LoginRetry::OnRefused() {
  Post([this] {
    // A refusal while a retry is armed adds nothing, so the backoff advances once per retry, not
    // once per refusal.
    if (pending_)
      return;
    pending_ = true;
    const LoginBackoff::Duration wait = backoff_.Next();
    RTC_LOG(LS_WARNING) << "login refused, retry in " << wait.count() << " ms";
    rtc::Thread::Current()->PostDelayedTask(webrtc::SafeTask(safety_,
                                                             [this, round = round_] {
                                                               // An acceptance after this was armed bumped round_,
                                                               // so the stale retry returns without logging in.
                                                               if (round != round_)
                                                                 return;
                                                               // Cleared before the login, so a refusal answering
                                                               // it arms the next, longer wait.
                                                               pending_ = false;
                                                               login_();
                                                             }),
                                            webrtc::TimeDelta::Millis(wait.count()));
  });
}

void LoginRetry::OnAccepted() {
  Post([this] {
    ++round_;
    pending_ = false;
    backoff_.Reset();
  });
}

void LoginRetry::Stop() {
  std::unique_ptr<rtc::Thread> thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken out under the lock so any later Post sees null; the blocking call and stop run
    // unlocked.
    thread = std::move(thread_);
  }
  if (!thread)
    return;
  // Set not alive on the thread that checks it; then nothing queued runs any more.
  thread->BlockingCall([this] { safety_->SetNotAlive(); });
  thread->Stop();
}
