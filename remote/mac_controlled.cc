/*
 * Turns the host's abstract input calls into synthetic mouse, scroll and key events. Each event
 * goes, as a closure, to the Platform's submit_to_main callback, which runs it on the main queue.
 * Key codes come from a fixed table indexed by VirtualKeyCode, and event flags come from the high
 * 32 bits of the packed key value. Pointer position, held buttons and the click count sit under
 * one mutex and are updated together with each submission, so events from two threads keep a
 * matching order and state. Absent Platform parts turn the events that need them into no-ops.
 */
#include "remote/mac_controlled.h"

#include <algorithm>
#include <climits>

#include "platform/x11/cursor_visibility.h"
#include "platform/x11/input_injector.h"
#include "platform/x11/pointer_state.h"
#include "remote/virtual_key_code.h"
#include "rtc_base/logging.h"

namespace quorvale {
namespace {

// VirtualKeyCode -> macOS key code; -1: dropped. Rows beyond the macOS table of record:
// the keys the controller sends under names that table drops (VK_SUBTRACT, VK_DECIMAL,
// VK_PRIOR, VK_NEXT, VK_INSERT for fn, VK_SEPARATOR for keypad equals, VK_SHORTCUT for
// Command, VK_NUM_LOCK for keypad Clear), and the left-hand twins of VK_SUPER, VK_HYPER
// and VK_META, which act as their generic key.
// clang-format off
constexpr int16_t kMacKeyCodes[kVirtualKeyCodeCount] = {
    0,   11,  8,   2,   14,  3,   5,   4,   34,  38,  40,  37,  46,  45,  31,  35,   // A-P
    12,  15,  1,   17,  32,  9,   13,  7,   16,  6,                                 // Q-Z
    29,  18,  19,  20,  21,  23,  22,  26,  28,  25,                                // 0-9
    50,  50,  18,  19,  20,  21,  23,  22,  26,  28,  25,  29,                      // 36-47
    27,  27,  24,  24,  33,  30,  33,  30,  42,  42,  41,  41,  39,  39,  43,  43,  // 48-63
    47,  47,  44,  44,  75,  67,  69,  78,  65,                                     // 64-72
    122, 120, 99,  118, 96,  97,  98,  100, 101, 109, 103, 111,                     // F1-F12
    36,  -1,  51,  48,  71,  36,  55,  55,  55,  56,  56,  60,  59,  59,  62,       // 85-99
    58,  58,  61,  58,  58,  61,  -1,  57,  -1,  -1,  -1,  -1,  -1,  -1,  53,  -1,  // 100-115
    49,  116, 121, 119, 115, 123, 126, 124, 125, -1,  -1,  -1,  -1,  63,  117, 114, // 116-131
    -1,  81,  82,  83,  84,  85,  86,  87,  88,  89,  91,  92,  74,                 // 132-144
    55,  58,  121, 116, -1,  71,  -1,  -1,  -1,  55,  -1,  58,  58,  61,  58,  58,  // 145-160
    61,  58,  58,  61,  -1,  -1,                                                    // 161-166
};
// clang-format on

// macOS button numbering of a button index (0 left, 1 middle, 2 right).
constexpr int32_t kCgButton[3] = {kButtonLeft, kButtonCenter, kButtonRight};
// The three tables are indexed by button index 0 to 2; the middle button uses the "other" mouse
// event types.
constexpr int32_t kDownType[3] = {kLeftMouseDown, kOtherMouseDown, kRightMouseDown};
constexpr int32_t kUpType[3] = {kLeftMouseUp, kOtherMouseUp, kRightMouseUp};
constexpr uint32_t kPressedBit[3] = {kPressedLeft, kPressedMiddle, kPressedRight};

// Guards every index into the three-entry tables above.
bool IsButton(int32_t button) {
  return button >= 0 && button <= 2;
}

}  // namespace

std::optional<uint16_t> MacControlled::MacKeyCode(int64_t virtual_key_code) {
  // Negative or out-of-range codes are dropped rather than read past the table.
  if (virtual_key_code < 0 || virtual_key_code >= kVirtualKeyCodeCount)
    return std::nullopt;
  const int16_t mac = kMacKeyCodes[virtual_key_code];
  if (mac < 0)
    return std::nullopt;
  return static_cast<uint16_t>(mac);
}

uint64_t MacControlled::EventFlags(uint32_t state) {
  uint64_t flags = 0;
  // Example: state 0x12 sets 0x10, which gives Command, and 0x02 alone, which gives Shift, so the
  // flags are Command|Shift.
  if (state & (0x01 | 0x10))
    flags |= kFlagCommand;
  if (state & 0x04)
    flags |= kFlagOption;
  // Shift and caps lock set together cancel: neither Shift nor AlphaShift is sent.
  const bool shift = state & 0x02, caps = state & 0x08;
  if (shift && !caps)
    flags |= kFlagShift;
  if (caps && !shift)
    flags |= kFlagAlphaShift;
  return flags;
}

MacControlled::MacControlled(Platform platform) : platform_(std::move(platform)) {}

MacControlled::~MacControlled() = default;

int32_t MacControlled::init() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pressed_ = false;
    pressed_buttons_ = 0;
    last_press_ms_ = 0;
    // Events sent before any down carry a click state of 1.
    clicks_ = 1;
  }
  // An untrusted process is only logged: init still returns 0.
  if (platform_.accessibility_trusted && !platform_.accessibility_trusted()) {
    RTC_LOG(LS_ERROR) << "init"
                      << ", assistive devices does not trust this process, allow it in "
                         "system settings.";
  }
  return 0;
}

