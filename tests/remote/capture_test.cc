// The capture source on a real X server: frames, display-change triggers, the active
// screen, and the cursor relay's callbacks; and with a scripted screen, damage reports
// and clock: what an unchanged screen costs, the repeat, the update rectangle, and the
// read at once after a quiet spell.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "libyuv.h"
#include "modules/desktop_capture/desktop_frame.h"
#include "modules/desktop_capture/mouse_cursor.h"
#include "platform/x11/display_changes.h"
#include "remote/desktop_capture_track_source.h"
#include "rtc_base/thread.h"
#include "system_wrappers/include/clock.h"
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
    // An unchanged screen repeats once a second.
    if (!WaitFor([&] { return count() > seen + 1; }, 10000))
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

void Attach(const rtc::scoped_refptr<DesktopCaptureTrackSource>& source,
            rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) {
  static_cast<webrtc::VideoTrackSourceInterface*>(source.get())
      ->AddOrUpdateSink(sink, rtc::VideoSinkWants());
}
void Detach(const rtc::scoped_refptr<DesktopCaptureTrackSource>& source,
            rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) {
  static_cast<webrtc::VideoTrackSourceInterface*>(source.get())->RemoveSink(sink);
}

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
    Attach(source_, &sink_);
  }
  void TearDown() override {
    source_->Stop();
    Detach(source_, &sink_);
    source_ = nullptr;
    thread_->Stop();
    server->ClearMonitors();
  }

  std::unique_ptr<rtc::Thread> thread_;
  rtc::scoped_refptr<DesktopCaptureTrackSource> source_;
  FakePeer peer_;
  FrameSink sink_;
};

TEST_F(CaptureTest, FramesOnlyWhileDelivering) {
  EXPECT_EQ(source_->state(), webrtc::MediaSourceInterface::kEnded);
  EXPECT_TRUE(source_->remote());
  EXPECT_TRUE(source_->is_screencast());
  EXPECT_EQ(source_->needs_denoising(), absl::optional<bool>(false));
  source_->Start(&peer_);
  source_->Start(&peer_);  // a second start while live changes nothing
  ASSERT_TRUE(WaitFor([&] { return source_->state() == webrtc::MediaSourceInterface::kLive; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Not told to deliver: a host that has not accepted, or any controlling side.
  EXPECT_EQ(sink_.count(), 0) << "a source not delivering captures only";
  // A first frame with PPI 0 is no change: nothing was reported.
  EXPECT_TRUE(peer_.Calls().empty());

  source_->SetDelivering(true);
  // The first picture at once, then (the screen does not change) its repeat.
  ASSERT_TRUE(WaitFor([&] { return sink_.count() >= 2; }, 10000));
  auto frame = sink_.last();
  EXPECT_EQ(sink_.last_type(), webrtc::VideoFrameBuffer::Type::kI420);
  EXPECT_EQ(frame->width(), 3840);
  EXPECT_EQ(frame->height(), 1080);
  EXPECT_EQ(frame->StrideY(), 3840);
  EXPECT_EQ(frame->StrideU(), 1920);

  source_->SetDelivering(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int after = sink_.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past a repeat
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
  source_->SetDelivering(true);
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
  source_->SetDelivering(true);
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
  Attach(source_, &sink_);
  source_->Start(&peer_);
  source_->SetDelivering(true);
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

  // The shown monitor goes: the capture falls back to the first, and the peer hears of the
  // new display list once, though the frames keep their size.
  peer_.Clear();
  ASSERT_TRUE(server->Xrandr("--delmonitor RIGHT"));
  ASSERT_TRUE(WaitFor([&] { return peer_.Calls().size() >= 3; }));
  EXPECT_TRUE(WaitFor([&] {
    auto f = sink_.Next();
    return f && Near(PixelAt(*f, 200, 200), kRed);
  }));
  EXPECT_EQ(peer_.Calls(), (std::vector<std::string>{"device", "resolution", "reset"}));
  auto r = peer_.Resolutions();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].index, 0);
  EXPECT_EQ(r[0].width, 1920);
}

TEST_F(CaptureTest, OddWidthGetsRoundedUpChromaStride) {
  ASSERT_TRUE(server->Xrandr("--setmonitor '*ODD' 1367/361x769/203+0+0 screen"));
  source_ = nullptr;
  source_ = rtc::make_ref_counted<DesktopCaptureTrackSource>(thread_.get());
  Attach(source_, &sink_);
  source_->Start(&peer_);
  source_->SetDelivering(true);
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

// A small screen whose changes the test writes down: each read returns its pixels with the
// region the test changed since the last read.
class ScriptedScreen {
 public:
  static constexpr int kWidth = 64;
  static constexpr int kHeight = 32;

  ScriptedScreen() { memset(pixels_.data(), 0x40, pixels_.stride() * kHeight); }
  // Reported as changed; the pixels stay as they were.
  void Change(const std::vector<webrtc::DesktopRect>& rects) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& r : rects)
      pending_.AddRect(r);
  }
  // B, G, R, A bytes as the X server's.
  void Paint(const webrtc::DesktopRect& rect, uint32_t bgra) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int y = rect.top(); y < rect.bottom(); ++y) {
      for (int x = rect.left(); x < rect.right(); ++x)
        memcpy(pixels_.GetFrameDataAtPos({x, y}), &bgra, 4);
    }
    pending_.AddRect(rect);
  }
  std::unique_ptr<webrtc::DesktopFrame> Read() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto frame = std::make_unique<webrtc::BasicDesktopFrame>(pixels_.size());
    frame->CopyPixelsFrom(pixels_, {0, 0}, webrtc::DesktopRect::MakeSize(pixels_.size()));
    frame->mutable_updated_region()->Swap(&pending_);
    pending_.Clear();
    return frame;
  }

 private:
  std::mutex mutex_;
  webrtc::BasicDesktopFrame pixels_{webrtc::DesktopSize(kWidth, kHeight)};
  webrtc::DesktopRegion pending_;
};

