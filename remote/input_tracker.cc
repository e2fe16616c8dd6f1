/*
 * Wraps a ControlledInput and mirrors each key and button it forwards in a set and a bit mask, so
 * Release can send the matching ups. One mutex covers that state, the released flag and the
 * forwarding call itself. Once Release has run, every later event is dropped, so no down can slip
 * in after the ups.
 */
#include "remote/input_tracker.h"

#include "remote/controlled_input.h"
#include "rtc_base/logging.h"

namespace quorvale {
namespace {

// Only button indexes 0 to 2 are tracked; other indexes are still forwarded but are never
// released.
constexpr int32_t kButtonCount = 3;

// Keys are tracked by the low 32 bits only, so the same code with different high bits counts as
// one key.
uint32_t KeyCode(uint64_t packed) {
  return static_cast<uint32_t>(packed & 0xffffffffu);
}

bool IsButton(int32_t button) {
  return button >= 0 && button < kButtonCount;
}

}  // namespace

InputTracker::~InputTracker() {
  Release();
}

void InputTracker::mouse_move(int32_t x, int32_t y) {
  webrtc::MutexLock lock(&mutex_);
  if (!released_ && input_)
    input_->mouse_move(x, y);
}

void InputTracker::mouse_down(int32_t button) {
  webrtc::MutexLock lock(&mutex_);
  if (released_ || !input_)
    return;
  if (IsButton(button))
    buttons_ |= 1u << button;
  input_->mouse_down(button);
}

void InputTracker::mouse_up(int32_t button) {
  webrtc::MutexLock lock(&mutex_);
  if (released_ || !input_)
    return;
  if (IsButton(button))
    buttons_ &= ~(1u << button);
  input_->mouse_up(button);
}

void InputTracker::wheel_vertical(int32_t delta) {
  webrtc::MutexLock lock(&mutex_);
  if (!released_ && input_)
    input_->wheel_vertical(delta);
}

void InputTracker::key_down(uint64_t packed) {
  webrtc::MutexLock lock(&mutex_);
  if (released_ || !input_)
    return;
  // As a set, a repeated down of the same code is stored once, and a single up clears it.
  keys_.insert(KeyCode(packed));
  input_->key_down(packed);
}

void InputTracker::key_up(uint64_t packed) {
  webrtc::MutexLock lock(&mutex_);
  if (released_ || !input_)
    return;
  keys_.erase(KeyCode(packed));
  input_->key_up(packed);
}

void InputTracker::key_press(uint64_t packed) {
  webrtc::MutexLock lock(&mutex_);
  if (released_ || !input_)
    return;
  // A press ends up; a key held before stays held by its own down.
  input_->key_press(packed);
}

void InputTracker::Release() {
  webrtc::MutexLock lock(&mutex_);
  if (released_)
    return;
  released_ = true;
  // Even when nothing is held, released_ stays set, so later events are dropped.
  if (!input_ || (keys_.empty() && buttons_ == 0))
    return;
  // Which keys stays out of the log, as everywhere on the host.
  RTC_LOG(LS_INFO) << "InputTracker::Release"
                   << ", keys=" << keys_.size() << ", buttons=" << buttons_;
  // Ups are sent with the stored low 32 bits only, so they carry no high-half bits.
  for (uint32_t code : keys_)
    input_->key_up(code);
  keys_.clear();
  // Example: buttons_ of 0b101 sends ups for buttons 0 and 2.
  for (int32_t button = 0; button < kButtonCount; ++button) {
    if (buttons_ & (1u << button))
      input_->mouse_up(button);
  }
  buttons_ = 0;
}

bool InputTracker::IsKeyDown(uint32_t virtual_key_code) const {
  webrtc::MutexLock lock(&mutex_);
  return keys_.count(virtual_key_code) != 0;
}

bool InputTracker::IsButtonDown(int32_t button) const {
  webrtc::MutexLock lock(&mutex_);
  return IsButton(button) && (buttons_ & (1u << button)) != 0;
}

}  // namespace quorvale
