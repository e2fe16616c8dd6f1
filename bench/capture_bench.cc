// Capture plus conversion time per frame at 1280x720 and 1920x1080, and the latency of an
// injected pointer move until an X client sees it. Each size runs on a private Xvfb.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "api/video/i420_buffer.h"
#include "libyuv.h"
#include "modules/desktop_capture/desktop_capture_options.h"
#include "modules/desktop_capture/desktop_capturer.h"
#include "modules/desktop_capture/desktop_frame.h"
#include "modules/desktop_capture/linux/x11/screen_capturer_x11.h"
#include "platform/x11/input_injector.h"
#include "tests/platform/xvfb_server.h"

#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

// Fractional milliseconds from a steady-clock duration.
double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Stats {
  double median, p90;
};

// Takes a copy to sort, leaving the caller's order intact; it needs at least one value, which both
// callers check. With 100 values, the median is index 50 and p90 is index 90.
Stats Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 9 / 10]};
}

// Keeps the last successful frame; any other result clears it, so the loop skips that iteration.
// The loop reads frame_ right after CaptureFrame returns.
class Collector : public webrtc::DesktopCapturer::Callback {
 public:
  void OnCaptureResult(webrtc::DesktopCapturer::Result result,
                       std::unique_ptr<webrtc::DesktopFrame> frame) override {
    frame_ = result == webrtc::DesktopCapturer::Result::SUCCESS ? std::move(frame) : nullptr;
  }
  std::unique_ptr<webrtc::DesktopFrame> frame_;
};

void BenchCapture(int width, int height, int frames) {
  quorvale::test::XvfbServer server;
  if (!server.Start(width, height)) {
    std::printf("capture %dx%d: no Xvfb\n", width, height);
    return;
  }
  auto options = webrtc::DesktopCaptureOptions::CreateDefault();
  options.set_use_update_notifications(false);
  auto capturer = webrtc::ScreenCapturerX11::CreateRawScreenCapturer(options);
  Collector collector;
  capturer->Start(&collector);
  std::vector<double> capture_ms, convert_ms;
  // Five extra iterations cover the unmeasured warm-up, so up to `frames` samples are kept.
  for (int i = 0; i < frames + 5; ++i) {
    const auto t0 = Clock::now();
    capturer->CaptureFrame();
    const auto t1 = Clock::now();
    if (!collector.frame_)
      continue;
    const webrtc::DesktopFrame& f = *collector.frame_;
    const int w = f.size().width(), h = f.size().height();
    // Luma stride is the width and chroma stride half of it rounded up: 1281 pixels give 641.
    auto buffer = webrtc::I420Buffer::Create(w, h, w, (w + 1) / 2, (w + 1) / 2);
    // The conversion's time, t1 to t2, also includes creating the buffer.
    libyuv::ARGBToI420(f.data(), f.stride(), buffer->MutableDataY(), buffer->StrideY(),
                       buffer->MutableDataU(), buffer->StrideU(), buffer->MutableDataV(),
                       buffer->StrideV(), w, h);
    const auto t2 = Clock::now();
    if (i >= 5) {  // the first captures set up shared memory
      capture_ms.push_back(Ms(t1 - t0));
      convert_ms.push_back(Ms(t2 - t1));
    }
  }
  if (capture_ms.empty()) {
    std::printf("capture %dx%d: no frames\n", width, height);
    return;
  }
  // Capture and conversion times were pushed in pairs, so index i matches in both.
  std::vector<double> total;
  for (size_t i = 0; i < capture_ms.size(); ++i)
    total.push_back(capture_ms[i] + convert_ms[i]);
  const Stats c = Summarise(capture_ms), v = Summarise(convert_ms), t = Summarise(total);
  std::printf(
      "capture %dx%d, %zu frames: capture median %.2f ms (p90 %.2f), ARGB->I420 median %.2f ms "
      "(p90 %.2f), together median %.2f ms (p90 %.2f) per frame\n",
      width, height, capture_ms.size(), c.median, c.p90, v.median, v.p90, t.median, t.p90);
}

void BenchInjection(int samples) {
  quorvale::test::XvfbServer server;
  if (!server.Start(1920, 1080)) {
    std::printf("injection: no Xvfb\n");
    return;
  }
  auto injector = quorvale::InputInjector::Create();
  Display* display = XOpenDisplay(nullptr);
  // Motion events on the root window report every pointer move, whichever window is under it.
  XSelectInput(display, DefaultRootWindow(display), PointerMotionMask);
  // Makes the event selection take effect before the first move is injected.
  XSync(display, False);
  std::vector<double> latency;
  for (int i = 0; i < samples; ++i) {
    quorvale::SyntheticMouseEvent move;
    move.type = quorvale::kMouseMoved;
    // Targets cycle with period 6 (x 100/600, y 100/300/500), so each move lands somewhere new,
    // and matching exact root coordinates ties an event to this sample.
    move.x = 100 + (i % 2) * 500;
    move.y = 100 + (i % 3) * 200;
    const auto t0 = Clock::now();
    injector->PostMouseEvent(move);
    bool seen = false;
    while (!seen && Clock::now() - t0 < std::chrono::seconds(1)) {
      XEvent e;
      XNextEvent(display, &e);
      seen = e.type == MotionNotify && e.xmotion.x_root == static_cast<int>(move.x) &&
             e.xmotion.y_root == static_cast<int>(move.y);
    }
    // Samples never seen are dropped, so the printed count can be below `samples`.
    if (seen)
      latency.push_back(Ms(Clock::now() - t0));
  }
  XCloseDisplay(display);
  if (latency.empty()) {
    std::printf("injection: no events seen\n");
    return;
  }
  const Stats s = Summarise(latency);
  std::printf("injected pointer move to an X client, %zu samples: median %.3f ms, p90 %.3f ms\n",
              latency.size(), s.median, s.p90);
}

}  // namespace

// Each run starts and stops its own Xvfb, so they run one after another.
int main() {
  BenchCapture(1280, 720, 100);
  BenchCapture(1920, 1080, 100);
  BenchInjection(300);
  return 0;
}
