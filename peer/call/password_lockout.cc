/*
 * Counts wrong passwords in a row under one mutex and starts a timed lockout once a row completes.
 */
#include "peer/call/password_lockout.h"

#include "rtc_base/time_utils.h"

bool PasswordLockout::LockedOut() const {
  webrtc::MutexLock lock(&mutex_);
  return locked_until_ms_ != 0 && rtc::TimeMillis() < locked_until_ms_;
}

bool PasswordLockout::CountWrongPassword() {
  webrtc::MutexLock lock(&mutex_);
  // Pre-increment: the fifth wrong password makes the count 5, resets the row and starts the
  // lockout.
  if (++wrong_in_row_ < kMaxWrongPasswords)
    return false;
  wrong_in_row_ = 0;
  locked_until_ms_ = rtc::TimeMillis() + kWrongPasswordLockoutMs;
  return true;
}

void PasswordLockout::OnAccepted() {
  webrtc::MutexLock lock(&mutex_);
  wrong_in_row_ = 0;
}
