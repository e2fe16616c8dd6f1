// Watches a viewer's screen for the frame marker that bench_marker_painter draws on the
// host, and prints the glass-to-glass figures against the painter's log: the latency from
// the host's X server having a frame to the viewer's X server showing it (p50, p90), and
// the frames shown per second.
//
//   bench_marker_watcher --display :N --painter-log FILE --seconds 20 [--calibrate-s 30]
//                        [--strip-below 1]
//
// It first looks for the calibration strip (pure magenta) anywhere on the screen, which
// gives the marker's place and scale on the viewer, then reads just that strip about
// every millisecond. With --strip-below 1 the strip stays below the marker all along
// (bench_marker_painter --strip-below 1): the marker is the strip's box one strip higher,
// and reading starts as soon as the strip is found.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/glass/marker.h"

namespace {

using quorvale::bench::DecodeMarker;
using quorvale::bench::kMarkerBits;
using quorvale::bench::kMarkerCells;
using quorvale::bench::NowNs;
using quorvale::bench::Percentile;

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

bool IsMagenta(unsigned long pixel) {
  const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
  return r > 190 && b > 190 && g < 80;
}

// The bounding box of the calibration strip, when the screen shows one big enough.
std::optional<Box> FindStrip(Display* display) {
  const int screen = DefaultScreen(display);
  const int w = DisplayWidth(display, screen), h = DisplayHeight(display, screen);
  XImage* image = XGetImage(display, RootWindow(display, screen), 0, 0, w, h, AllPlanes, ZPixmap);
  if (!image)
    return std::nullopt;
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  long count = 0;
  for (int y = 0; y < h; y += 1) {
    for (int x = 0; x < w; x += 1) {
      if (IsMagenta(XGetPixel(image, x, y))) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
        ++count;
      }
    }
  }
  XDestroyImage(image);
  // A strip at a tenth of its size is still readable; smaller is something else.
  if (x1 - x0 < kMarkerCells * 3 || y1 - y0 < 2 || count < (x1 - x0) * (y1 - y0) / 2)
    return std::nullopt;
  return Box{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

struct Options {
  std::string display;
  std::string painter_log;
  int seconds = 20;
  int calibrate_s = 30;
  bool strip_below = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--display")
      o.display = argv[i + 1];
    else if (key == "--painter-log")
      o.painter_log = argv[i + 1];
    else if (key == "--seconds")
      o.seconds = std::atoi(argv[i + 1]);
    else if (key == "--calibrate-s")
      o.calibrate_s = std::atoi(argv[i + 1]);
    else if (key == "--strip-below")
      o.strip_below = std::atoi(argv[i + 1]) != 0;
  }
  if (o.painter_log.empty()) {
    std::fprintf(stderr, "usage: %s --painter-log FILE [--display :N] [--seconds N]\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(o.display.empty() ? nullptr : o.display.c_str());
  if (!display) {
    std::fprintf(stderr, "watcher: cannot open display %s\n", o.display.c_str());
    return 1;
  }

  std::optional<Box> box;
  const int64_t give_up = NowNs() + int64_t{o.calibrate_s} * 1000000000;
  while (!(box = FindStrip(display)) && NowNs() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!box) {
    std::printf("watcher: no marker on the viewer's screen within %d s\n", o.calibrate_s);
    return 1;
  }
  if (o.strip_below) {
    box->y -= box->height;
  } else {
    // Wait for the calibration to give way to frames.
    while (FindStrip(display) && NowNs() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  const int screen = DefaultScreen(display);
  XShmSegmentInfo shm{};
  XImage* image =
      XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                      ZPixmap, nullptr, &shm, box->width, box->height);
  shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * box->height,
                     IPC_CREAT | 0600);
  shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  XShmAttach(display, &shm);
  XSync(display, False);
  shmctl(shm.shmid, IPC_RMID, nullptr);

  // value -> the first times it was seen, in order.
  std::vector<std::pair<uint32_t, int64_t>> seen;
  const double cell = static_cast<double>(box->width) / kMarkerCells;
  const int cy = box->height / 2;
  const int64_t stop = NowNs() + int64_t{o.seconds} * 1000000000;
  std::optional<uint32_t> last;
  long reads = 0, torn = 0;
  while (NowNs() < stop) {
    XShmGetImage(display, RootWindow(display, screen), image, box->x, box->y, AllPlanes);
    ++reads;
    uint32_t cells = 0;
    for (int i = 0; i < kMarkerCells; ++i) {
      const int cx = static_cast<int>((i + 0.5) * cell);
      int luma = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const unsigned long p = XGetPixel(image, std::clamp(cx + dx, 0, box->width - 1),
                                            std::clamp(cy + dy, 0, box->height - 1));
          luma += (((p >> 16) & 0xff) * 3 + ((p >> 8) & 0xff) * 6 + (p & 0xff)) / 10;
        }
      }
      if (luma / 9 > 128)
        cells |= 1u << i;
    }
    const std::optional<uint32_t> value = DecodeMarker(cells);
    if (!value) {
      ++torn;
    } else if (value != last) {
      seen.emplace_back(*value, NowNs());
      last = value;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(800));
  }
  XShmDetach(display, &shm);
  XDestroyImage(image);
  shmdt(shm.shmaddr);
  XCloseDisplay(display);

  // Each value seen is the latest frame drawn with that number before it was seen.
  std::map<uint32_t, std::vector<int64_t>> drawn;
  FILE* log = std::fopen(o.painter_log.c_str(), "r");
  if (!log) {
    std::perror("watcher: painter log");
    return 1;
  }
  unsigned n;
  long long t;
  while (std::fscanf(log, "%u %lld", &n, &t) == 2)
    drawn[n & ((1u << kMarkerBits) - 1)].push_back(t);
  std::fclose(log);
  std::vector<double> latencies;
  for (const auto& [value, when] : seen) {
    const auto it = drawn.find(value);
    if (it == drawn.end())
      continue;
    const auto& times = it->second;
    auto up = std::upper_bound(times.begin(), times.end(), when);
    if (up == times.begin())
      continue;
    latencies.push_back(static_cast<double>(when - *(up - 1)) / 1e6);
  }
  const double span_s =
      seen.size() > 1 ? static_cast<double>(seen.back().second - seen.front().second) / 1e9 : 0;
  std::printf(
      "glass: frames_shown=%zu fps=%.1f latency_p50_ms=%.1f latency_p90_ms=%.1f"
      " reads=%ld torn=%ld marker=%dx%d+%d+%d\n",
      latencies.size(), span_s > 0 ? (seen.size() - 1) / span_s : 0.0, Percentile(latencies, 0.5),
      Percentile(latencies, 0.9), reads, torn, box->width, box->height, box->x, box->y);
  return latencies.empty() ? 1 : 0;
}
