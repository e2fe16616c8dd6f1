// macOS virtual key codes (the host's key numbering) against X keycodes of the evdev
// driver, by the key's place on the keyboard.
#ifndef PLATFORM_X11_MAC_KEYCODES_H_
#define PLATFORM_X11_MAC_KEYCODES_H_

#include <cstdint>
#include <span>

namespace quorvale {

struct MacXKeycode {
  uint16_t mac;
  uint8_t x;
};

// Every macOS key code that has an X key. Left out: fn (63), which X never sees, and the
// JIS-only keys. Command sits where the PC keyboard has Alt and Option where it has the
// Super key, so Command is Alt here and Option is Super.
std::span<const MacXKeycode> MacXKeycodes();

// 0 when the macOS key has no X key.
uint8_t MacToXKeycode(uint16_t mac);
// -1 when the X key has no macOS code.
int XKeycodeToMac(uint8_t x);

}  // namespace quorvale

#endif  // PLATFORM_X11_MAC_KEYCODES_H_