void MacControlled::uninit() {
  disable();
}

void MacControlled::Clamp(int32_t* x, int32_t* y) const {
  // Without a display list the position passes through unclamped.
  if (!platform_.displays)
    return;
  const DisplayDevice::DisplayList displays = platform_.displays();
  int64_t best_distance = -1;
  int64_t best_x = *x, best_y = *y;
  for (const auto& d : displays) {
    // A display with no width or height cannot hold a point and is skipped.
    if (d->width == 0 || d->height == 0)
      continue;
    // The edges are the inclusive last pixel; 64-bit arithmetic keeps x plus width from
    // overflowing.
    const int64_t right = int64_t{d->x} + d->width - 1;
    const int64_t bottom = int64_t{d->y} + d->height - 1;
    const int64_t cx = std::clamp<int64_t>(*x, d->x, right);
    const int64_t cy = std::clamp<int64_t>(*y, d->y, bottom);
    // Squared distance to the clamped point. Example: (-5, 10) against a 100x100 display at (0,0)
    // clamps to (0,10), distance 25.
    const int64_t distance = (cx - *x) * (cx - *x) + (cy - *y) * (cy - *y);
    // Strict less-than: between equally near displays, the earlier one in the list wins.
    if (best_distance < 0 || distance < best_distance) {
      best_distance = distance;
      best_x = cx;
      best_y = cy;
    }
    // A point inside a display cannot get nearer, so the search stops.
    if (distance == 0)
      break;
  }
  *x = static_cast<int32_t>(best_x);
  *y = static_cast<int32_t>(best_y);
}

void MacControlled::PostMouseLocked(int32_t type, int32_t button) {
  if (!platform_.submit_to_main || !platform_.injector)
    return;
  SyntheticMouseEvent event;
  event.type = type;
  event.button = button;
  // The current click count goes into every mouse event, moves and ups included, so an up carries
  // its down's count.
  event.click_state = clicks_;
  event.x = x_;
  event.y = y_;
  // The event is captured by value, so later field changes never alter an event already submitted.
  platform_.submit_to_main(
      [injector = platform_.injector, event] { injector->PostMouseEvent(event); });
}

void MacControlled::MoveLocked(int32_t x, int32_t y) {
  int32_t type = kMouseMoved;
  // Left wins over right when both are held; the middle button alone gives a plain move.
  if (pressed_buttons_ & kPressedLeft)
    type = kLeftMouseDragged;
  else if (pressed_buttons_ & kPressedRight)
    type = kRightMouseDragged;
  x_ = x;
  y_ = y;
  // button_ is the last button pressed or released; an out-of-range value falls back to left.
  PostMouseLocked(type, button_ >= 0 && button_ <= 2 ? kCgButton[button_] : kButtonLeft);
}

void MacControlled::mouse_move(int32_t x, int32_t y) {
  // Clamping runs before the lock, since it reads only the Platform and none of the guarded
  // fields.
  Clamp(&x, &y);
  std::lock_guard<std::mutex> lock(mutex_);
  MoveLocked(x, y);
}

void MacControlled::mouse_move_relative(int32_t dx, int32_t dy) {
  if (!platform_.pointer || !platform_.displays)
    return;
  const DisplayDevice::DisplayList displays = platform_.displays();
  if (displays.empty())
    return;
  const std::optional<PointerLocation> pointer = platform_.pointer->Location();
  if (!pointer)
    return;
  // dy counts upwards, as on macOS.
  const int64_t nx = int64_t{pointer->x} + dx;
  const int64_t ny = int64_t{pointer->y} - dy;
  const DisplayDevice::Display& first = *displays.front();
  // Only the main display: a pointer elsewhere is left alone.
  if (nx < first.x || nx > int64_t{first.x} + first.width || ny < first.y ||
      ny > int64_t{first.y} + first.height) {
    return;
  }
  // Going through mouse_move clamps the point and applies the drag type of any held button.
  mouse_move(static_cast<int32_t>(nx), static_cast<int32_t>(ny));
}