class ScriptedCapturer : public webrtc::DesktopCapturer {
 public:
  static constexpr int kWidth = ScriptedScreen::kWidth;
  static constexpr int kHeight = ScriptedScreen::kHeight;
  explicit ScriptedCapturer(ScriptedScreen* screen) : screen_(screen) {}
  void Start(Callback* callback) override { callback_ = callback; }
  void CaptureFrame() override { callback_->OnCaptureResult(Result::SUCCESS, screen_->Read()); }
  bool GetSourceList(SourceList* sources) override {
    sources->push_back({0, ""});
    return true;
  }
  bool SelectSource(SourceId) override { return true; }

 private:
  ScriptedScreen* const screen_;
  Callback* callback_ = nullptr;
};

// The damage reports the source asked for, fired by the test.
class DamageSwitch {
 public:
  class Reports : public ScreenDamage {
   public:
    explicit Reports(DamageSwitch* owner) : owner_(owner) {}
    ~Reports() override {
      std::lock_guard<std::mutex> lock(owner_->mutex_);
      owner_->on_damage_ = nullptr;
    }

   private:
    DamageSwitch* const owner_;
  };

  std::unique_ptr<ScreenDamage> Create(std::function<void()> on_damage) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_damage_ = std::move(on_damage);
    return std::make_unique<Reports>(this);
  }
  void Fire() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (on_damage_)
      on_damage_();
  }

 private:
  std::mutex mutex_;
  std::function<void()> on_damage_;
};

class UpdateSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  struct Seen {
    webrtc::VideoFrame::UpdateRect update;
    const webrtc::VideoFrameBuffer* buffer;
    uint16_t id;
  };
  void OnFrame(const webrtc::VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back({frame.update_rect(), frame.video_frame_buffer().get(), frame.id()});
    // A copy: the source may write into a picture nobody holds any more.
    last_ = webrtc::I420Buffer::Copy(*frame.video_frame_buffer()->ToI420());
    held_.push_back(holding_ ? frame.video_frame_buffer() : nullptr);
  }
  // Whether the pictures that come from now on are kept, as an encoder keeps them.
  void set_holding(bool holding) {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = holding;
  }
  rtc::scoped_refptr<webrtc::VideoFrameBuffer> held(size_t frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    return frame < held_.size() ? held_[frame] : nullptr;
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  rtc::scoped_refptr<webrtc::I420BufferInterface> last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
  rtc::scoped_refptr<webrtc::I420BufferInterface> last_;
  bool holding_ = false;
  std::vector<rtc::scoped_refptr<webrtc::VideoFrameBuffer>> held_;
};

