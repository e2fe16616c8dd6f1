// The video destination: a behaviour streams a moving test picture at 30 fps
// through the shared-memory ring and the web-process extension into the page,
// which draws it. Prints the figures; asserts only that frames arrive intact.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/engine/page_video.h"
#include "platform/engine/sciter_behavior.h"
#include "platform/engine/sciter_engine.h"
#include "platform/engine/sciter_window.h"
#include "tests/platform/engine_test_support.h"

namespace sciter {
namespace {

using namespace std::chrono_literals;
using quorvale::testing::EngineEnvironment;
using quorvale::testing::MemoryDocuments;

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new EngineEnvironment());

constexpr int kWidth = 640;
constexpr int kHeight = 360;

// Blue background, a white bar that moves one step a frame (B, G, R, A bytes).
void Paint(std::vector<uint8_t>& px, int frame) {
  // The bar never reaches the right edge, whose pixels the test reads as the background.
  const int bar = (frame * 8) % (kWidth - 40);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * kWidth + x) * 4];
      const bool white = x >= bar && x < bar + 40;
      p[0] = 255;
      p[1] = white ? 255 : 0;
      p[2] = white ? 255 : 0;
      p[3] = 255;
    }
  }
}

class TestPicture : public event_handler {
 public:
  void attached(const element& he) override { ++attaches; }
  void detached(const element& he) override {
    running_ = false;
    if (thread_.joinable())
      thread_.join();
    ++detaches;
  }
  bool on_event(const element& he, behavior_event_params& params) override {
    if (params.cmd != VIDEO_BIND_RQ || !params.reason)
      return false;
    void* iface = nullptr;
    if (!params.reason->asset_get_interface(video_destination::interface_name, &iface))
      return false;
    destination_ = om::hasset<video_destination>(static_cast<video_destination*>(iface));
    last = destination_;
    element_id = he.get_attribute("id");
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  static inline std::atomic<int> attaches{0}, detaches{0}, produced{0};
  static inline om::hasset<video_destination> last;
  static inline std::string element_id;

 private:
  void Run() {
    std::vector<uint8_t> px(static_cast<size_t>(kWidth) * kHeight * 4);
    if (!destination_->start_streaming(kWidth, kHeight, COLOR_SPACE_RGB32))
      return;
    auto next = std::chrono::steady_clock::now();
    for (int frame = 0; running_; ++frame) {
      Paint(px, frame);
      if (destination_->render_frame(px.data(), px.size(), kWidth * 4))
        ++produced;
      next += std::chrono::microseconds(1000000 / 30);
      std::this_thread::sleep_until(next);
    }
    destination_->stop_streaming();
  }

  om::hasset<video_destination> destination_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

class TestPictureFactory : public behavior_factory {
 public:
  TestPictureFactory() : behavior_factory("test-picture") {}
  event_handler* create(const element& he) override { return new TestPicture(); }
};
TestPictureFactory g_factory;  // registered before any document loads

class VideoWindow : public window {
 public:
  VideoWindow() : window(SW_TITLEBAR | SW_CONTROLS | SW_RESIZEABLE) {}
};

value Call(window& w, std::string_view name) {
  value r;
  EXPECT_TRUE(w.call_function(name, nullptr, 0, &r)) << r.to_string();
  return r;
}

TEST(EngineVideo, MovingPictureReachesThePage) {
  MemoryDocuments docs;
  docs.Put("video.htm", R"(<!doctype html><meta charset=utf-8>
    <body style="margin:0;background:#333">
    <div id="peer-remote" behavior="test-picture"></div>
    <script>
      function stats() {
        const s = Object.values(__quorvale.video.stats)[0] || {frames: 0};
        return {frames: s.frames, starts: s.starts, stopped: !!s.stopped};
      }
      function pixel(x, y) {
        const c = document.querySelector('#peer-remote > canvas');
        return c ? Array.from(c.getContext('2d').getImageData(x, y, 1, 1).data) : [];
      }
    </script>)");
  om::hasset<VideoWindow> w(new VideoWindow());
  ASSERT_TRUE(w->load_file("this://test/video.htm"));
  ASSERT_TRUE(w->wait_document_ready(20s));
  w->expand();
  ASSERT_TRUE(application::serve_until([] { return TestPicture::attaches.load() == 1; }, 10s));
  EXPECT_EQ(TestPicture::element_id, "peer-remote");

  // Bounded: wait for the first drawn frame, then measure two seconds.
  ASSERT_TRUE(application::serve_until(
      [&] { return Call(*w, "stats").get_item("frames").to_int() > 0; }, 20s))
      << "no frame reached the page (is the web extension built and found?)";
  const int drawn_before = Call(*w, "stats").get_item("frames").to_int();
  const int produced_before = TestPicture::produced;
  const auto t0 = std::chrono::steady_clock::now();
  application::serve_until([] { return false; }, 2000ms);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  value s = Call(*w, "stats");
  const int drawn = s.get_item("frames").to_int() - drawn_before;
  const int produced = TestPicture::produced - produced_before;
  auto* dest = static_cast<engine::PageVideoDestination*>(TestPicture::last.get());
  const auto figures = dest->stats();
  printf(
      "video %dx%d: produced %.1f fps, drawn %.1f fps; totals rendered=%lld sent=%lld "
      "acked=%lld dropped=%lld\n",
      kWidth, kHeight, produced / seconds, drawn / seconds,
      static_cast<long long>(figures.rendered), static_cast<long long>(figures.sent),
      static_cast<long long>(figures.acked), static_cast<long long>(figures.dropped));
  EXPECT_GT(drawn, 0);
  EXPECT_EQ(s.get_item("starts"), value(1));
  // One frame in flight: what was not drawn was dropped, never queued up.
  EXPECT_LE(figures.sent - figures.acked, 1);
  const int64_t waiting = figures.rendered - figures.sent - figures.dropped;
  EXPECT_GE(waiting, 0);
  EXPECT_LE(waiting, 1);

  // The page's pixels are R, G, B, A: the blue background stays blue.
  value corner[] = {value(kWidth - 1), value(kHeight - 1)};
  value px;
  EXPECT_TRUE(w->call_function("pixel", corner, 2, &px)) << px.to_string();
  EXPECT_EQ(px.to_string(), "0,0,255,255");

  EXPECT_TRUE(quorvale::testing::WriteScreenshot(
      quorvale::testing::ScreenshotPath("video_test_picture.png")));

  // Closing the window detaches the behaviour, which stops its stream.
  w->request_close();
  EXPECT_EQ(TestPicture::detaches, 1);
  EXPECT_FALSE(TestPicture::last->is_alive());
  EXPECT_FALSE(TestPicture::last->render_frame(nullptr, 0, 0));
  TestPicture::last.reset();
}

TEST(EngineVideo, DestinationRefusesBadFrames) {
  om::hasset<engine::PageVideoDestination> d(new engine::PageVideoDestination(nullptr, 1));
  std::vector<uint8_t> px(16 * 8 * 4);
  EXPECT_FALSE(d->render_frame(px.data(), px.size(), 64));  // not streaming yet
  EXPECT_FALSE(d->start_streaming(0, 8, COLOR_SPACE_RGB32));
  EXPECT_FALSE(d->start_streaming(16, 8, 3));  // a colour space it cannot show
  ASSERT_TRUE(d->start_streaming(16, 8, COLOR_SPACE_RGBA));
  EXPECT_FALSE(d->render_frame(px.data(), px.size(), 32));      // stride below a row
  EXPECT_FALSE(d->render_frame(px.data(), px.size() - 1, 64));  // short by one byte
  EXPECT_TRUE(d->render_frame(px.data(), px.size(), 64));
  std::vector<uint8_t> padded(8 * 80);
  EXPECT_TRUE(d->render_frame(padded.data(), 7 * 80 + 64, 80));  // last row unpadded
  EXPECT_TRUE(d->stop_streaming());
  EXPECT_FALSE(d->stop_streaming());
  d->Disconnect();
  EXPECT_FALSE(d->is_alive());
  EXPECT_FALSE(d->start_streaming(16, 8, COLOR_SPACE_RGBA));
  // Nothing was sent (no page): the first frame gave way to the second, and
  // the second was dropped when streaming stopped.
  EXPECT_EQ(d->stats().dropped, 2);
  EXPECT_EQ(d->stats().sent, 0);
  application::serve_until([] { return false; }, 100ms);  // scheduled pumps find no view
}

}  // namespace
}  // namespace sciter
