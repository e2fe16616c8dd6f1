// The capture source on a real X server: frames, display-change triggers, the active
// screen, and the cursor relay's callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "modules/desktop_capture/mouse_cursor.h"
#include "remote/desktop_capture_track_source.h"
#include "rtc_base/thread.h"
#include "tests/platform/xvfb_server.h"

// Xlib last: its macros (True, None, ...) clash with names in the headers above.
#include "tests/remote/screen_picture.h"

#include <X11/cursorfont.h>

namespace quorvale {
namespace {

test::XvfbServer* server = nullptr;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    server = new test::XvfbServer();
    ASSERT_TRUE(server->Start(3840, 1080));
  }
  void TearDown() override { delete server; }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

class FakePeer : public CaptureSourceObserver {
 public:
  struct Resolution {
    uint8_t index;
    uint16_t width, height;
  };

  std::atomic<bool> accepted{false};
  std::atomic<bool> controlling{false};

  bool IsControllingSide() const override { return controlling; }
  bool IsAccepted() const override { return accepted; }
  void SendDeviceInfo() override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back("device");
  }
  void SetResolution(uint8_t index, uint16_t width, uint16_t height) override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back("resolution");
    resolutions.push_back({index, width, height});
  }
  void ResetCursors() override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back("reset");
  }
  void OnMouseCursor(webrtc::MouseCursor* cursor) override {
    std::lock_guard<std::mutex> lock(mutex);
    shapes.push_back({cursor->image()->size().width(), cursor->hotspot().x()});
  }
  void OnMouseCursorPosition(const webrtc::DesktopVector& p) override {
    std::lock_guard<std::mutex> lock(mutex);
    positions.push_back({p.x(), p.y()});
  }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  std::vector<Resolution> Resolutions() {
    std::lock_guard<std::mutex> lock(mutex);
    return resolutions;
  }
  size_t ShapeCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return shapes.size();
  }
  std::vector<std::pair<int, int>> Positions() {
    std::lock_guard<std::mutex> lock(mutex);
    return positions;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
    resolutions.clear();
    positions.clear();
    shapes.clear();
  }

  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<Resolution> resolutions;
  std::vector<std::pair<int, int>> shapes;
  std::vector<std::pair<int, int>> positions;
};

class FrameSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    last_ = frame.video_frame_buffer()->ToI420();
    last_type_ = frame.video_frame_buffer()->type();
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  rtc::scoped_refptr<webrtc::I420BufferInterface> last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  // The next frame that arrives from now on.
  rtc::scoped_refptr<webrtc::I420BufferInterface> Next() {
    const int seen = count();
    if (!WaitFor([&] { return count() > seen + 1; }))
      return nullptr;
    return last();
  }
  webrtc::VideoFrameBuffer::Type last_type() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_type_;
  }

 private:
  std::mutex mutex_;
  int count_ = 0;
  rtc::scoped_refptr<webrtc::I420BufferInterface> last_;
  webrtc::VideoFrameBuffer::Type last_type_ = webrtc::VideoFrameBuffer::Type::kNative;
};

using test::kBlue;
using test::kRed;
using test::Near;
using test::Painter;
using test::PixelAt;

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = rtc::Thread::Create();
    thread_->SetName("signaling_thread", nullptr);
    ASSERT_TRUE(thread_->Start());
    source_ = rtc::make_ref_counted<DesktopCaptureTrackSource>(thread_.get());
    static_cast<webrtc::VideoTrackSourceInterface*>(source_.get())
        ->AddOrUpdateSink(&sink_, rtc::VideoSinkWants());
  }
  void TearDown() override {
    source_->Stop();
    static_cast<webrtc::VideoTrackSourceInterface*>(source_.get())->RemoveSink(&sink_);
    source_ = nullptr;
    thread_->Stop();
    server->ClearMonitors();
  }

  std::unique_ptr<rtc::Thread> thread_;
  rtc::scoped_refptr<DesktopCaptureTrackSource> source_;
  FakePeer peer_;
  FrameSink sink_;
};