void MacControlled::mouse_down(int32_t button) {
  if (!IsButton(button)) {
    RTC_LOG(LS_WARNING) << "mouse_down"
                        << ", dropped button=" << button;
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  pressed_ = true;
  button_ = button;
  pressed_buttons_ |= kPressedBit[button];
  // Without a pointer state, the default double-click interval is used.
  const int64_t interval = platform_.pointer ? platform_.pointer->DoubleClickIntervalMs()
                                             : PointerState::kDefaultDoubleClickMs;
  const int64_t now = platform_.now_ms ? platform_.now_ms() : 0;
  // Example: with a 500 ms interval, a down 300 ms after the last raises clicks from 1 to 2; one
  // 600 ms later resets it to 1.
  if (interval >= now - last_press_ms_) {
    // The count saturates rather than overflowing during endless rapid clicking.
    if (clicks_ < INT32_MAX)
      ++clicks_;
  } else {
    clicks_ = 1;
  }
  last_press_ms_ = now;
  PostMouseLocked(kDownType[button], kCgButton[button]);
}

void MacControlled::mouse_up(int32_t button) {
  if (!IsButton(button)) {
    RTC_LOG(LS_WARNING) << "mouse_up"
                        << ", dropped button=" << button;
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // pressed_ is cleared by any up, even while pressed_buttons_ still shows another button down.
  pressed_ = false;
  button_ = button;
  pressed_buttons_ &= ~kPressedBit[button];
  PostMouseLocked(kUpType[button], kCgButton[button]);
}

void MacControlled::wheel_horizontal(int32_t delta) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Scrolling takes the lock too, so its submission stays in order with mouse events from the
  // other thread.
  if (platform_.submit_to_main && platform_.injector) {
    platform_.submit_to_main(
        [injector = platform_.injector, delta] { injector->PostScrollWheel(0, delta); });
  }
}

void MacControlled::wheel_vertical(int32_t delta) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (platform_.submit_to_main && platform_.injector) {
    platform_.submit_to_main(
        [injector = platform_.injector, delta] { injector->PostScrollWheel(delta, 0); });
  }
}

void MacControlled::reset_cursor() {
  // X11 sets no cursor of its own for a background program: re-posting the pointer where
  // it stands is what makes the windows under it define the cursor again.
  mouse_move_relative(0, 0);
}

void MacControlled::PostKey(uint64_t packed, bool down, bool up) {
  // The low 32 bits are the VirtualKeyCode and the high 32 bits the keyboard_state bits passed to
  // EventFlags.
  const int32_t code = static_cast<int32_t>(packed & 0xffffffffu);
  const std::optional<uint16_t> mac = MacKeyCode(code);
  if (!mac) {
    RTC_LOG(LS_VERBOSE) << "PostKey"
                        << ", dropped code=" << code;
    return;
  }
  const uint64_t flags = EventFlags(static_cast<uint32_t>(packed >> 32));
  // The lock orders this submission against mouse submissions made on the other thread.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!platform_.submit_to_main || !platform_.injector)
    return;
  // key_press posts its down and up in one block, so nothing submitted by another call can fall
  // between them.
  platform_.submit_to_main([injector = platform_.injector, key = *mac, flags, down, up] {
    if (down)
      injector->PostKeyEvent(key, true, flags);
    if (up)
      injector->PostKeyEvent(key, false, flags);
  });
}

void MacControlled::key_down(uint64_t packed) {
  PostKey(packed, true, false);
}

void MacControlled::key_up(uint64_t packed) {
  PostKey(packed, false, true);
}

void MacControlled::key_press(uint64_t packed) {
  PostKey(packed, true, true);
}

// Answers from the platform's key state, not from what this injector has sent.
bool MacControlled::key_state(uint64_t code) {
  const std::optional<uint16_t> mac = MacKeyCode(static_cast<int32_t>(code & 0xffffffffu));
  if (!mac || !platform_.key_state)
    return false;
  return platform_.key_state->IsKeyDown(*mac);
}

void MacControlled::ShowCursor(bool show) {
  if (platform_.cursor)
    platform_.cursor->Show(show);
}

void MacControlled::enable() {
  // X11 offers no tap that swallows the local user's input; nothing is installed.
}

void MacControlled::disable() {}

void MacControlled::resume_local_input() {
  ShowCursor(true);
}

// Suspending local input here only hides the cursor.
void MacControlled::suspend_local_input() {
  ShowCursor(false);
}

int32_t MacControlled::x() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return x_;
}

int32_t MacControlled::y() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return y_;
}

int32_t MacControlled::clicks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clicks_;
}

uint32_t MacControlled::pressed_buttons() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pressed_buttons_;
}

}  // namespace quorvale