class ScriptedCaptureTest : public ::testing::Test {
 protected:
  using Counts = DesktopCaptureTrackSource::Counts;
  static constexpr webrtc::VideoFrame::UpdateRect kWhole{0, 0, ScriptedCapturer::kWidth,
                                                         ScriptedCapturer::kHeight};
  static constexpr webrtc::VideoFrame::UpdateRect kNothing{0, 0, 0, 0};

  void SetUp() override {
    thread_ = rtc::Thread::Create();
    ASSERT_TRUE(thread_->Start());
    CaptureSourceDeps deps;
    deps.capturer = [this](const webrtc::DesktopCaptureOptions&) {
      return std::make_unique<ScriptedCapturer>(&screen_);
    };
    deps.damage = [this](std::function<void()> f) { return damage_.Create(std::move(f)); };
    deps.clock = &clock_;
    deps.changes = changes_;
    source_ = rtc::make_ref_counted<DesktopCaptureTrackSource>(thread_.get(), std::move(deps));
    Attach(source_, &sink_);
  }
  void TearDown() override {
    source_->Stop();
    Detach(source_, &sink_);
    source_ = nullptr;
    thread_->Stop();
  }

  // A few more turns of the loop have run.
  void Turns(int n = 3) {
    const int64_t start = source_->counts().turns;
    ASSERT_TRUE(WaitFor([&] { return source_->counts().turns >= start + n; }));
  }
  bool Until(const std::function<bool(const Counts&)>& done) {
    return WaitFor([&] { return done(source_->counts()); });
  }
  // A host that has accepted, its first (whole) frame out.
  void StartDelivering() {
    source_->SetDelivering(true);
    source_->Start(&peer_);
    ASSERT_TRUE(Until([](const Counts& c) { return c.delivered == 1; }));
    ASSERT_EQ(sink_.seen().size(), 1u);
    EXPECT_EQ(sink_.seen()[0].update, kWhole);
  }

  std::unique_ptr<rtc::Thread> thread_;
  webrtc::SimulatedClock clock_{webrtc::Timestamp::Seconds(1000)};
  ScriptedScreen screen_;
  DamageSwitch damage_;
  const rtc::scoped_refptr<FrameChanges> changes_ = FrameChanges::Create();
  rtc::scoped_refptr<DesktopCaptureTrackSource> source_;
  FakePeer peer_;
  UpdateSink sink_;
};

TEST_F(ScriptedCaptureTest, OnlyChangedFramesGoOutWithTheirRegion) {
  StartDelivering();
  Turns();
  EXPECT_EQ(source_->counts().reads, 1) << "no damage, no read";

  // Damage whose pixels turn out unchanged: read, neither converted nor delivered.
  clock_.AdvanceTimeMilliseconds(40);
  damage_.Fire();
  ASSERT_TRUE(Until([](const Counts& c) { return c.reads == 2; }));
  EXPECT_EQ(source_->counts().unchanged, 1);
  EXPECT_EQ(sink_.seen().size(), 1u);

  struct {
    std::vector<webrtc::DesktopRect> changed;
    webrtc::VideoFrame::UpdateRect update;
  } cases[] = {
      {{webrtc::DesktopRect::MakeXYWH(10, 20, 30, 5)}, {10, 20, 30, 5}},
      // Several regions go out as the rectangle around them.
      {{webrtc::DesktopRect::MakeXYWH(0, 0, 4, 4), webrtc::DesktopRect::MakeXYWH(50, 20, 10, 10)},
       {0, 0, 60, 30}},
  };
  for (const auto& c : cases) {
    const size_t before = sink_.seen().size();
    screen_.Change(c.changed);
    clock_.AdvanceTimeMilliseconds(40);
    damage_.Fire();
    ASSERT_TRUE(WaitFor([&] { return sink_.seen().size() == before + 1; }));
    EXPECT_EQ(sink_.seen().back().update, c.update);
  }
}

