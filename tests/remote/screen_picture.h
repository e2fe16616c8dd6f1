// Pictures on a test X server and how they look in an I420 frame: a plain X client that
// paints coloured rectangles and defines cursors, and pixel probes in BT.601 studio range
// (as libyuv's ARGBToI420 converts). Include it after every WebRTC header: Xlib's macros
// (True, None, ...) clash with names there.
#ifndef TESTS_REMOTE_SCREEN_PICTURE_H_
#define TESTS_REMOTE_SCREEN_PICTURE_H_

#include <cstdlib>
#include <vector>

#include "api/video/video_frame_buffer.h"

#include <X11/Xlib.h>

namespace quorvale::test {

class Painter {
 public:
  Painter() { display_ = XOpenDisplay(nullptr); }
  ~Painter() {
    if (!display_)
      return;
    for (Window w : windows_)
      XDestroyWindow(display_, w);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  Window Rectangle(int x, int y, int w, int h, unsigned long rgb) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = rgb;  // TrueColor 24-bit: 0xRRGGBB
    Window win = XCreateWindow(display_, DefaultRootWindow(display_), x, y, w, h, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(display_, win);
    XSync(display_, False);
    windows_.push_back(win);
    return win;
  }
  // Paints the whole window in another colour.
  void Fill(Window win, unsigned long rgb) {
    XSetWindowBackground(display_, win, rgb);
    XClearWindow(display_, win);
    XSync(display_, False);
  }
  void DefineCursor(Window win, unsigned shape) {
    XDefineCursor(display_, win, XCreateFontCursor(display_, shape));
    XSync(display_, False);
  }
  void Warp(int x, int y) {
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

 private:
  Display* display_;
  std::vector<Window> windows_;
};

struct Yuv {
  int y, u, v;
};

inline Yuv PixelAt(const webrtc::I420BufferInterface& b, int x, int y) {
  return {b.DataY()[y * b.StrideY() + x], b.DataU()[(y / 2) * b.StrideU() + x / 2],
          b.DataV()[(y / 2) * b.StrideV() + x / 2]};
}

inline bool Near(const Yuv& a, const Yuv& b, int tolerance = 4) {
  return std::abs(a.y - b.y) <= tolerance && std::abs(a.u - b.u) <= tolerance &&
         std::abs(a.v - b.v) <= tolerance;
}

constexpr Yuv kRed{82, 90, 240};
constexpr Yuv kBlue{41, 240, 110};
constexpr Yuv kBlack{16, 128, 128};

}  // namespace quorvale::test

#endif  // TESTS_REMOTE_SCREEN_PICTURE_H_
