// Paints what a glass-to-glass benchmark shows on the host screen, in a window over the
// whole screen: content that is idle, a moving square, or full-screen motion, and in each
// frame the frame marker. Each frame's number and the monotonic time at which the X server
// had it are written to the log.
//
//   bench_marker_painter --display :N --mode idle|marker|motion --fps 60 --seconds 20
//                        --calibrate-ms 3000 --log FILE [--strip-below 1]
//
// With --strip-below 1 the calibration strip stays, just below the marker, for the whole
// run (and --calibrate-ms may be 0): a watcher can start reading at any time, as soon as
// the viewer shows a picture at all.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/glass/marker.h"

namespace {

using quorvale::bench::kCalibrationRgb;
using quorvale::bench::kMarkerCell;
using quorvale::bench::kMarkerCells;
using quorvale::bench::kMarkerWidth;
using quorvale::bench::kMarkerX;
using quorvale::bench::kMarkerY;
using quorvale::bench::MarkerCode;
using quorvale::bench::NowNs;

struct Options {
  std::string display;
  std::string mode = "motion";
  int fps = 60;
  int seconds = 20;
  int calibrate_ms = 3000;
  bool strip_below = false;
  std::string log;
};

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* v = argv[i + 1];
    if (key == "--display")
      o->display = v;
    else if (key == "--mode")
      o->mode = v;
    else if (key == "--fps")
      o->fps = std::atoi(v);
    else if (key == "--seconds")
      o->seconds = std::atoi(v);
    else if (key == "--calibrate-ms")
      o->calibrate_ms = std::atoi(v);
    else if (key == "--log")
      o->log = v;
    else if (key == "--strip-below")
      o->strip_below = std::atoi(v) != 0;
    else
      return false;
  }
  return !o->log.empty() && o->fps > 0 && o->fps <= 240 &&
         (o->mode == "idle" || o->mode == "marker" || o->mode == "motion");
}

// A picture that compresses like a busy desktop: gradients, blocks and fine detail.
std::vector<uint32_t> MakePicture(int width, int height) {
  std::vector<uint32_t> p(static_cast<size_t>(width) * height);
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int block = ((x / 64) * 7 + (y / 48) * 13) % 9;
      uint32_t r = (x * 255 / width + block * 20) & 0xff;
      uint32_t g = (y * 255 / height + block * 35) & 0xff;
      uint32_t b = ((x ^ y) & 0x3f) * 2;  // never as blue as the calibration strip
      if (block == 3) {                   // "text" rows: noisy dark strokes on white
        seed = seed * 1103515245 + 12345;
        const bool ink = ((seed >> 16) & 7) == 0 && (y % 12) < 9;
        r = g = b = ink ? 30 : 240;
      }
      p[static_cast<size_t>(y) * width + x] = (r << 16) | (g << 8) | b;
    }
  }
  return p;
}

class Painter {
 public:
  bool Open(const Options& o) {
    display_ = XOpenDisplay(o.display.empty() ? nullptr : o.display.c_str());
    if (!display_) {
      std::fprintf(stderr, "painter: cannot open display %s\n", o.display.c_str());
      return false;
    }
    const int screen = DefaultScreen(display_);
    width_ = DisplayWidth(display_, screen);
    height_ = DisplayHeight(display_, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, screen);
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, width_, height_, 0,
                            CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window_);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XSync(display_, False);

    // The frame in shared memory: the scrolled picture is copied in, then put whole.
    image_ = XShmCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, nullptr, &shm_,
                             width_, height_);
    if (!image_) {
      std::fprintf(stderr, "painter: no MIT-SHM\n");
      return false;
    }
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height_,
                        IPC_CREAT | 0600);
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XShmAttach(display_, &shm_);
    XSync(display_, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    picture_ = MakePicture(width_, height_ * 2);
    return true;
  }

  ~Painter() {
    if (image_) {
      XShmDetach(display_, &shm_);
      XDestroyImage(image_);
      shmdt(shm_.shmaddr);
    }
    if (display_)
      XCloseDisplay(display_);
  }

  void Calibration() {
    PutPicture(0);
    Fill(kMarkerX, kMarkerY, kMarkerWidth, kMarkerCell, kCalibrationRgb);
    XSync(display_, False);
  }

  void set_strip_below(bool on) { strip_below_ = on; }

  // Frame `n` of the mode; returns once the server has it.
  void Frame(const std::string& mode, uint32_t n) {
    if (mode == "motion") {
      PutPicture((n * 8) % height_);
    } else if (mode == "marker") {
      // Erase the old square, draw it one step on.
      const int size = 96;
      Fill(SquareX(n - 1), height_ / 2, size, size, 0x202020);
      Fill(SquareX(n), height_ / 2, size, size, 0x30c060);
    }
    const uint32_t code = MarkerCode(n);
    for (int i = 0; i < kMarkerCells; ++i)
      Fill(kMarkerX + i * kMarkerCell, kMarkerY, kMarkerCell, kMarkerCell,
           (code >> i) & 1 ? 0xffffff : 0x000000);
    if (strip_below_ && mode == "motion")
      StripBelow();
    XSync(display_, False);
  }

  void Background(const std::string& mode) {
    if (mode == "marker")
      Fill(0, 0, width_, height_, 0x202020);
    else
      PutPicture(0);
    if (strip_below_)
      StripBelow();
    XSync(display_, False);
  }

 private:
  void StripBelow() {
    Fill(kMarkerX, kMarkerY + kMarkerCell, kMarkerWidth, kMarkerCell, kCalibrationRgb);
  }

  int SquareX(uint32_t n) const { return static_cast<int>((n * 12) % (width_ - 200)) + 50; }

  void PutPicture(int offset) {
    for (int y = 0; y < height_; ++y)
      std::memcpy(image_->data + static_cast<size_t>(y) * image_->bytes_per_line,
                  &picture_[static_cast<size_t>(y + offset) * width_],
                  static_cast<size_t>(width_) * 4);
    XShmPutImage(display_, window_, gc_, image_, 0, 0, 0, 0, width_, height_, False);
  }

  void Fill(int x, int y, int w, int h, uint32_t rgb) {
    XSetForeground(display_, gc_, rgb);
    XFillRectangle(display_, window_, gc_, x, y, w, h);
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  GC gc_ = nullptr;
  int width_ = 0, height_ = 0;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  std::vector<uint32_t> picture_;
  bool strip_below_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: %s --log FILE [--display :N] [--mode idle|marker|motion] [--fps N]"
                 " [--seconds N] [--calibrate-ms N]\n",
                 argv[0]);
    return 2;
  }
  Painter painter;
  if (!painter.Open(o))
    return 1;
  FILE* log = std::fopen(o.log.c_str(), "w");
  if (!log) {
    std::perror("painter: log");
    return 1;
  }
  painter.set_strip_below(o.strip_below);
  if (o.calibrate_ms > 0) {
    painter.Calibration();
    std::this_thread::sleep_for(std::chrono::milliseconds(o.calibrate_ms));
  }
  painter.Background(o.mode);

  const int64_t period = 1000000000 / o.fps;
  const int64_t start = NowNs();
  const int64_t end = start + int64_t{o.seconds} * 1000000000;
  for (uint32_t n = 1;; ++n) {
    const int64_t due = start + int64_t{n} * period;
    if (due >= end)
      break;
    int64_t now = NowNs();
    if (due > now)
      std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
    painter.Frame(o.mode, n);
    std::fprintf(log, "%u %lld\n", n, static_cast<long long>(NowNs()));
    // A watcher may read the log while this still paints.
    std::fflush(log);
  }
  std::fclose(log);
  return 0;
}
