// The local pointer: where it is, which buttons are down, and the double-click interval.
#ifndef PLATFORM_X11_POINTER_STATE_H_
#define PLATFORM_X11_POINTER_STATE_H_

#include <cstdint>
#include <memory>
#include <optional>

namespace quorvale {

struct PointerLocation {
  int x = 0;  // global space, top-left origin, y downwards
  int y = 0;
};

// Bits of PressedButtons(), as macOS numbers them.
inline constexpr uint32_t kPressedLeft = 1u << 0;
inline constexpr uint32_t kPressedRight = 1u << 1;
inline constexpr uint32_t kPressedMiddle = 1u << 2;

class PointerState {
 public:
  // The double-click interval when the desktop tells none (GTK's default).
  static constexpr int kDefaultDoubleClickMs = 400;

  // X11: XQueryPointer on a connection of its own, locked, from any thread. The interval
  // comes from the GTK setting "gtk-double-click-time", read and followed on the main
  // thread: create and destroy this object there. Null without display.
  static std::unique_ptr<PointerState> Create();
  virtual ~PointerState() = default;

  virtual std::optional<PointerLocation> Location() = 0;
  virtual uint32_t PressedButtons() = 0;
  // Any thread.
  virtual int DoubleClickIntervalMs() const = 0;
};

}  // namespace quorvale

#endif  // PLATFORM_X11_POINTER_STATE_H_
