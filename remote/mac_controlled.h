// The host's input injector in the terms of macOS: VirtualKeyCode numbers become macOS key
// codes, keyboard_state bits event flags, button indexes CoreGraphics buttons; every event
// is posted from the main queue, in the order the calls came.
#ifndef REMOTE_MAC_CONTROLLED_H_
#define REMOTE_MAC_CONTROLLED_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/x11/cursor_visibility.h"
#include "platform/x11/input_injector.h"
#include "platform/x11/pointer_state.h"
#include "remote/controlled.h"
#include "remote/display_device.h"

namespace quorvale {

class MacControlled : public Controlled {
 public:
  // What the injector stands on. Any part may be null (no display): its events are
  // dropped and its queries answer nothing.
  struct Platform {
    std::shared_ptr<InputInjector> injector;  // used on the main queue only
    std::unique_ptr<KeyState> key_state;
    std::unique_ptr<CursorVisibility> cursor;
    std::unique_ptr<PointerState> pointer;
    std::function<DisplayDevice::DisplayList()> displays;
    // Runs a block on the main queue, asynchronously, in submission order.
    std::function<void(std::function<void()>)> submit_to_main;
    std::function<int64_t()> now_ms;  // monotonic
    std::function<bool()> accessibility_trusted;
  };

  explicit MacControlled(Platform platform);
  ~MacControlled() override;

  // The macOS key code of a VirtualKeyCode; nullopt when the key is dropped.
  static std::optional<uint16_t> MacKeyCode(int64_t virtual_key_code);
  // Event flags from keyboard_state bits.
  static uint64_t EventFlags(uint32_t keyboard_state);

  int32_t init() override;
  void uninit() override;
  void mouse_move(int32_t x, int32_t y) override;
  void mouse_move_relative(int32_t dx, int32_t dy) override;
  void mouse_down(int32_t button) override;
  void mouse_up(int32_t button) override;
  void wheel_horizontal(int32_t delta) override;
  void wheel_vertical(int32_t delta) override;
  void reset_cursor() override;
  void key_down(uint64_t packed) override;
  void key_up(uint64_t packed) override;
  void key_press(uint64_t packed) override;
  bool key_state(uint64_t code) override;
  void enable() override;
  void disable() override;
  void resume_local_input() override;
  void suspend_local_input() override;

  // For tests: the state the next event is built from.
  int32_t x() const;
  int32_t y() const;
  int32_t clicks() const;
  uint32_t pressed_buttons() const;

 private:
  void MoveLocked(int32_t x, int32_t y);
  void PostMouseLocked(int32_t type, int32_t button);
  void PostKey(uint64_t packed, bool down, bool up);
  void ShowCursor(bool show);
  // Keeps a position inside the displays (the nearest point of the nearest display).
  void Clamp(int32_t* x, int32_t* y) const;

  Platform platform_;
  // Serialises the field updates with their submissions: what two threads (the
  // "mouse-keyboard" worker and the capture thread) start never interleaves.
  mutable std::mutex mutex_;
  int32_t x_ = 0;
  int32_t y_ = 0;
  bool pressed_ = false;
  int32_t button_ = 0;
  // The buttons this injector holds down, known as soon as the down is submitted.
  uint32_t pressed_buttons_ = 0;
  int64_t last_press_ms_ = 0;
  int32_t clicks_ = 0;
};

}  // namespace quorvale

#endif  // REMOTE_MAC_CONTROLLED_H_
