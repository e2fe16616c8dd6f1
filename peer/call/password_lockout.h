// The host's count of wrong passwords in a row and the lockout it starts. It outlives the
// calls: the peer keeps one and hands it to each call, so a caller cannot go on guessing
// by calling again.
#ifndef PEER_CALL_PASSWORD_LOCKOUT_H_
#define PEER_CALL_PASSWORD_LOCKOUT_H_

#include <cstdint>

#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/thread_annotations.h"

// After that many wrong passwords in a row, over any number of calls, the host checks no
// password for this long.
inline constexpr int kMaxWrongPasswords = 5;
inline constexpr int64_t kWrongPasswordLockoutMs = 60 * 1000;

// Any thread.
class PasswordLockout {
 public:
  // Whether no password is checked now.
  bool LockedOut() const;
  // A wrong password: true when it completes a row, which starts the lockout.
  bool CountWrongPassword();
  // An accepted call starts the row afresh.
  void OnAccepted();

 private:
  mutable webrtc::Mutex mutex_;
  int wrong_in_row_ RTC_GUARDED_BY(mutex_) = 0;
  // rtc::TimeMillis at which the lockout ends; 0 when none was started.
  int64_t locked_until_ms_ RTC_GUARDED_BY(mutex_) = 0;
};

#endif  // PEER_CALL_PASSWORD_LOCKOUT_H_
