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
#include "peer/video_codec_factory.h"

namespace {

class CountingCallback : public webrtc::EncodedImageCallback {
 public:
  Result OnEncodedImage(const webrtc::EncodedImage&, const webrtc::CodecSpecificInfo*) override {
    ++frames;
    return Result(Result::OK);
  }
  int frames = 0;
};

webrtc::VideoCodec ScreenCodec(int width, int height) {
  webrtc::VideoCodec codec;
  codec.codecType = webrtc::kVideoCodecVP9;
  codec.width = width;
  codec.height = height;
  codec.maxFramerate = 30;
  codec.startBitrate = 1500;
  codec.maxBitrate = 2500;
  codec.minBitrate = 30;
  codec.mode = webrtc::VideoCodecMode::kScreensharing;
  *codec.VP9() = webrtc::VideoEncoder::GetDefaultVp9Settings();
  codec.VP9()->numberOfSpatialLayers = 1;
  codec.VP9()->numberOfTemporalLayers = 1;
  webrtc::SpatialLayer& layer = codec.spatialLayers[0];
  layer.width = width;
  layer.height = height;
  layer.maxFramerate = 5;  // what WebRTC gives a lone screen layer
  layer.numberOfTemporalLayers = 1;
  layer.minBitrate = 30;
  layer.targetBitrate = 1500;
  layer.maxBitrate = 2500;
  layer.active = true;
  return codec;
}

// Frames encoded out of `seconds` of 30 frames a second of changing content.
int EncodedFrames(webrtc::VideoEncoder& encoder, int seconds) {
  constexpr int kWidth = 320, kHeight = 180, kFps = 30;
  const webrtc::VideoCodec codec = ScreenCodec(kWidth, kHeight);
  const webrtc::VideoEncoder::Settings settings(
      webrtc::VideoEncoder::Capabilities(/*loss_notification=*/false), /*number_of_cores=*/1,
      /*max_payload_size=*/1200);
  if (encoder.InitEncode(&codec, settings) != WEBRTC_VIDEO_CODEC_OK)
    return -1;
  CountingCallback callback;
  encoder.RegisterEncodeCompleteCallback(&callback);
  webrtc::VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, 1500000);
  encoder.SetRates(webrtc::VideoEncoder::RateControlParameters(allocation, kFps));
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
  webrtc::MyEncoderFactory ours(nullptr);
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
  webrtc::MyEncoderFactory ours(nullptr);
  for (const webrtc::SdpVideoFormat& format : webrtc::QuorvaleVideoFormats()) {
    if (format.name == "AV1X")
      continue;  // a name both sides offer; no encoder behind it
    std::unique_ptr<webrtc::VideoEncoder> encoder = ours.CreateVideoEncoder(format);
    ASSERT_TRUE(encoder) << format.ToString();
    EXPECT_FALSE(encoder->GetEncoderInfo().implementation_name.empty()) << format.ToString();
  }
}

}  // namespace