// Beside the rectangle around them, the changes themselves go to the encoder under the
// frame's id: whole at first, the regions read, nothing for a repeat.
TEST_F(ScriptedCaptureTest, EachFrameNamesItsChangesByItsId) {
  constexpr int kW = ScriptedCapturer::kWidth, kH = ScriptedCapturer::kHeight;
  StartDelivering();
  const auto taken = [&](size_t frame) {
    return changes_->Take(sink_.seen()[frame].id, kW, kH).value_or(webrtc::DesktopRegion());
  };
  EXPECT_TRUE(taken(0).Equals(webrtc::DesktopRegion(webrtc::DesktopRect::MakeWH(kW, kH))));

  const webrtc::DesktopRect a = webrtc::DesktopRect::MakeXYWH(0, 0, 4, 4);
  const webrtc::DesktopRect b = webrtc::DesktopRect::MakeXYWH(50, 20, 10, 10);
  screen_.Change({a, b});
  clock_.AdvanceTimeMilliseconds(40);
  damage_.Fire();
  ASSERT_TRUE(WaitFor([&] { return sink_.seen().size() == 2; }));
  webrtc::DesktopRegion ab(a);
  ab.AddRect(b);
  EXPECT_TRUE(taken(1).Equals(ab));
  EXPECT_EQ(sink_.seen()[1].update, (webrtc::VideoFrame::UpdateRect{0, 0, 60, 30}));

  clock_.AdvanceTimeMilliseconds(DesktopCaptureTrackSource::kRepeatIntervalMs);
  ASSERT_TRUE(WaitFor([&] { return sink_.seen().size() == 3; }));
  const absl::optional<webrtc::DesktopRegion> repeat = changes_->Take(sink_.seen()[2].id, kW, kH);
  ASSERT_TRUE(repeat);
  EXPECT_TRUE(repeat->is_empty());
}

// The first place where two pictures of one size differ, or "" when they are the same.
std::string FirstDifference(const webrtc::I420BufferInterface& a,
                            const webrtc::I420BufferInterface& b) {
  const struct {
    const char* name;
    const uint8_t* a;
    int a_stride;
    const uint8_t* b;
    int b_stride;
    int w, h;
  } planes[] = {
      {"Y", a.DataY(), a.StrideY(), b.DataY(), b.StrideY(), a.width(), a.height()},
      {"U", a.DataU(), a.StrideU(), b.DataU(), b.StrideU(), a.ChromaWidth(), a.ChromaHeight()},
      {"V", a.DataV(), a.StrideV(), b.DataV(), b.StrideV(), a.ChromaWidth(), a.ChromaHeight()},
  };
  for (const auto& plane : planes) {
    for (int y = 0; y < plane.h; ++y) {
      for (int x = 0; x < plane.w; ++x) {
        if (plane.a[y * plane.a_stride + x] != plane.b[y * plane.b_stride + x])
          return std::string(plane.name) + " at " + std::to_string(x) + "," + std::to_string(y);
      }
    }
  }
  return "";
}

// Only the changes are converted, onto the last picture: what goes out is the whole screen
// converted anew, whatever the changes' edges (odd ones share chroma with their
// neighbours). The changes go into the last picture itself once nobody holds it; a picture
// still held (on its way to the encoder) is copied and left as it was.
TEST_F(ScriptedCaptureTest, PictureWithOnlyTheChangesConvertedIsTheWholeScreen) {
  constexpr int kW = ScriptedScreen::kWidth, kH = ScriptedScreen::kHeight;
  StartDelivering();
  const webrtc::VideoFrameBuffer* const first = sink_.seen()[0].buffer;
  const struct {
    std::vector<webrtc::DesktopRect> rects;
    uint32_t bgra;
  } paints[] = {
      {{webrtc::DesktopRect::MakeXYWH(3, 5, 7, 3)}, 0xFF2080F0},
      {{webrtc::DesktopRect::MakeXYWH(4, 6, 1, 1)}, 0xFFF00010},  // inside the last one
      {{webrtc::DesktopRect::MakeXYWH(kW - 3, kH - 1, 3, 1)}, 0xFF10F010},
      {{webrtc::DesktopRect::MakeXYWH(0, 0, 1, kH), webrtc::DesktopRect::MakeXYWH(31, 15, 2, 2)},
       0xFF0000FF},
  };
  for (const bool holding : {false, true}) {
    SCOPED_TRACE(holding ? "each picture held" : "nobody holds a picture");
    sink_.set_holding(holding);
    uint32_t shade = holding ? 0x00404040 : 0;
    for (const auto& p : paints) {
      const size_t before = sink_.seen().size();
      const rtc::scoped_refptr<webrtc::I420BufferInterface> earlier = sink_.last();
      for (const auto& r : p.rects)
        screen_.Paint(r, p.bgra ^ shade);
      shade += 0x00101010;
      clock_.AdvanceTimeMilliseconds(40);
      damage_.Fire();
      ASSERT_TRUE(WaitFor([&] { return sink_.seen().size() == before + 1; }));
      const UpdateSink::Seen seen = sink_.seen().back();
      ASSERT_NE(seen.update.width, kW) << "a partial frame";

      const std::unique_ptr<webrtc::DesktopFrame> screen = screen_.Read();
      const rtc::scoped_refptr<webrtc::I420Buffer> whole = webrtc::I420Buffer::Create(kW, kH);
      ASSERT_EQ(libyuv::ARGBToI420(screen->data(), screen->stride(), whole->MutableDataY(),
                                   whole->StrideY(), whole->MutableDataU(), whole->StrideU(),
                                   whole->MutableDataV(), whole->StrideV(), kW, kH),
                0);
      EXPECT_EQ(FirstDifference(*sink_.last(), *whole), "")
          << "after painting " << p.rects[0].left() << "," << p.rects[0].top();
      if (!holding) {
        EXPECT_EQ(seen.buffer, first) << "the same picture, changed in place";
        continue;
      }
      // The pass's first picture came before the holding.
      const rtc::scoped_refptr<webrtc::VideoFrameBuffer> held = sink_.held(before - 1);
      if (&p == paints)
        continue;
      ASSERT_TRUE(held);
      EXPECT_NE(seen.buffer, held.get());
      EXPECT_EQ(FirstDifference(*held->ToI420(), *earlier), "") << "a held picture changed";
    }
  }
}

