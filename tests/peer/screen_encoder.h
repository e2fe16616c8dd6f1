// The VP9 encoder set up for one screen layer, as WebRTC sets it up for a screen share,
// and a count of what it puts out: shared by the encoder test and benchmark.
#ifndef TESTS_PEER_SCREEN_ENCODER_H_
#define TESTS_PEER_SCREEN_ENCODER_H_

#include <cstddef>

#include "api/video/video_bitrate_allocation.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder.h"
#include "modules/video_coding/include/video_error_codes.h"

namespace screen_encoder {

constexpr int kStreamFps = 30;

struct ScreenLayer {
  int width = 0;
  int height = 0;
  int layer_fps = kStreamFps;  // WebRTC gives a lone screen layer 5
  int start_kbps = 0;
  int max_kbps = 0;
};

inline webrtc::VideoCodec ScreenVp9Codec(const ScreenLayer& l) {
  webrtc::VideoCodec codec;
  codec.codecType = webrtc::kVideoCodecVP9;
  codec.width = l.width;
  codec.height = l.height;
  codec.maxFramerate = kStreamFps;
  codec.startBitrate = l.start_kbps;
  codec.maxBitrate = l.max_kbps;
  codec.minBitrate = 30;
  codec.mode = webrtc::VideoCodecMode::kScreensharing;
  *codec.VP9() = webrtc::VideoEncoder::GetDefaultVp9Settings();
  codec.VP9()->numberOfSpatialLayers = 1;
  codec.VP9()->numberOfTemporalLayers = 1;
  webrtc::SpatialLayer& layer = codec.spatialLayers[0];
  layer.width = l.width;
  layer.height = l.height;
  layer.maxFramerate = l.layer_fps;
  layer.numberOfTemporalLayers = 1;
  layer.minBitrate = 30;
  layer.targetBitrate = l.start_kbps;
  layer.maxBitrate = l.max_kbps;
  layer.active = true;
  return codec;
}

// The frames and bytes that came out of the encoder.
class EncodedCount : public webrtc::EncodedImageCallback {
 public:
  Result OnEncodedImage(const webrtc::EncodedImage& image,
                        const webrtc::CodecSpecificInfo*) override {
    bytes += image.size();
    ++frames;
    return Result(Result::OK);
  }
  size_t bytes = 0;
  int frames = 0;
};

// Initialises `encoder` for the layer on `cores` cores, hands its output to `out` and sets
// the start rate at the stream's frame rate.
inline bool StartScreenEncoder(webrtc::VideoEncoder& encoder,
                               const ScreenLayer& layer,
                               int cores,
                               EncodedCount* out) {
  const webrtc::VideoCodec codec = ScreenVp9Codec(layer);
  const webrtc::VideoEncoder::Settings settings(
      webrtc::VideoEncoder::Capabilities(/*loss_notification=*/false), cores,
      /*max_payload_size=*/1200);
  if (encoder.InitEncode(&codec, settings) != WEBRTC_VIDEO_CODEC_OK)
    return false;
  encoder.RegisterEncodeCompleteCallback(out);
  webrtc::VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, layer.start_kbps * 1000);
  encoder.SetRates(webrtc::VideoEncoder::RateControlParameters(allocation, kStreamFps));
  return true;
}

}  // namespace screen_encoder

#endif  // TESTS_PEER_SCREEN_ENCODER_H_
