// The keys and mouse buttons that one call has pressed on this host and not yet let go.
// Every injected event of the call goes through it; when the call ends, Release lets go
// of whatever is still down, so a controller that hangs up, loses its connection or
// quits leaves no key or button pressed here.
#ifndef REMOTE_INPUT_TRACKER_H_
#define REMOTE_INPUT_TRACKER_H_

#include <cstdint>
#include <set>

#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/thread_annotations.h"

namespace quorvale {

class ControlledInput;

class InputTracker {
 public:
  // `input` (may be null: nothing is injected) outlives the tracker.
  explicit InputTracker(ControlledInput* input) : input_(input) {}
  // Releases what is still down.
  ~InputTracker();
  InputTracker(const InputTracker&) = delete;
  InputTracker& operator=(const InputTracker&) = delete;

  // The "mouse-keyboard" worker's input. Button index 0 left, 1 middle, 2 right; the
  // packed key value as ControlledInput takes it.
  void mouse_move(int32_t x, int32_t y);
  void mouse_down(int32_t button);
  void mouse_up(int32_t button);
  void wheel_vertical(int32_t delta);
  void key_down(uint64_t packed);
  void key_up(uint64_t packed);
  void key_press(uint64_t packed);

  // Ups for every key and button still down (keys first, without modifier flags), after
  // which nothing more is injected. Any thread.
  void Release();

  bool IsKeyDown(uint32_t virtual_key_code) const;
  bool IsButtonDown(int32_t button) const;

 private:
  ControlledInput* const input_;
  // Held while injecting, so an event racing Release is either released or dropped.
  mutable webrtc::Mutex mutex_;
  std::set<uint32_t> keys_ RTC_GUARDED_BY(mutex_);
  uint32_t buttons_ RTC_GUARDED_BY(mutex_) = 0;  // bit per button index
  bool released_ RTC_GUARDED_BY(mutex_) = false;
};

}  // namespace quorvale

#endif  // REMOTE_INPUT_TRACKER_H_
