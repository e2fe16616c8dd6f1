// The "remote-video" behaviour and the test pattern: the registry, the frame queue and
// its bound, the size bound of a peer's frames, the render thread against a recording
// destination (start, restart on a new size, a second bind, a destination that is not
// alive, detaching).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <thread>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "platform/engine/sciter_behavior.h"
#include "remote/remote_video.h"
#include "remote/video_generator.h"
#include "rtc_base/ref_counted_object.h"
#include "tests/peer/log_count.h"

namespace sciter {
namespace {

using namespace std::chrono_literals;

class RecordingDestination : public video_destination {
 public:
  bool is_alive() override { return alive.load(); }
  bool start_streaming(int w, int h, int cs, om::iasset*) override {
    std::lock_guard<std::mutex> l(mu);
    events.push_back("start " + std::to_string(w) + "x" + std::to_string(h) + " " +
                     std::to_string(cs));
    return true;
  }
  bool stop_streaming() override {
    std::lock_guard<std::mutex> l(mu);
    events.push_back("stop");
    return true;
  }
  void prepare_buffers(int w, int h) override {
    std::lock_guard<std::mutex> l(mu);
    events.push_back("prepare " + std::to_string(w) + "x" + std::to_string(h));
  }
  bool render_frame(const uint8_t* data, size_t size, int stride) override {
    std::lock_guard<std::mutex> l(mu);
    ++frames;
    last_size = size;
    first_pixel.assign(data, data + 4);
    if (block_rendering)
      std::this_thread::sleep_for(20ms);
    return true;
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> l(mu);
    return events;
  }
  int Frames() {
    std::lock_guard<std::mutex> l(mu);
    return frames;
  }