TEST_F(ScriptedCaptureTest, UnchangedPictureRepeatsOnceASecond) {
  StartDelivering();
  const webrtc::VideoFrameBuffer* first = sink_.seen()[0].buffer;
  clock_.AdvanceTimeMilliseconds(999);
  Turns();
  EXPECT_EQ(source_->counts().repeats, 0);
  clock_.AdvanceTimeMilliseconds(1);
  ASSERT_TRUE(Until([](const Counts& c) { return c.repeats == 1; }));
  ASSERT_EQ(sink_.seen().size(), 2u);
  EXPECT_EQ(sink_.seen()[1].update, kNothing);
  EXPECT_EQ(sink_.seen()[1].buffer, first) << "the same picture again, not read anew";
  EXPECT_EQ(source_->counts().reads, 1);

  clock_.AdvanceTimeMilliseconds(500);
  Turns();
  EXPECT_EQ(source_->counts().repeats, 1);
  clock_.AdvanceTimeMilliseconds(500);
  ASSERT_TRUE(Until([](const Counts& c) { return c.repeats == 2; }));

  // A change delivered starts the second again.
  screen_.Change({webrtc::DesktopRect::MakeXYWH(1, 1, 2, 2)});
  clock_.AdvanceTimeMilliseconds(100);
  damage_.Fire();
  ASSERT_TRUE(Until([](const Counts& c) { return c.delivered == 4; }));
  clock_.AdvanceTimeMilliseconds(900);
  Turns();
  EXPECT_EQ(source_->counts().repeats, 2);
}

// A still screen's repeats end a few seconds after its last change; a change starts them
// again.
TEST_F(ScriptedCaptureTest, RepeatsOfAStillScreenEnd) {
  constexpr int kRepeats =
      DesktopCaptureTrackSource::kRepeatForMs / DesktopCaptureTrackSource::kRepeatIntervalMs;
  StartDelivering();
  for (int i = 1; i <= kRepeats; ++i) {
    clock_.AdvanceTimeMilliseconds(DesktopCaptureTrackSource::kRepeatIntervalMs);
    ASSERT_TRUE(Until([i](const Counts& c) { return c.repeats == i; }));
  }
  clock_.AdvanceTimeMilliseconds(DesktopCaptureTrackSource::kRepeatIntervalMs);
  Turns();
  clock_.AdvanceTimeMilliseconds(60 * DesktopCaptureTrackSource::kRepeatIntervalMs);
  Turns();
  EXPECT_EQ(source_->counts().repeats, kRepeats);
  EXPECT_EQ(source_->counts().delivered, 1 + kRepeats);

  screen_.Change({webrtc::DesktopRect::MakeXYWH(1, 1, 2, 2)});
  damage_.Fire();
  ASSERT_TRUE(Until([](const Counts& c) { return c.delivered == 2 + kRepeats; }));
  clock_.AdvanceTimeMilliseconds(DesktopCaptureTrackSource::kRepeatIntervalMs);
  ASSERT_TRUE(Until([](const Counts& c) { return c.repeats == kRepeats + 1; }));
}

