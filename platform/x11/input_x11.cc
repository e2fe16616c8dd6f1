#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <vector>

#include "platform/x11/input_injector.h"
#include "platform/x11/mac_keycodes.h"
#include "platform/x11/x_connection.h"
#include "rtc_base/logging.h"

namespace quorvale {
namespace {

// X keycodes (evdev) of the modifiers that flags are emulated with.
constexpr uint8_t kShiftL = 50, kShiftR = 62;
constexpr uint8_t kControlL = 37, kControlR = 105;
constexpr uint8_t kAltL = 64, kAltR = 108;
constexpr uint8_t kCapsLock = 66;

struct FlagKeys {
  uint64_t flags;  // any of these
  uint8_t press;
  uint8_t left, right;
};
constexpr FlagKeys kFlagKeys[] = {
    {kFlagCommand | kFlagControl, kControlL, kControlL, kControlR},
    {kFlagOption, kAltL, kAltL, kAltR},
    {kFlagShift, kShiftL, kShiftL, kShiftR},
};

bool IsDown(const char keys[32], uint8_t keycode) {
  return keys[keycode / 8] & (1 << (keycode % 8));
}

class XTestInjector : public InputInjector {
 public:
  explicit XTestInjector(std::unique_ptr<XConnection> connection)
      : connection_(std::move(connection)) {}

  void PostMouseEvent(const SyntheticMouseEvent& event) override {
    int button = 0;
    bool press = false;
    switch (event.type) {
      case kLeftMouseDown:
      case kRightMouseDown:
      case kOtherMouseDown:
        press = true;
        [[fallthrough]];
      case kLeftMouseUp:
      case kRightMouseUp:
      case kOtherMouseUp:
        button = event.button == kButtonRight ? 3 : event.button == kButtonCenter ? 2 : 1;
        break;
      case kMouseMoved:
      case kLeftMouseDragged:
      case kRightMouseDragged:
      case kOtherMouseDragged:
        break;
      default:
        return;  // no event kind
    }
    auto lock = connection_->lock();
    if (!connection_->alive())
      return;
    Display* display = connection_->display();
    // A macOS mouse event always carries its position: move there first.
    XTestFakeMotionEvent(display, DefaultScreen(display), static_cast<int>(event.x),
                         static_cast<int>(event.y), CurrentTime);
    if (button)
      XTestFakeButtonEvent(display, button, press, CurrentTime);
    XFlush(display);
  }

  void PostScrollWheel(int32_t vertical, int32_t horizontal) override {
    auto lock = connection_->lock();
    if (!connection_->alive())
      return;
    Display* display = connection_->display();
    Steps(display, vertical, 4, 5);
    Steps(display, horizontal, 6, 7);
    XFlush(display);
  }

  void PostKeyEvent(uint16_t mac_key_code, bool down, uint64_t flags) override {
    const uint8_t keycode = MacToXKeycode(mac_key_code);
    if (!keycode) {
      RTC_LOG(LS_VERBOSE) << "PostKeyEvent"
                          << ", no X key for " << mac_key_code;
      return;
    }
    auto lock = connection_->lock();
    if (!connection_->alive())
      return;
    Display* display = connection_->display();
    std::vector<uint8_t> held;
    bool toggle_caps = false;
    if (flags) {
      char keys[32] = {0};
      XQueryKeymap(display, keys);
      for (const FlagKeys& f : kFlagKeys) {
        if (!(flags & f.flags) || keycode == f.left || keycode == f.right || IsDown(keys, f.left) ||
            IsDown(keys, f.right)) {
          continue;
        }
        held.push_back(f.press);
      }
      if ((flags & kFlagAlphaShift) && keycode != kCapsLock) {
        XkbStateRec state;
        toggle_caps = XkbGetState(display, XkbUseCoreKbd, &state) == Success &&
                      !(state.locked_mods & LockMask);
      }
    }
    if (toggle_caps)
      Tap(display, kCapsLock);
    for (uint8_t k : held)
      XTestFakeKeyEvent(display, k, True, CurrentTime);
    XTestFakeKeyEvent(display, keycode, down, CurrentTime);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
      XTestFakeKeyEvent(display, *it, False, CurrentTime);
    if (toggle_caps)
      Tap(display, kCapsLock);
    XFlush(display);
  }

 private:
  static void Tap(Display* display, uint8_t keycode) {
    XTestFakeKeyEvent(display, keycode, True, CurrentTime);
    XTestFakeKeyEvent(display, keycode, False, CurrentTime);
  }

  static void Steps(Display* display, int32_t pixels, int positive_button, int negative_button) {
    if (pixels == 0)
      return;
    const int64_t magnitude = std::llabs(static_cast<int64_t>(pixels));
    int64_t steps = (magnitude + kWheelPixelsPerStep - 1) / kWheelPixelsPerStep;
    if (steps > kMaxWheelSteps)
      steps = kMaxWheelSteps;
    const int button = pixels > 0 ? positive_button : negative_button;
    for (int64_t i = 0; i < steps; ++i) {
      XTestFakeButtonEvent(display, button, True, CurrentTime);
      XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
  }

  std::unique_ptr<XConnection> connection_;
};

class XKeyState : public KeyState {
 public:
  explicit XKeyState(std::unique_ptr<XConnection> connection)
      : connection_(std::move(connection)) {}

  bool IsKeyDown(uint16_t mac_key_code) override {
    const uint8_t keycode = MacToXKeycode(mac_key_code);
    if (!keycode)
      return false;
    auto lock = connection_->lock();
    if (!connection_->alive())
      return false;
    char keys[32] = {0};
    XQueryKeymap(connection_->display(), keys);
    return IsDown(keys, keycode);
  }

 private:
  std::unique_ptr<XConnection> connection_;
};

}  // namespace

std::unique_ptr<InputInjector> InputInjector::Create() {
  auto connection = XConnection::Open();
  if (!connection)
    return nullptr;
  int event_base, error_base, major, minor;
  {
    auto lock = connection->lock();
    if (!XTestQueryExtension(connection->display(), &event_base, &error_base, &major, &minor)) {
      RTC_LOG(LS_ERROR) << "InputInjector::Create"
                        << ", the X server has no XTest";
      return nullptr;
    }
    // Synthetic input must reach clients even while another client grabs the server.
    XTestGrabControl(connection->display(), True);
  }
  return std::make_unique<XTestInjector>(std::move(connection));
}

std::unique_ptr<KeyState> KeyState::Create() {
  auto connection = XConnection::Open();
  if (!connection)
    return nullptr;
  return std::make_unique<XKeyState>(std::move(connection));
}

}  // namespace quorvale
