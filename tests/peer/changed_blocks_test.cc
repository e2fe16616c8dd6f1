// The VP9 encoder codes the blocks a frame changed and skips the rest: the real encoder
// from the program's factory, its pictures decoded by libvpx and compared with what was
// fed in. A change the frame does not report stays unseen until something codes its
// blocks; that is how the tests tell coded blocks from skipped ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/video_encoder.h"
#include "modules/desktop_capture/desktop_geometry.h"
#include "modules/desktop_capture/desktop_region.h"
#include "peer/media/changed_blocks.h"
#include "peer/media/video_codec_factory.h"
#include "remote/frame_changes.h"
#include "tests/peer/screen_encoder.h"
#include "vpx/vp8dx.h"
#include "vpx/vpx_decoder.h"

namespace {

using webrtc::ChangedBlocks;
using webrtc::DesktopRect;

constexpr int kWidth = 320, kHeight = 192;  // 20 x 12 blocks
constexpr int64_t kFrameMs = 33;
// The first time after a key frame at 0 at which pictures are coded in part.
constexpr int64_t kSettledMs = ChangedBlocks::kAfterKeyUs / 1000;

// Luma of a screen: cells of 4 x 4 pixels of random grey, one pattern per seed.
class Picture {
 public:
  explicit Picture(uint32_t seed, int width = kWidth, int height = kHeight)
      : width_(width), height_(height), luma_(width * height) {
    Paint(DesktopRect::MakeWH(width_, height_), seed);
  }
  void Paint(const DesktopRect& r, uint32_t seed) {
    for (int y = r.top(); y < r.bottom(); ++y) {
      for (int x = r.left(); x < r.right(); ++x) {
        uint32_t v = seed * 2654435761u ^ static_cast<uint32_t>((y / 4) * 1000 + x / 4) * 40503u;
        v ^= v >> 13;
        v *= 0x5bd1e995u;
        luma_[y * width_ + x] = static_cast<uint8_t>(v >> 24);
      }
    }
  }
  uint8_t at(int x, int y) const { return luma_[y * width_ + x]; }
  rtc::scoped_refptr<webrtc::I420Buffer> Buffer() const {
    auto buffer = webrtc::I420Buffer::Create(width_, height_);
    for (int y = 0; y < height_; ++y)
      memcpy(buffer->MutableDataY() + y * buffer->StrideY(), &luma_[y * width_], width_);
    memset(buffer->MutableDataU(), 128, buffer->StrideU() * (height_ / 2));
    memset(buffer->MutableDataV(), 128, buffer->StrideV() * (height_ / 2));
    return buffer;
  }

