// The viewer side of the reaction benchmark: clicks with XTest into the middle of the
// viewer's screen, where the host's bench_reactor window is shown, and times each click
// until the viewer's screen shows the window's other colour. Prints the latency p50/p90.
//
//   bench_reaction_clicker --display :N --clicks 30 [--find-s 30] [--pause-ms 400]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/glass/marker.h"

namespace {

using quorvale::bench::NowNs;
using quorvale::bench::Percentile;
using quorvale::bench::ReactionColour;

// The colour the viewer shows at (x, y): 0, 1 or -1.
int ColourAt(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image)
    return -1;
  const int colour = ReactionColour(static_cast<uint32_t>(XGetPixel(image, 0, 0)));
  XDestroyImage(image);
  return colour;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name;
  int clicks = 30, find_s = 30, pause_ms = 400;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const int v = std::atoi(argv[i + 1]);
    if (key == "--display")
      name = argv[i + 1];
    else if (key == "--clicks")
      clicks = v;
    else if (key == "--find-s")
      find_s = v;
    else if (key == "--pause-ms")
      pause_ms = v;
  }
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!display) {
    std::fprintf(stderr, "clicker: cannot open display %s\n", name.c_str());
    return 1;
  }
  const int screen = DefaultScreen(display);
  const int x = DisplayWidth(display, screen) / 2, y = DisplayHeight(display, screen) / 2;
  const int64_t give_up = NowNs() + int64_t{find_s} * 1000000000;
  while (ColourAt(display, x, y) < 0 && NowNs() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (ColourAt(display, x, y) < 0) {
    std::printf("clicker: the reactor is not on the viewer's screen within %d s\n", find_s);
    return 1;
  }
  XTestFakeMotionEvent(display, screen, x, y, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::vector<double> latencies;
  int missed = 0;
  for (int i = 0; i < clicks; ++i) {
    const int before = ColourAt(display, x, y);
    const int64_t start = NowNs();
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    bool seen = false;
    while (NowNs() - start < 3000000000LL) {
      const int now = ColourAt(display, x, y);
      if (now >= 0 && now != before) {
        latencies.push_back((NowNs() - start) / 1e6);
        seen = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    missed += !seen;
    // A quiet spell between clicks, as between a user's clicks; a little uneven so the
    // clicks do not keep step with any loop of the road.
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms + (i * 37) % 100));
  }
  XCloseDisplay(display);
  std::printf("reaction clicks=%d seen=%zu missed=%d latency_p50_ms=%.1f latency_p90_ms=%.1f\n",
              clicks, latencies.size(), missed, Percentile(latencies, 0.5),
              Percentile(latencies, 0.9));
  return 0;
}