TEST_F(CaptureTest, FramesOnlyWhileAccepted) {
  EXPECT_EQ(source_->state(), webrtc::MediaSourceInterface::kEnded);
  EXPECT_TRUE(source_->remote());
  EXPECT_TRUE(source_->is_screencast());
  EXPECT_EQ(source_->needs_denoising(), absl::optional<bool>(false));
  source_->Start(&peer_);
  source_->Start(&peer_);  // a second start while live changes nothing
  ASSERT_TRUE(WaitFor([&] { return source_->state() == webrtc::MediaSourceInterface::kLive; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sink_.count(), 0) << "a host that has not accepted captures only";
  // A first frame with PPI 0 is no change: nothing was reported.
  EXPECT_TRUE(peer_.Calls().empty());

  peer_.accepted = true;
  ASSERT_TRUE(WaitFor([&] { return sink_.count() >= 3; }));
  auto frame = sink_.last();
  EXPECT_EQ(sink_.last_type(), webrtc::VideoFrameBuffer::Type::kI420);
  EXPECT_EQ(frame->width(), 3840);
  EXPECT_EQ(frame->height(), 1080);
  EXPECT_EQ(frame->StrideY(), 3840);
  EXPECT_EQ(frame->StrideU(), 1920);

  peer_.accepted = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int after = sink_.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sink_.count(), after);

  // The controlling side never turns frames into video, accepted or not.
  peer_.controlling = true;
  peer_.accepted = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sink_.count(), after);

  source_->Stop();
  EXPECT_EQ(source_->state(), webrtc::MediaSourceInterface::kEnded);
}

TEST_F(CaptureTest, PpiChangesTriggerOnce) {
  source_->SetScreenPpi(96);
  source_->Start(&peer_);
  ASSERT_TRUE(WaitFor([&] { return peer_.Calls().size() >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // several frames later
  EXPECT_EQ(peer_.Calls(), (std::vector<std::string>{"device", "resolution", "reset"}));
  auto r = peer_.Resolutions();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].index, 0);
  EXPECT_EQ(r[0].width, 3840);
  EXPECT_EQ(r[0].height, 1080);

  source_->SetScreenPpi(144);
  ASSERT_TRUE(WaitFor([&] { return peer_.Calls().size() >= 6; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(peer_.Calls().size(), 6u);
}

TEST_F(CaptureTest, MonitorChangeIsNoticed) {
  source_->Start(&peer_);
  peer_.accepted = true;
  ASSERT_TRUE(WaitFor([&] { return sink_.count() >= 1; }));
  EXPECT_TRUE(peer_.Calls().empty());

  ASSERT_TRUE(server->MakeTwoMonitors());
  ASSERT_TRUE(WaitFor([&] { return peer_.Calls().size() >= 3; }));
  EXPECT_EQ(peer_.Calls(), (std::vector<std::string>{"device", "resolution", "reset"}));
  auto r = peer_.Resolutions();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].index, 0);
  EXPECT_EQ(r[0].width, 1920);
  EXPECT_EQ(r[0].height, 1080);
  auto frame = sink_.Next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width(), 1920);
}

TEST_F(CaptureTest, RectangleAtItsPlace) {
  Painter painter;
  painter.Rectangle(200, 100, 300, 200, 0xFF0000);
  source_->Start(&peer_);
  peer_.accepted = true;
  auto frame = sink_.Next();
  ASSERT_TRUE(frame);
  struct {
    int x, y;
    bool red;
  } probes[] = {
      {202, 102, true},  {350, 200, true},  {496, 296, true},  // inside, corners kept clear of
      {196, 200, false}, {504, 200, false},                    // chroma sharing 2x2 blocks
      {350, 96, false},  {350, 304, false},
  };
  for (const auto& p : probes) {
    EXPECT_EQ(Near(PixelAt(*frame, p.x, p.y), kRed), p.red) << p.x << "," << p.y;
  }
}

TEST_F(CaptureTest, ActiveScreenSwitchesToTheSecondMonitor) {
  ASSERT_TRUE(server->MakeTwoMonitors());
  Painter painter;
  painter.Rectangle(100, 100, 200, 200, 0xFF0000);         // on LEFT
  painter.Rectangle(1920 + 400, 300, 200, 200, 0x0000FF);  // on RIGHT
  // Built after the change: the source list already has both monitors.
  source_ = nullptr;
  source_ = rtc::make_ref_counted<DesktopCaptureTrackSource>(thread_.get());
  static_cast<webrtc::VideoTrackSourceInterface*>(source_.get())
      ->AddOrUpdateSink(&sink_, rtc::VideoSinkWants());
  source_->Start(&peer_);
  peer_.accepted = true;
  auto frame = sink_.Next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width(), 1920);
  EXPECT_TRUE(Near(PixelAt(*frame, 200, 200), kRed));

  source_->SetActiveScreen(-1);  // ignored
  source_->SetActiveScreen(2);   // ignored: only two displays
  frame = sink_.Next();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(Near(PixelAt(*frame, 200, 200), kRed));

  source_->SetActiveScreen(1);
  ASSERT_TRUE(WaitFor([&] {
    auto f = sink_.Next();
    return f && Near(PixelAt(*f, 500, 400), kBlue);
  }));
  frame = sink_.last();
  EXPECT_EQ(frame->width(), 1920);
  EXPECT_FALSE(Near(PixelAt(*frame, 200, 200), kRed));
  // Same pixel size: no resolution message for the switch.
  EXPECT_TRUE(peer_.Resolutions().empty());
}