 private:
  const int width_, height_;
  std::vector<uint8_t> luma_;
};

// The program's VP9 encoder and a decoder behind it: what a viewer would see.
class Road : public webrtc::EncodedImageCallback {
 public:
  explicit Road(rtc::scoped_refptr<quorvale::FrameChanges> changes = nullptr,
                int width = kWidth,
                int height = kHeight,
                int cores = 1)
      : factory_(std::move(changes)),
        encoder_(factory_.CreateVideoEncoder(webrtc::QuorvaleVideoFormats().front())),
        width_(width),
        height_(height) {
    EXPECT_EQ(vpx_codec_dec_init(&decoder_, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
    out_.frames = 0;
    EXPECT_TRUE(screen_encoder::StartScreenEncoder(
        *encoder_, {.width = width, .height = height, .start_kbps = 2000, .max_kbps = 2000}, cores,
        &out_));
    encoder_->RegisterEncodeCompleteCallback(this);
  }
  ~Road() override {
    encoder_->Release();
    vpx_codec_destroy(&decoder_);
  }

  struct Frame {
    int64_t ms = 0;
    // What the frame says it changed; none: nothing said, everything counts.
    absl::optional<DesktopRect> update;
    uint16_t id = webrtc::VideoFrame::kNotSetId;
    bool key = false;
  };
  // The bytes of the picture that came out and was decoded; 0 when none did.
  size_t Send(const Picture& picture, const Frame& f) {
    webrtc::VideoFrame frame = webrtc::VideoFrame::Builder()
                                   .set_video_frame_buffer(picture.Buffer())
                                   .set_timestamp_rtp(static_cast<uint32_t>(f.ms * 90))
                                   .set_timestamp_ms(f.ms)
                                   .set_id(f.id)
                                   .build();
    if (f.update)
      frame.set_update_rect(
          {f.update->left(), f.update->top(), f.update->width(), f.update->height()});
    const std::vector<webrtc::VideoFrameType> types = {
        f.key ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta};
    bytes_ = 0;
    EXPECT_EQ(encoder_->Encode(frame, &types), WEBRTC_VIDEO_CODEC_OK);
    return bytes_;
  }
  // Mean difference of the luma the viewer sees from the picture's, over `r`.
  double Diff(const Picture& picture, const DesktopRect& r) const {
    double sum = 0;
    for (int y = r.top(); y < r.bottom(); ++y)
      for (int x = r.left(); x < r.right(); ++x)
        sum += std::abs(int{seen_[y * width_ + x]} - int{picture.at(x, y)});
    return sum / r.width() / r.height();
  }

  Result OnEncodedImage(const webrtc::EncodedImage& image,
                        const webrtc::CodecSpecificInfo*) override {
    bytes_ = image.size();
    EXPECT_EQ(
        vpx_codec_decode(&decoder_, image.data(), static_cast<unsigned>(image.size()), nullptr, 0),
        VPX_CODEC_OK);
    vpx_codec_iter_t iter = nullptr;
    const vpx_image_t* img = vpx_codec_get_frame(&decoder_, &iter);
    EXPECT_TRUE(img);
    if (img) {
      seen_.resize(width_ * height_);
      for (int y = 0; y < height_; ++y)
        memcpy(&seen_[y * width_], img->planes[0] + y * img->stride[0], width_);
    }
    return Result(Result::OK);
  }

 private:
  webrtc::MyEncoderFactory factory_;
  std::unique_ptr<webrtc::VideoEncoder> encoder_;
  screen_encoder::EncodedCount out_;
  const int width_, height_;
  vpx_codec_ctx_t decoder_{};
  std::vector<uint8_t> seen_;
  size_t bytes_ = 0;
};

// What a viewer sees of an area: the picture fed in, or an older one.
constexpr double kFresh = 20, kStale = 50;

const DesktopRect kA = DesktopRect::MakeXYWH(32, 32, 48, 32);
const DesktopRect kB = DesktopRect::MakeXYWH(224, 128, 48, 32);
const DesktopRect kC = DesktopRect::MakeXYWH(160, 16, 32, 32);
const DesktopRect kUntouched = DesktopRect::MakeXYWH(112, 96, 64, 32);

TEST(ChangedBlocks, CodesTheChangedBlocksAndSkipsTheRest) {
  Road road;
  Picture picture(1);
  ASSERT_GT(road.Send(picture, {.key = true}), 0u);
  const Picture first = picture;

  // Each step paints some areas and reports one; blocks coded in one frame and skipped in
  // the next are coded again when reported again.
  struct {
    std::vector<DesktopRect> painted;
    DesktopRect reported;
    std::vector<DesktopRect> fresh;
    std::vector<DesktopRect> stale;  // show the first picture still
  } steps[] = {
      {{kA, kB}, kA, {kA, kUntouched}, {kB}},
      {{kC}, kC, {kC, kA, kUntouched}, {kB}},
      {{kA}, kA, {kA, kC, kUntouched}, {kB}},
      {{}, kB, {kB, kA, kC, kUntouched}, {}},
  };
  int64_t ms = kSettledMs;
  uint32_t seed = 10;
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << "step " << &step - steps);
    for (const DesktopRect& r : step.painted)
      picture.Paint(r, ++seed);
    ASSERT_GT(road.Send(picture, {.ms = ms += kFrameMs, .update = step.reported}), 0u);
    for (const DesktopRect& r : step.fresh)
      EXPECT_LT(road.Diff(picture, r), kFresh) << r.left() << "," << r.top();
    for (const DesktopRect& r : step.stale) {
      EXPECT_GT(road.Diff(picture, r), kStale) << r.left() << "," << r.top();
      EXPECT_LT(road.Diff(first, r), kFresh) << r.left() << "," << r.top();
    }
  }
}

// A new picture all over, of which the frame reports one small area: coding that area
// costs a fraction of coding the picture.
TEST(ChangedBlocks, ASmallChangeCostsAFractionOfTheWholePicture) {
  Road told, untold;
  const Picture first(1);
  ASSERT_GT(told.Send(first, {.key = true}), 0u);
  ASSERT_GT(untold.Send(first, {.key = true}), 0u);
  const Picture second(2);
  const size_t small = told.Send(second, {.ms = kSettledMs, .update = kA});
  const size_t whole = untold.Send(second, {.ms = kSettledMs});
  ASSERT_GT(small, 0u);
  EXPECT_LT(small * 5, whole) << small << " bytes against " << whole;
  EXPECT_LT(told.Diff(second, kA), kFresh);
  EXPECT_LT(untold.Diff(second, kUntouched), kFresh);
}

// The source's own region, not the rectangle around it that the frame carries.
TEST(ChangedBlocks, TakesTheSourcesRegionRatherThanItsBoundingBox) {
  auto changes = quorvale::FrameChanges::Create();
  Road road(changes);
  Picture picture(1);
  ASSERT_GT(road.Send(picture, {.id = changes->Add(
                                    kWidth, kHeight,
                                    webrtc::DesktopRegion(DesktopRect::MakeWH(kWidth, kHeight))),
                                .key = true}),
            0u);
  for (const DesktopRect& r : {kA, kB, kUntouched})
    picture.Paint(r, 7);
  webrtc::DesktopRegion region;
  region.AddRect(kA);
  region.AddRect(kB);
  const DesktopRect bounds = DesktopRect::MakeLTRB(kA.left(), kA.top(), kB.right(), kB.bottom());
  ASSERT_GT(
      road.Send(picture,
                {.ms = kSettledMs, .update = bounds, .id = changes->Add(kWidth, kHeight, region)}),
      0u);
  EXPECT_LT(road.Diff(picture, kA), kFresh);
  EXPECT_LT(road.Diff(picture, kB), kFresh);
  EXPECT_GT(road.Diff(picture, kUntouched), kStale) << "inside the bounding box, not changed";
}

// Frames the source delivered that never reached the encoder: their changes go with the
// next frame that does.
TEST(ChangedBlocks, ChangesOfFramesDroppedOnTheWayAreCoded) {
  auto changes = quorvale::FrameChanges::Create();
  Road road(changes);
  Picture picture(1);
  const webrtc::DesktopRegion whole(DesktopRect::MakeWH(kWidth, kHeight));
  ASSERT_GT(road.Send(picture, {.id = changes->Add(kWidth, kHeight, whole), .key = true}), 0u);
  uint16_t id = 0;
  for (const DesktopRect& r : {kA, kB, kC}) {
    picture.Paint(r, static_cast<uint32_t>(r.left()));
    id = changes->Add(kWidth, kHeight, webrtc::DesktopRegion(r));
  }
  picture.Paint(kUntouched, 99);  // reported by no frame
  ASSERT_GT(road.Send(picture, {.ms = kSettledMs, .update = kC, .id = id}), 0u);
  for (const DesktopRect& r : {kA, kB, kC})
    EXPECT_LT(road.Diff(picture, r), kFresh) << r.left() << "," << r.top();
  EXPECT_GT(road.Diff(picture, kUntouched), kStale);
}

// A picture that went in and did not come out (the rate control dropped it): its
// changes stay for the next one.
TEST(ChangedBlocks, ChangesOfAPictureThatDidNotComeOutWait) {
  ChangedBlocks blocks(nullptr);
  const auto frame = [](int64_t ms, const DesktopRect& r) {
    webrtc::VideoFrame f = webrtc::VideoFrame::Builder()
                               .set_video_frame_buffer(webrtc::I420Buffer::Create(kWidth, kHeight))
                               .set_timestamp_ms(ms)
                               .build();
    f.set_update_rect({r.left(), r.top(), r.width(), r.height()});
    return f;
  };
  const auto active = [](const vpx_active_map_t& map) {
    return map.active_map ? std::count(map.active_map, map.active_map + map.rows * map.cols, 1)
                          : -1;
  };
  blocks.OnFrame(frame(0, kA));
  EXPECT_EQ(blocks.MapFor(kWidth, kHeight, /*key=*/true).active_map, nullptr) << "first: whole";
  blocks.OnEncoded(/*key=*/true);

  blocks.OnFrame(frame(kSettledMs, DesktopRect::MakeXYWH(0, 0, 16, 16)));
  const vpx_active_map_t& map = blocks.MapFor(kWidth, kHeight, false);
  ASSERT_TRUE(map.active_map);
  EXPECT_EQ(map.rows, 12u);
  EXPECT_EQ(map.cols, 20u);
  EXPECT_EQ(active(map), 1);
  // Not out. The next frame's map holds both.
  blocks.OnFrame(frame(kSettledMs + kFrameMs, DesktopRect::MakeXYWH(17, 17, 1, 1)));
  EXPECT_EQ(active(blocks.MapFor(kWidth, kHeight, false)), 2);
  blocks.OnEncoded(false);
  blocks.OnFrame(frame(kSettledMs + 2 * kFrameMs, DesktopRect::MakeXYWH(300, 180, 20, 12)));
  EXPECT_EQ(active(blocks.MapFor(kWidth, kHeight, false)), 2)
      << "only the new one, two blocks wide";
  blocks.OnEncoded(false);
  // A change over every block needs no map.
  blocks.OnFrame(
      frame(kSettledMs + 3 * kFrameMs, DesktopRect::MakeXYWH(1, 1, kWidth - 2, kHeight - 2)));
  EXPECT_EQ(blocks.MapFor(kWidth, kHeight, false).active_map, nullptr);
}

// Every block is coded again when a key frame is asked for, for a repeat of the picture
// that changed nothing, and once a refresh interval after the last picture coded whole.
TEST(ChangedBlocks, KeyFramesRepeatsAndTheRefreshCodeEverything) {
  constexpr int64_t kRefreshMs = ChangedBlocks::kFullRefreshUs / 1000;
  const DesktopRect nothing = DesktopRect::MakeXYWH(0, 0, 0, 0);
  struct {
    const char* name;
    int64_t stale_until_ms;  // a frame then, reporting another area, still skips
    Road::Frame whole;
  } cases[] = {
      {"a key frame",
       kSettledMs + kFrameMs,
       {.ms = kSettledMs + 2 * kFrameMs, .update = kA, .key = true}},
      {"a repeat", kSettledMs + kFrameMs, {.ms = kSettledMs + 2 * kFrameMs, .update = nothing}},
      {"the refresh", kRefreshMs - kFrameMs, {.ms = kRefreshMs, .update = kA}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Road road;
    Picture picture(1);
    ASSERT_GT(road.Send(picture, {.key = true}), 0u);
    picture.Paint(kB, 5);  // never reported
    ASSERT_GT(road.Send(picture, {.ms = kSettledMs, .update = kA}), 0u);
    ASSERT_GT(road.Send(picture, {.ms = c.stale_until_ms, .update = kA}), 0u);
    EXPECT_GT(road.Diff(picture, kB), kStale);
    ASSERT_GT(road.Send(picture, c.whole), 0u);
    EXPECT_LT(road.Diff(picture, kB), kFresh);
  }
}

// A key frame comes out coarse: the pictures right after it are coded whole, refining it,
// before only changes are.
TEST(ChangedBlocks, PicturesRightAfterAKeyFrameAreCodedWhole) {
  Road road;
  Picture picture(1);
  ASSERT_GT(road.Send(picture, {.key = true}), 0u);
  picture.Paint(kB, 5);
  ASSERT_GT(road.Send(picture, {.ms = kFrameMs, .update = kA}), 0u);
  EXPECT_LT(road.Diff(picture, kB), kFresh) << "unreported, coded all the same";
  picture.Paint(kB, 6);
  ASSERT_GT(road.Send(picture, {.ms = kSettledMs, .update = kA}), 0u);
  EXPECT_GT(road.Diff(picture, kB), kStale);
}

// One thread codes a run of small changes, all of WebRTC's a picture with many; the
// pictures stay right across the switches. At 1280x720 on 8 cores WebRTC takes 4 threads.
// All of it comes before the refresh, which would code the unreported corner.
TEST(ChangedBlocks, ThreadsFollowTheChangesAndThePicturesStayRight) {
  constexpr int kW = 1280, kH = 720;
  Road road(nullptr, kW, kH, /*cores=*/8);
  Picture picture(1, kW, kH);
  ASSERT_GT(road.Send(picture, {.key = true}), 0u);
  const DesktopRect most = DesktopRect::MakeXYWH(16, 16, kW - 64, kH - 64);
  const DesktopRect corner = DesktopRect::MakeXYWH(kW - 32, kH - 32, 32, 32);
  int64_t ms = kSettledMs;
  uint32_t seed = 10;
  const auto small_changes = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const DesktopRect r = DesktopRect::MakeXYWH(40 + 36 * i, 300, 24, 20);
      picture.Paint(r, ++seed);
      picture.Paint(corner, ++seed);  // never reported
      ASSERT_GT(road.Send(picture, {.ms = ms += kFrameMs, .update = r}), 0u);
      EXPECT_LT(road.Diff(picture, r), kFresh) << "change " << i;
      EXPECT_GT(road.Diff(picture, corner), kStale) << "change " << i;
    }
  };
  small_changes(webrtc::EncoderThreads::kCalmPictures + 2);
  picture.Paint(most, ++seed);
  ASSERT_GT(road.Send(picture, {.ms = ms += kFrameMs, .update = most}), 0u);
  for (const DesktopRect& r :
       {DesktopRect::MakeXYWH(16, 16, 64, 64), DesktopRect::MakeXYWH(600, 330, 64, 64),
        DesktopRect::MakeXYWH(kW - 112, kH - 112, 64, 64)}) {
    EXPECT_LT(road.Diff(picture, r), kFresh) << r.left() << "," << r.top();
  }
  small_changes(webrtc::EncoderThreads::kCalmPictures + 2);
}