  std::atomic<bool> alive{true};
  std::mutex mu;
  std::vector<std::string> events;
  int frames = 0;
  size_t last_size = 0;
  std::vector<uint8_t> first_pixel;
  bool block_rendering = false;
};

webrtc::VideoFrame Frame(int w,
                         int h,
                         webrtc::VideoRotation rotation = webrtc::kVideoRotation_0,
                         uint8_t y = 235) {
  auto buffer = webrtc::I420Buffer::Create(w, h);
  webrtc::I420Buffer::SetBlack(buffer.get());
  memset(buffer->MutableDataY(), y, static_cast<size_t>(buffer->StrideY()) * h);
  return webrtc::VideoFrame::Builder()
      .set_video_frame_buffer(buffer)
      .set_rotation(rotation)
      .build();
}

template <typename F>
bool WaitFor(F done, std::chrono::milliseconds timeout = 5s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A behaviour as the engine holds it: created, attached, bound.
struct Bound {
  om::hasset<remote_video> handler;
  om::hasset<RecordingDestination> destination{new RecordingDestination()};
  element he;

  explicit Bound(remote_video* h) : handler(h) {
    handler->attached(he);
    Bind(destination.get());
  }
  void Bind(om::iasset* reason) {
    behavior_event_params p;
    p.cmd = VIDEO_BIND_RQ;
    p.reason = reason;
    EXPECT_TRUE(handler->on_event(he, p));
  }
};

// A track that records its sinks.
class FakeTrack : public webrtc::VideoTrackInterface {
 public:
  std::string kind() const override { return kVideoKind; }
  std::string id() const override { return "fake"; }
  bool enabled() const override { return true; }
  bool set_enabled(bool) override { return true; }
  TrackState state() const override { return kLive; }
  void RegisterObserver(webrtc::ObserverInterface*) override {}
  void UnregisterObserver(webrtc::ObserverInterface*) override {}
  webrtc::VideoTrackSourceInterface* GetSource() const override { return nullptr; }
  void AddOrUpdateSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink,
                       const rtc::VideoSinkWants&) override {
    std::lock_guard<std::mutex> l(mu);
    sinks.push_back(sink);
  }
  void RemoveSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) override {
    std::lock_guard<std::mutex> l(mu);
    std::erase(sinks, sink);
  }
  std::mutex mu;
  std::vector<rtc::VideoSinkInterface<webrtc::VideoFrame>*> sinks;
};

TEST(RemoteVideo, RegistryAndSinks) {
  auto& factory = remote_video_factory::instance();
  EXPECT_EQ(behavior_factory::find("remote-video"), &factory);
  EXPECT_EQ(factory.find_source("123-remote"), nullptr);
  factory.unregister_source("nothing-here");  // nothing happens
  element he(nullptr, 1, {{"id", "123-remote"}});
  // An element created before its id is registered never receives frames.
  om::hasset<event_handler> early(factory.create(he));
  ASSERT_TRUE(early);
  early->attached(he);

  using Track = rtc::RefCountedObject<FakeTrack>;
  rtc::scoped_refptr<Track> first(new Track());
  rtc::scoped_refptr<Track> second(new Track());
  factory.register_source("123-remote", first);
  factory.register_source("123-remote", second);  // replaces (and releases) the first
  EXPECT_TRUE(first->HasOneRef());
  EXPECT_EQ(factory.find_source("123-remote").get(), second.get());

  // The registry's own sink (the last frame for a late element) went with the first.
  EXPECT_TRUE(first->sinks.empty());
  ASSERT_EQ(second->sinks.size(), 1u);
  om::hasset<event_handler> h(factory.create(he));
  h->attached(he);
  ASSERT_EQ(second->sinks.size(), 2u);
  // The behaviour keeps its track after the entry goes.
  factory.unregister_source("123-remote");
  EXPECT_EQ(factory.find_source("123-remote"), nullptr);
  EXPECT_FALSE(second->HasOneRef());
  EXPECT_EQ(second->sinks.size(), 1u);
  h->detached(he);
  EXPECT_TRUE(second->sinks.empty());
  early->detached(he);
}

// The call's first picture often arrives while the video window is still being shown:
// an element attached later draws it at once, and never over a newer frame.
TEST(RemoteVideo, AnElementAttachedLateDrawsTheFrameThatCameBefore) {
  auto& factory = remote_video_factory::instance();
  using Track = rtc::RefCountedObject<FakeTrack>;
  rtc::scoped_refptr<Track> track(new Track());
  factory.register_source("late-remote", track);
  ASSERT_EQ(track->sinks.size(), 1u);
  rtc::VideoSinkInterface<webrtc::VideoFrame>* keeper = track->sinks[0];
  element he(nullptr, 1, {{"id", "late-remote"}});

  const struct {
    std::vector<uint8_t> before;  // luma of the frames that came before the element
    int drawn;                    // frames the element's destination got
    uint8_t first_red;
  } cases[] = {
      {{}, 0, 0},
      {{235}, 1, 255},      // white
      {{16, 235}, 1, 255},  // the newest, whichever it is
      {{235, 16}, 1, 0},
  };
  for (const auto& c : cases) {
    factory.register_source("late-remote", track);  // a fresh keeper
    keeper = track->sinks.back();
    for (uint8_t y : c.before)
      keeper->OnFrame(Frame(64, 32, webrtc::kVideoRotation_0, y));
    Bound b(static_cast<remote_video*>(factory.create(he)));
    if (c.drawn) {
      ASSERT_TRUE(WaitFor([&] { return b.destination->Frames() >= 1; }));
      std::lock_guard<std::mutex> l(b.destination->mu);
      EXPECT_EQ(b.destination->first_pixel[2], c.first_red) << int(c.before.back());
    } else {
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(b.destination->Frames(), 0);
    }
    b.handler->detached(b.he);
  }

  // A frame that reaches the element itself first is not followed by the older one.
  factory.register_source("late-remote", track);
  track->sinks.back()->OnFrame(Frame(64, 32, webrtc::kVideoRotation_0, 235));
  om::hasset<remote_video> h(static_cast<remote_video*>(factory.create(he)));
  h->OnFrame(Frame(64, 32, webrtc::kVideoRotation_0, 16));
  h->attached(he);
  EXPECT_EQ(h->stats().queued, 1);
  h->detached(he);
  factory.unregister_source("late-remote");
  EXPECT_TRUE(track->sinks.empty());
}

// A buffer that claims any size while holding nothing; converting it is counted.
class ClaimingBuffer : public webrtc::VideoFrameBuffer {
 public:
  ClaimingBuffer(int width, int height, std::atomic<int>* conversions)
      : width_(width), height_(height), conversions_(conversions) {}
  Type type() const override { return Type::kNative; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  rtc::scoped_refptr<webrtc::I420BufferInterface> ToI420() override {
    conversions_->fetch_add(1);
    return nullptr;
  }

 private:
  const int width_;
  const int height_;
  std::atomic<int>* const conversions_;
};

webrtc::VideoFrame Claiming(int w, int h, std::atomic<int>* conversions) {
  return webrtc::VideoFrame::Builder()
      .set_video_frame_buffer(rtc::make_ref_counted<ClaimingBuffer>(w, h, conversions))
      .build();
}

constexpr char kRefusedLine[] = "remote_video, frame of ";

// A host can claim any picture size: a frame beyond any real display is dropped before it
// is converted or drawn, with one log line for the call, and the call's later frames of a
// real size show.
TEST(RemoteVideo, AFrameOverTheSizeBoundIsRefusedBeforeAnythingIsAllocated) {
  LogCount refused_lines(kRefusedLine);
  std::atomic<int> conversions{0};
  Bound b(new remote_video(nullptr));
  const struct {
    int width, height;
    bool shown;
  } cases[] = {
      {quorvale::kMaxVideoSide, 16, true},
      {16, quorvale::kMaxVideoSide, true},
      {quorvale::kMaxVideoSide + 1, 16, false},
      {16, quorvale::kMaxVideoSide + 1, false},
      {1 << 30, 1 << 30, false},
      {INT_MAX, INT_MAX, false},
      {0, 16, false},
      {-16, 16, false},
  };
  int shown = 0;
  int64_t refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    if (c.shown) {
      b.handler->OnFrame(Frame(c.width, c.height));
      ++shown;
      ASSERT_TRUE(WaitFor([&] { return b.destination->Frames() == shown; }));
    } else {
      for (int i = 0; i < 3; ++i)
        b.handler->OnFrame(Claiming(c.width, c.height, &conversions));
      refused += 3;
    }
    EXPECT_EQ(b.handler->stats().refused, refused);
  }
  b.handler->OnFrame(Frame(64, 32));
  ASSERT_TRUE(WaitFor([&] { return b.destination->Frames() == shown + 1; }));
  EXPECT_EQ(conversions.load(), 0);
  EXPECT_EQ(b.handler->stats().queued, shown + 1);
  EXPECT_EQ(b.destination->Events(),
            (std::vector<std::string>{"start 8192x16 8", "stop", "start 16x8192 8", "stop",
                                      "start 64x32 8"}));
  EXPECT_EQ(refused_lines.count(), 1);
  b.handler->detached(b.he);
}

// The frame kept for a late element is bounded too, and the track's elements share its
// one line.
TEST(RemoteVideo, TheKeptFrameIsBoundedAndTheCallLogsOnce) {
  LogCount refused_lines(kRefusedLine);
  std::atomic<int> conversions{0};
  auto& factory = remote_video_factory::instance();
  using Track = rtc::RefCountedObject<FakeTrack>;
  rtc::scoped_refptr<Track> track(new Track());
  factory.register_source("huge-remote", track);
  rtc::VideoSinkInterface<webrtc::VideoFrame>* keeper = track->sinks.back();
  keeper->OnFrame(Frame(64, 32));
  keeper->OnFrame(Claiming(1 << 20, 1 << 20, &conversions));
  keeper->OnFrame(Claiming(1 << 20, 16, &conversions));
  element he(nullptr, 1, {{"id", "huge-remote"}});
  {
    // The kept frame is the last one of a real size.
    Bound b(static_cast<remote_video*>(factory.create(he)));
    ASSERT_TRUE(WaitFor([&] { return b.destination->Frames() == 1; }));
    EXPECT_EQ(b.destination->Events()[0], "start 64x32 8");
    b.handler->OnFrame(Claiming(16, 1 << 20, &conversions));
    EXPECT_EQ(b.handler->stats().refused, 1);
    b.handler->detached(b.he);
  }
  factory.register_source("huge-remote", track);  // the next call: a fresh keeper
  keeper = track->sinks.back();
  keeper->OnFrame(Claiming(1 << 20, 1 << 20, &conversions));
  {
    // Attaching queues the kept frame at once: there is none.
    Bound b(static_cast<remote_video*>(factory.create(he)));
    EXPECT_EQ(b.handler->stats().queued, 0);
    b.handler->detached(b.he);
  }
  factory.unregister_source("huge-remote");
  EXPECT_EQ(conversions.load(), 0);
  EXPECT_EQ(refused_lines.count(), 2);  // one for each call
}

TEST(RemoteVideo, StreamsAndRestartsOnANewSize) {
  Bound b(new remote_video(nullptr));
  b.handler->OnFrame(Frame(1920, 1080));
  ASSERT_TRUE(WaitFor([&] { return b.destination->Frames() == 1; }));
  b.handler->OnFrame(Frame(1920, 1080));
  ASSERT_TRUE(WaitFor([&] { return b.destination->Frames() == 2; }));
  b.handler->OnFrame(Frame(1280, 720));
  ASSERT_TRUE(WaitFor([&] { return b.destination->Frames() == 3; }));
  EXPECT_EQ(b.destination->Events(),
            (std::vector<std::string>{"start 1920x1080 8", "stop", "start 1280x720 8"}));
  {
    std::lock_guard<std::mutex> l(b.destination->mu);
    EXPECT_EQ(b.destination->last_size, 3686400u);
    // Y 235 (white) as B, G, R, A bytes.
    ASSERT_EQ(b.destination->first_pixel.size(), 4u);
    EXPECT_GT(b.destination->first_pixel[0], 240);
    EXPECT_EQ(b.destination->first_pixel[3], 255);
  }
  b.handler->detached(b.he);
  EXPECT_EQ(b.destination->Events().back(), "stop");
  EXPECT_FALSE(b.handler->render_thread_running());
}

// Frames announced ahead of the first have the buffers made ready for them, once; a first
// frame of another size (smaller or larger) is drawn whole at its own size, and an
// announcement after it, or over the size bound, changes nothing.
TEST(RemoteVideo, ExpectedFramesGetTheirBuffersAheadOfTheFirst) {
  for (const auto& [w, h] : {std::pair{1280, 720}, std::pair{2560, 1440}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Bound b(new remote_video(nullptr));
    b.handler->expect_frames(1920, 1080);
    ASSERT_TRUE(WaitFor([&] { return b.destination->Events().size() == 1; }));
    EXPECT_EQ(b.destination->Events().front(), "prepare 1920x1080");
    b.handler->OnFrame(Frame(w, h));
    ASSERT_TRUE(WaitFor([&] { return b.destination->Frames() == 1; }));
    b.handler->expect_frames(1920, 1080);
    b.handler->expect_frames(100000, 100000);
    b.handler->OnFrame(Frame(w, h));
    ASSERT_TRUE(WaitFor([&] { return b.destination->Frames() == 2; }));
    EXPECT_EQ(b.destination->Events(),
              (std::vector<std::string>{"prepare 1920x1080", "start " + std::to_string(w) + "x" +
                                                                 std::to_string(h) + " 8"}));
    {
      std::lock_guard<std::mutex> l(b.destination->mu);
      EXPECT_EQ(b.destination->last_size, static_cast<size_t>(w) * h * 4);
      ASSERT_EQ(b.destination->first_pixel.size(), 4u);
      EXPECT_GT(b.destination->first_pixel[0], 240);
    }
    b.handler->detached(b.he);
  }
}

// Announced frames wait for a destination that is alive; a frame that comes first needs
// no announcement.
TEST(RemoteVideo, ExpectedFramesWaitForALiveDestination) {
  Bound b(new remote_video(nullptr));
  b.destination->alive.store(false);
  b.handler->expect_frames(1920, 1080);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(b.destination->Events().empty());
  b.destination->alive.store(true);
  b.handler->OnFrame(Frame(640, 480));
  ASSERT_TRUE(WaitFor([&] { return b.destination->Frames() == 1; }));
  EXPECT_EQ(b.destination->Events(), (std::vector<std::string>{"start 640x480 8"}));
  b.handler->detached(b.he);
}

TEST(RemoteVideo, RotatedFramesAreTurned) {
  Bound b(new remote_video(nullptr));
  b.handler->OnFrame(Frame(1080, 1920, webrtc::kVideoRotation_90));
  ASSERT_TRUE(WaitFor([&] { return b.destination->Frames() == 1; }));
  EXPECT_EQ(b.destination->Events()[0], "start 1920x1080 8");
  b.handler->detached(b.he);
}

TEST(RemoteVideo, QueueKeepsTheNewestFrames) {
  Bound b(new remote_video(nullptr));
  b.destination->alive = false;  // nothing is taken meanwhile
  for (int i = 0; i < 50; ++i)
    b.handler->OnFrame(Frame(64, 64));
  auto s = b.handler->stats();
  EXPECT_EQ(s.queued, 50);
  EXPECT_EQ(s.dropped, 50 - static_cast<int64_t>(remote_video::kMaxQueuedFrames));
  // A destination that is not alive is waited for without spinning: a few turns of
  // the idle wait, not thousands of renders or starts.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(b.destination->Frames(), 0);
  b.destination->alive = true;
  ASSERT_TRUE(WaitFor(
      [&] { return b.destination->Frames() == static_cast<int>(remote_video::kMaxQueuedFrames); }));
  b.handler->detached(b.he);
}

// A call on an unchanging screen sends no frames: the render thread then sleeps until
// one comes instead of waking on a timer, and wakes for each frame that does.
TEST(RemoteVideo, IdleRenderThreadSleepsUntilAFrame) {
  Bound b(new remote_video(nullptr));
  ASSERT_TRUE(WaitFor([&] { return b.handler->render_thread_running(); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(b.handler->stats().turns, 0);
  for (int i = 1; i <= 3; ++i) {
    b.handler->OnFrame(Frame(64, 64));
    ASSERT_TRUE(WaitFor([&] { return b.destination->Frames() == i; }));
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(b.handler->stats().turns, 3);
  b.handler->detached(b.he);
}

TEST(RemoteVideo, SecondBindTakesTheThreadOver) {
  Bound b(new remote_video(nullptr));
  om::hasset<RecordingDestination> second(new RecordingDestination());
  b.Bind(second.get());
  EXPECT_EQ(b.handler->stats().binds, 2);
  b.handler->OnFrame(Frame(64, 64));
  ASSERT_TRUE(WaitFor([&] { return second->Frames() == 1; }));
  EXPECT_EQ(b.destination->Frames(), 0);
  b.handler->detached(b.he);
  EXPECT_EQ(second->Events(), (std::vector<std::string>{"start 64x64 8", "stop"}));
}

TEST(RemoteVideo, DetachEndsTheThreadAndDropsFrames) {
  Bound b(new remote_video(nullptr));
  b.destination->block_rendering = true;
  for (int i = 0; i < 3; ++i)
    b.handler->OnFrame(Frame(64, 64));
  b.handler->detached(b.he);
  EXPECT_FALSE(b.handler->render_thread_running());
  const int frames = b.destination->Frames();
  b.handler->OnFrame(Frame(64, 64));  // after detaching: not queued
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(b.destination->Frames(), frames);
  EXPECT_EQ(b.handler->stats().queued, 3);
}

TEST(RemoteVideo, DetachWithoutBindAndBindWithoutDestination) {
  om::hasset<remote_video> h(new remote_video(nullptr));
  element he;
  behavior_event_params p;
  p.cmd = VIDEO_BIND_RQ;
  // A reason without the destination interface.
  struct Plain : om::asset<Plain> {};
  om::hasset<Plain> plain(new Plain());
  p.reason = plain.get();
  EXPECT_TRUE(h->on_event(he, p));
  EXPECT_FALSE(h->render_thread_running());
  p.cmd = 1;  // other events are not consumed
  EXPECT_FALSE(h->on_event(he, p));
  h->detached(he);
}

TEST(TestPattern, BandsAndColours) {
  TestPattern pattern(42);
  pattern.Step();
  EXPECT_EQ(pattern.counter(), 1);
  const uint32_t first = pattern.colour();
  EXPECT_EQ(first >> 24, 0xFFu);
  const auto& px = pattern.pixels();
  EXPECT_EQ(px[1], first);
  EXPECT_EQ(px[81], first);
  EXPECT_EQ(px[479921], first);
  EXPECT_EQ(px[0], 0u);
  EXPECT_EQ(px[2], 0u);
  for (int i = 2; i <= 81; ++i)
    pattern.Step();
  // The 81st frame draws a new colour from counter 0.
  EXPECT_EQ(pattern.counter(), 0);
  EXPECT_EQ(pattern.pixels()[0], pattern.colour());
  EXPECT_EQ(pattern.pixels()[80], pattern.colour());
}

TEST(TestPattern, GeneratorStreamsUntilDetached) {
  EXPECT_EQ(behavior_factory::find("video-generator-full"),
            &video_generated_stream_full_factory::instance());
  element he;
  om::hasset<event_handler> h(video_generated_stream_full_factory::instance().create(he));
  om::hasset<RecordingDestination> d(new RecordingDestination());
  behavior_event_params p;
  p.cmd = VIDEO_BIND_RQ;
  p.reason = d.get();
  EXPECT_TRUE(h->on_event(he, p));
  ASSERT_TRUE(WaitFor([&] { return d->Frames() >= 2; }));
  EXPECT_EQ(d->Events()[0], "start 800x600 8");
  h->detached(he);
  const int frames = d->Frames();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(d->Frames(), frames);
  {
    std::lock_guard<std::mutex> l(d->mu);
    EXPECT_EQ(d->last_size, 1920000u);
  }
}

}  // namespace
}  // namespace sciter
