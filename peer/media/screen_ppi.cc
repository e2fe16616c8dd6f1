/*
 * Works out horizontal pixels per inch from the default X screen's width in pixels and
 * millimetres, rounded.
 */
#include "peer/media/screen_ppi.h"

#include <memory>

#include "platform/x11/x_connection.h"

#include <X11/Xlib.h>

namespace quorvale {

int GetScreenPpi() {
  constexpr int kDefaultPpi = 96;
  std::unique_ptr<XConnection> x = XConnection::Open();
  if (!x)
    return kDefaultPpi;
  auto lock = x->lock();
  Display* d = x->display();
  const int screen = DefaultScreen(d);
  const int width_mm = DisplayWidthMM(d, screen);
  if (width_mm <= 0)
    return kDefaultPpi;
  // A millimetre is 1/25.4 inch: 1920 px over 508 mm gives exactly 96.0, and the +0.5 rounds to
  // the nearest whole number.
  return static_cast<int>(DisplayWidth(d, screen) * 25.4 / width_mm + 0.5);
}

}  // namespace quorvale