TEST_F(CaptureTest, OddWidthGetsRoundedUpChromaStride) {
  ASSERT_TRUE(server->Xrandr("--setmonitor '*ODD' 1367/361x769/203+0+0 screen"));
  source_ = nullptr;
  source_ = rtc::make_ref_counted<DesktopCaptureTrackSource>(thread_.get());
  static_cast<webrtc::VideoTrackSourceInterface*>(source_.get())
      ->AddOrUpdateSink(&sink_, rtc::VideoSinkWants());
  source_->Start(&peer_);
  peer_.accepted = true;
  auto frame = sink_.Next();
  server->Xrandr("--delmonitor ODD");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width(), 1367);
  EXPECT_EQ(frame->height(), 769);
  EXPECT_EQ(frame->StrideY(), 1367);
  EXPECT_EQ(frame->StrideU(), 684);
  EXPECT_EQ(frame->StrideV(), 684);
}

TEST_F(CaptureTest, CursorShapesAndPositions) {
  Painter painter;
  Window left = painter.Rectangle(0, 0, 400, 400, 0x00FF00);
  Window right = painter.Rectangle(1000, 0, 400, 400, 0x00FF00);
  painter.DefineCursor(left, XC_crosshair);
  painter.DefineCursor(right, XC_hand2);
  painter.Warp(100, 100);
  source_->Start(&peer_);
  ASSERT_TRUE(WaitFor([&] { return peer_.ShapeCount() >= 1; }));
  // Positions are not forwarded until the remote cursor is switched on.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(peer_.Positions().empty());

  const size_t shapes = peer_.ShapeCount();
  source_->SetShowRemoteCursor(true);  // re-sends the current shape at once
  ASSERT_TRUE(WaitFor([&] { return peer_.ShapeCount() == shapes + 1; }));
  ASSERT_TRUE(WaitFor([&] {
    auto p = peer_.Positions();
    return !p.empty() && p.back() == std::make_pair(100, 100);
  }));

  painter.Warp(1200, 50);  // over another cursor
  ASSERT_TRUE(WaitFor([&] { return peer_.ShapeCount() >= shapes + 2; }));
  ASSERT_TRUE(WaitFor([&] {
    auto p = peer_.Positions();
    return !p.empty() && p.back() == std::make_pair(1200, 50);
  }));

  source_->SetShowRemoteCursor(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  peer_.Clear();
  painter.Warp(150, 150);  // back to the crosshair: the shape still goes out
  ASSERT_TRUE(WaitFor([&] { return peer_.ShapeCount() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(peer_.Positions().empty());
}

// The peer may go right after Stop: a cursor switch that arrives later reaches nobody, and a
// new Start hands shapes to its observer again.
TEST_F(CaptureTest, NoObserverCallAfterStop) {
  source_->Start(&peer_);
  ASSERT_TRUE(WaitFor([&] { return peer_.ShapeCount() >= 1; }));
  source_->Stop();
  const size_t shapes = peer_.ShapeCount();
  source_->SetShowRemoteCursor(true);
  thread_->BlockingCall([] {});  // the posted switch has run
  EXPECT_EQ(peer_.ShapeCount(), shapes);

  FakePeer next;
  source_->Start(&next);
  ASSERT_TRUE(WaitFor([&] { return source_->state() == webrtc::MediaSourceInterface::kLive; }));
  source_->SetShowRemoteCursor(true);
  ASSERT_TRUE(WaitFor([&] { return next.ShapeCount() >= 1; }));
  source_->Stop();
  EXPECT_EQ(peer_.ShapeCount(), shapes);
}

}  // namespace
}  // namespace quorvale