// Damage that changed nothing does not hold the repeat back.
TEST_F(ScriptedCaptureTest, RepeatComesThroughDamageThatChangedNothing) {
  StartDelivering();
  damage_.Fire();  // within 30 ms of the first read: taken by the next turn
  clock_.AdvanceTimeMilliseconds(1000);
  Counts c;
  ASSERT_TRUE(WaitFor([&] {
    c = source_->counts();
    return c.reads == 2;
  }));
  EXPECT_EQ(c.unchanged, 1);
  EXPECT_EQ(c.repeats, 1) << "in the same turn as the read";
}

TEST_F(ScriptedCaptureTest, ChangeAfterQuietSpellIsReadAtOnce) {
  StartDelivering();
  clock_.AdvanceTimeMilliseconds(5000);
  screen_.Change({webrtc::DesktopRect::MakeXYWH(0, 0, 8, 8)});
  damage_.Fire();
  ASSERT_TRUE(Until([](const Counts& c) { return c.reads == 2; }));
  EXPECT_EQ(source_->counts().woken, 1) << "read on the report, not at a turn";

  // Within 30 ms of that read: the change waits for the turn that is due.
  screen_.Change({webrtc::DesktopRect::MakeXYWH(8, 8, 8, 8)});
  clock_.AdvanceTimeMilliseconds(29);
  damage_.Fire();
  Turns();
  EXPECT_EQ(source_->counts().reads, 2) << "never two reads within 30 ms";
  clock_.AdvanceTimeMilliseconds(1);
  ASSERT_TRUE(Until([](const Counts& c) { return c.reads == 3; }));
  EXPECT_EQ(source_->counts().woken, 1);
  EXPECT_EQ(sink_.seen().back().update, (webrtc::VideoFrame::UpdateRect{8, 8, 8, 8}));
}

// A side that shows nobody its screen reads only to notice its displays.
TEST_F(ScriptedCaptureTest, NotDeliveringReadsOnlyForDisplayChanges) {
  source_->Start(&peer_);
  ASSERT_TRUE(Until([](const Counts& c) { return c.reads == 1; }));
  clock_.AdvanceTimeMilliseconds(40);
  screen_.Change({webrtc::DesktopRect::MakeXYWH(0, 0, 8, 8)});
  damage_.Fire();
  Turns();
  EXPECT_EQ(source_->counts().reads, 1);
  EXPECT_EQ(source_->counts().woken, 0);

  source_->SetScreenPpi(120);
  ASSERT_TRUE(WaitFor([&] { return peer_.Calls().size() == 3; }));
  EXPECT_EQ(source_->counts().reads, 2);
  EXPECT_EQ(peer_.Calls(), (std::vector<std::string>{"device", "resolution", "reset"}));
  EXPECT_TRUE(sink_.seen().empty());

  // Being told sends the picture whole at once, though nothing changed since the last
  // read: before the next turn (counts() queues behind the switch on the capture thread).
  clock_.AdvanceTimeMilliseconds(40);
  source_->SetDelivering(true);
  const Counts c = source_->counts();
  EXPECT_EQ(c.delivered, 1);
  EXPECT_EQ(c.reads, 3);
  ASSERT_EQ(sink_.seen().size(), 1u);
  EXPECT_EQ(sink_.seen()[0].update, kWhole);
}

// Stop ends delivering, also when the switch on was still on its way; a new start
// delivers only once told again.
TEST_F(ScriptedCaptureTest, StopEndsDelivering) {
  StartDelivering();
  thread_->BlockingCall([&] {
    source_->SetDelivering(true);  // runs after the Stop below
    source_->Stop();
  });
  source_->Start(&peer_);
  Turns();
  EXPECT_EQ(source_->counts().reads, 2) << "the start's read";
  EXPECT_EQ(sink_.seen().size(), 1u);

  clock_.AdvanceTimeMilliseconds(40);
  source_->SetDelivering(true);
  ASSERT_TRUE(WaitFor([&] { return sink_.seen().size() == 2; }));
  EXPECT_EQ(sink_.seen()[1].update, kWhole);
}

