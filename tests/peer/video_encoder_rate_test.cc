// Screen content reaches the wire at the stream's frame rate: the real VP9 encoder, set up
// as WebRTC sets it up for a screen (a first layer of 5 frames a second), fed 30 frames a
// second.
#include <gtest/gtest.h>

#include <memory>

#include "api/video/i420_buffer.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder.h"
#include "media/engine/internal_encoder_factory.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "peer/media/video_codec_factory.h"
#include "tests/peer/screen_encoder.h"

namespace {

// Frames encoded out of `seconds` of 30 frames a second of changing content.
int EncodedFrames(webrtc::VideoEncoder& encoder, int seconds) {
  constexpr int kWidth = 320, kHeight = 180, kFps = screen_encoder::kStreamFps;
  screen_encoder::EncodedCount callback;
  if (!screen_encoder::StartScreenEncoder(encoder,
                                          {.width = kWidth,
                                           .height = kHeight,
                                           .layer_fps = 5,
                                           .start_kbps = 1500,
                                           .max_kbps = 2500},
                                          /*cores=*/1, &callback))
    return -1;
  for (int i = 0; i < seconds * kFps; ++i) {
    rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(kWidth, kHeight);
    webrtc::I420Buffer::SetBlack(buffer.get());
    memset(buffer->MutableDataY() + (i % kHeight) * buffer->StrideY(), 255, kWidth);
    const int64_t ms = int64_t{i} * 1000 / kFps;
    const std::vector<webrtc::VideoFrameType> types = {
        i == 0 ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta};
    encoder.Encode(webrtc::VideoFrame::Builder()
                       .set_video_frame_buffer(buffer)
                       .set_timestamp_rtp(static_cast<uint32_t>(ms * 90))
                       .set_timestamp_ms(ms)
                       .build(),
                   &types);
  }
  encoder.Release();
  return callback.frames;
}

TEST(VideoEncoderRate, ScreenContentKeepsTheStreamsFrameRate) {
  const webrtc::SdpVideoFormat vp9 = webrtc::QuorvaleVideoFormats().front();
  ASSERT_EQ(vp9.name, "VP9");
  webrtc::MyEncoderFactory ours;
  std::unique_ptr<webrtc::VideoEncoder> encoder = ours.CreateVideoEncoder(vp9);
  ASSERT_TRUE(encoder);
  const int frames = EncodedFrames(*encoder, 2);
  // 60 frames in; rate control may drop one now and then, never down to the layer's 5.
  EXPECT_GE(frames, 50);
  EXPECT_LE(frames, 60);

  // WebRTC's own encoder with the same settings: the 5 frames a second this mends.
  webrtc::InternalEncoderFactory internal;
  std::unique_ptr<webrtc::VideoEncoder> plain = internal.CreateVideoEncoder(vp9);
  ASSERT_TRUE(plain);
  EXPECT_LE(EncodedFrames(*plain, 2), 15);
}

TEST(VideoEncoderRate, EveryFormatGetsAnEncoderThatReportsItsImplementation) {
  webrtc::MyEncoderFactory ours;
  for (const webrtc::SdpVideoFormat& format : webrtc::QuorvaleVideoFormats()) {
    if (format.name == "AV1X")
      continue;  // a name both sides offer; no encoder behind it
    std::unique_ptr<webrtc::VideoEncoder> encoder = ours.CreateVideoEncoder(format);
    ASSERT_TRUE(encoder) << format.ToString();
    EXPECT_FALSE(encoder->GetEncoderInfo().implementation_name.empty()) << format.ToString();
  }
}

}  // namespace