TEST(EncoderThreads, OneThreadAfterARunOfSmallChangesAllAtOnceForALargeOne) {
  constexpr int kAll = 8160;  // 1920x1080
  constexpr int kSmall = kAll / webrtc::EncoderThreads::kFewBlocksDivisor;
  constexpr int kCalm = webrtc::EncoderThreads::kCalmPictures;
  struct Step {
    int pictures;
    int active;
    unsigned threads_after;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a run of small changes", {{kCalm - 1, 60, 4}, {1, 60, 1}, {20, kSmall, 1}}},
      {"a large change ends it", {{kCalm, 60, 1}, {1, kSmall + 1, 4}, {kCalm - 1, 60, 4}}},
      {"whole pictures", {{kCalm * 2, kAll, 4}}},
      {"nothing changed counts as small", {{kCalm, 0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    webrtc::EncoderThreads threads;
    EXPECT_EQ(threads.Threads(4), 4u) << "all of them at first";
    for (const Step& step : c.steps) {
      for (int i = 0; i < step.pictures; ++i)
        threads.OnPicture(step.active, kAll);
      EXPECT_EQ(threads.Threads(4), step.threads_after) << step.active << " blocks";
      EXPECT_EQ(threads.Threads(1), 1u);
    }
  }
}

}  // namespace