TEST_F(ScriptedCaptureTest, RefreshRequestSendsTheWholePicture) {
  StartDelivering();
  clock_.AdvanceTimeMilliseconds(40);
  source_->RequestRefreshFrame();
  ASSERT_TRUE(WaitFor([&] { return sink_.seen().size() == 2; }));
  EXPECT_EQ(sink_.seen()[1].update, kWhole);
  EXPECT_EQ(source_->counts().reads, 2);
}

// The real screen: a window mapped after a quiet spell is reported, read and delivered
// with a rectangle that covers it, the rest of the screen left out.
TEST_F(CaptureTest, ChangedRegionOfTheRealScreen) {
  std::atomic<int> reports{0};
  auto damage = ScreenDamage::Create([&] { ++reports; });
  ASSERT_TRUE(damage);
  UpdateSink updates;
  Attach(source_, &updates);
  source_->SetDelivering(true);
  source_->Start(&peer_);
  Painter painter;
  // The capturer's first region after its whole first read may hold all it saw before.
  auto delivered_after = [&](size_t n) {
    return WaitFor([&] {
      auto seen = updates.seen();
      for (size_t i = n; i < seen.size(); ++i) {
        if (seen[i].update.width > 0)
          return true;
      }
      return false;
    });
  };
  ASSERT_TRUE(delivered_after(0));
  painter.Rectangle(100, 100, 20, 20, 0x00FF00);
  ASSERT_TRUE(delivered_after(1));
  const auto before = source_->counts();
  const int reports_before = reports.load();

  const size_t seen = updates.seen().size();
  painter.Rectangle(300, 200, 100, 50, 0x0000FF);
  ASSERT_TRUE(WaitFor([&] { return reports.load() > reports_before; }));
  ASSERT_TRUE(delivered_after(seen));
  webrtc::VideoFrame::UpdateRect update{0, 0, 0, 0};
  for (const auto& s : updates.seen())
    update = s.update.width > 0 ? s.update : update;
  EXPECT_LT(update.width, 3840) << "only the changed region";
  EXPECT_LE(update.offset_x, 300);
  EXPECT_LE(update.offset_y, 200);
  EXPECT_GE(update.offset_x + update.width, 400);
  EXPECT_GE(update.offset_y + update.height, 250);
  EXPECT_GT(source_->counts().reads, before.reads);
  source_->Stop();
  Detach(source_, &updates);
}

// Reports keep coming through a long stream of changes, each batch taken before the next.
TEST(ScreenDamageTest, KeepsReportingThroughAStreamOfChanges) {
  std::atomic<int> reports{0};
  auto damage = ScreenDamage::Create([&] { ++reports; });
  ASSERT_TRUE(damage);
  Painter painter;
  Window window = painter.Rectangle(10, 10, 50, 50, 0x00FF00);
  for (int i = 0; i < 200; ++i) {
    const int before = reports.load();
    painter.Fill(window, i % 2 ? 0xFF0000 : 0x0000FF);
    ASSERT_TRUE(WaitFor([&] { return reports.load() > before; })) << "change " << i;
  }
}

// A window that goes away uncovers what lay beneath: a change like any other.
TEST(ScreenDamageTest, ReportsAWindowThatGoesAway) {
  std::atomic<int> reports{0};
  auto damage = ScreenDamage::Create([&] { ++reports; });
  ASSERT_TRUE(damage);
  auto painter = std::make_unique<Painter>();
  painter->Rectangle(10, 10, 50, 50, 0x00FF00);
  ASSERT_TRUE(WaitFor([&] { return reports.load() > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int before = reports.load();
  painter.reset();  // closes its connection: the window is destroyed
  ASSERT_TRUE(WaitFor([&] { return reports.load() > before; }));
}

// Each kind of display change is reported: the capture loop reads the display list only
// then.
TEST(DisplayChangesTest, ReportsMonitorsThatComeAndGo) {
  std::atomic<int> reports{0};
  auto changes = DisplayChanges::Create([&] { ++reports; });
  ASSERT_TRUE(changes);
  for (const char* change :
       {"--setmonitor WATCHED 1920/508x1080/286+1920+0 none", "--delmonitor WATCHED"}) {
    SCOPED_TRACE(change);
    const int before = reports.load();
    ASSERT_TRUE(server->Xrandr(change));
    EXPECT_TRUE(WaitFor([&] { return reports.load() > before; }));
  }
}

}  // namespace
}  // namespace quorvale
