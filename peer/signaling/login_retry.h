// Logging in again after the server refused the own id, which it does while a stale
// socket still holds it (a network drop it has not noticed yet): the installation must not
// stay logged out for good.
#ifndef PEER_SIGNALING_LOGIN_RETRY_H_
#define PEER_SIGNALING_LOGIN_RETRY_H_

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "absl/functional/any_invocable.h"
#include "api/scoped_refptr.h"
#include "api/task_queue/pending_task_safety_flag.h"
#include "rtc_base/thread.h"

// The wait before each retry: the first one, doubled after every retry up to the ceiling.
class LoginBackoff {
 public:
  using Duration = std::chrono::milliseconds;
  static constexpr Duration kFirst{1000};
  static constexpr Duration kCeiling{30000};

  explicit LoginBackoff(Duration first = kFirst, Duration ceiling = kCeiling)
      : first_(first), ceiling_(ceiling), next_(first) {}

  // The wait before the next retry; the one after it doubles.
  Duration Next();
  // After a login that went through: the next refusal waits the first wait again.
  void Reset() { next_ = first_; }

 private:
  const Duration first_;
  const Duration ceiling_;
  Duration next_;
};

// Schedules the retries on a thread of its own ("login_retry"): one pending at a time.
class LoginRetry {
 public:
  // `login` sends the login again, on the retry thread; it must not wait for the caller of
  // OnRefused.
  explicit LoginRetry(std::function<void()> login, LoginBackoff backoff = LoginBackoff());
  LoginRetry(const LoginRetry&) = delete;
  LoginRetry& operator=(const LoginRetry&) = delete;
  // Stops first: no login runs once it returns.
  ~LoginRetry();

  // Any thread. The server refused the own id: a login follows after the next wait, unless
  // one is pending already.
  void OnRefused();
  // Any thread. The own id is logged in: a pending retry is dropped, the waits start over.
  void OnAccepted();
  // Any thread but the retry thread. Drops what is pending; later calls do nothing.
  void Stop();

 private:
  void Post(absl::AnyInvocable<void() &&> task);

  const std::function<void()> login_;
  std::mutex mutex_;
  std::unique_ptr<rtc::Thread> thread_;  // guarded by mutex_; null once stopped
  const rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> safety_ =
      webrtc::PendingTaskSafetyFlag::CreateDetached();
  // The retry thread only.
  LoginBackoff backoff_;
  bool pending_ = false;
  uint64_t round_ = 0;  // a retry scheduled before the last acceptance is dropped
};

#endif  // PEER_SIGNALING_LOGIN_RETRY_H_
