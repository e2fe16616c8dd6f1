// The host side of the reaction benchmark: a window in the middle of the host's screen
// that changes colour at every mouse press it gets, as an application reacting to a
// click would.
//
//   bench_reactor --display :N --seconds 60
#include <X11/Xlib.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/glass/marker.h"

namespace {

using quorvale::bench::kReactionColours;
using quorvale::bench::kReactorHeight;
using quorvale::bench::kReactorWidth;
using quorvale::bench::NowNs;

}  // namespace

int main(int argc, char** argv) {
  std::string name;
  int seconds = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--display")
      name = argv[i + 1];
    else if (key == "--seconds")
      seconds = std::atoi(argv[i + 1]);
  }
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!display) {
    std::fprintf(stderr, "reactor: cannot open display %s\n", name.c_str());
    return 1;
  }
  const int screen = DefaultScreen(display);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = kReactionColours[0];
  a.event_mask = ButtonPressMask;
  const Window window = XCreateWindow(
      display, RootWindow(display, screen), (DisplayWidth(display, screen) - kReactorWidth) / 2,
      (DisplayHeight(display, screen) - kReactorHeight) / 2, kReactorWidth, kReactorHeight, 0,
      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask,
      &a);
  XMapRaised(display, window);
  XSync(display, False);
  int colour = 0;
  const int64_t end = NowNs() + int64_t{seconds} * 1000000000;
  while (NowNs() < end) {
    while (XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type != ButtonPress)
        continue;
      colour ^= 1;
      XSetWindowBackground(display, window, kReactionColours[colour]);
      XClearWindow(display, window);
      XFlush(display);
    }
    timespec pause{0, 200000};
    nanosleep(&pause, nullptr);
  }
  XCloseDisplay(display);
  return 0;
}
