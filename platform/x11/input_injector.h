// Synthetic input, described as macOS events (CoreGraphics event types, buttons, key
// codes and flags), posted into the local window system.
#ifndef PLATFORM_X11_INPUT_INJECTOR_H_
#define PLATFORM_X11_INPUT_INJECTOR_H_

#include <cstdint>
#include <memory>

namespace quorvale {

// CoreGraphics mouse event types.
enum SyntheticMouseType : int32_t {
  kMouseNull = 0,
  kLeftMouseDown = 1,
  kLeftMouseUp = 2,
  kRightMouseDown = 3,
  kRightMouseUp = 4,
  kMouseMoved = 5,
  kLeftMouseDragged = 6,
  kRightMouseDragged = 7,
  kOtherMouseDown = 25,
  kOtherMouseUp = 26,
  kOtherMouseDragged = 27,
};

// CoreGraphics mouse buttons.
enum SyntheticMouseButton : int32_t {
  kButtonLeft = 0,
  kButtonRight = 1,
  kButtonCenter = 2,
};

// CoreGraphics event flags.
inline constexpr uint64_t kFlagAlphaShift = 0x10000;
inline constexpr uint64_t kFlagShift = 0x20000;
inline constexpr uint64_t kFlagControl = 0x40000;
inline constexpr uint64_t kFlagOption = 0x80000;
inline constexpr uint64_t kFlagCommand = 0x100000;

struct SyntheticMouseEvent {
  int32_t type = kMouseNull;
  int32_t button = kButtonLeft;
  int64_t click_state = 1;
  double x = 0;  // global position, top-left origin
  double y = 0;
};

// X11 (XTest) carries less than a macOS event:
// - click_state is dropped: X clients count multiple clicks themselves from timing.
// - Wheel deltas are pixels on macOS; X has only wheel steps (buttons 4 to 7). Every
//   started kWheelPixelsPerStep pixels make one step, at most kMaxWheelSteps per event.
// - Flags cannot be set on an event: each flag whose modifier is not already down is
//   pressed before the key and released after it. Command, which the peer sets for its
//   shortcut modifier, is Control here; Option is Alt. Caps Lock is toggled on for the
//   event and back off. A flag that is absent does not release a held modifier.
class InputInjector {
 public:
  static constexpr int kWheelPixelsPerStep = 120;
  static constexpr int kMaxWheelSteps = 20;

  // X11: XTest on a connection of its own. Meant for the queue that posts the events (the
  // main queue); the connection is locked, so one event never interleaves with another.
  // Null when there is no display or no XTest.
  static std::unique_ptr<InputInjector> Create();
  virtual ~InputInjector() = default;

  virtual void PostMouseEvent(const SyntheticMouseEvent& event) = 0;
  // Vertical (positive: up) and horizontal (positive: left) deltas in pixels.
  virtual void PostScrollWheel(int32_t vertical, int32_t horizontal) = 0;
  // A key by its macOS key code; keys without an X key are dropped.
  virtual void PostKeyEvent(uint16_t mac_key_code, bool down, uint64_t flags) = 0;
};

// Whether a key is down on this computer (XQueryKeymap), by its macOS key code.
class KeyState {
 public:
  // X11: a connection of its own, locked; callable from any thread. Null without display.
  static std::unique_ptr<KeyState> Create();
  virtual ~KeyState() = default;
  virtual bool IsKeyDown(uint16_t mac_key_code) = 0;
};

}  // namespace quorvale

#endif  // PLATFORM_X11_INPUT_INJECTOR_H_
