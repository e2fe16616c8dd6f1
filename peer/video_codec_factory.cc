/*
 * Supplies the video codec list and the encoders and decoders for calls. Both factories advertise
 * the same list from QuorvaleVideoFormats and create codecs through WebRTC's internal factories.
 * Every encoder the internal factory returns is wrapped in ScreenRateEncoder. Its InitEncode lifts
 * each VP9 spatial layer's frame-rate cap up to the stream's maximum before handing the settings
 * on, and all its other methods forward unchanged to the wrapped encoder. Decoders are returned
 * unwrapped.
 */
#include "peer/video_codec_factory.h"

#include <algorithm>

#include "api/video_codecs/video_codec.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/vp9/include/vp9.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace {

// The screen's encoder at the call's frame rate. WebRTC gives screen content in VP9 a
// first layer of 5 frames a second (slides, not a desktop someone works in); here every
// layer may run at the stream's rate, the capture interval setting the pace.
class ScreenRateEncoder : public VideoEncoder {
 public:
  // Takes sole ownership of the wrapped encoder; every method below forwards to it.
  explicit ScreenRateEncoder(std::unique_ptr<VideoEncoder> encoder)
      : encoder_(std::move(encoder)) {}

  void SetFecControllerOverride(FecControllerOverride* fec_controller_override) override {
    encoder_->SetFecControllerOverride(fec_controller_override);
  }
  int InitEncode(const VideoCodec* codec_settings, const Settings& settings) override {
    // Copied because the caller's settings are const, and only the copy is changed. With
    // maxFramerate 30 and a layer capped at 5, the layer gets 30; a layer already above 30 keeps
    // its own cap. The loop also stops at kMaxSpatialLayers, so spatialLayers is never indexed
    // past its end.
    VideoCodec codec = *codec_settings;
    if (codec.codecType == kVideoCodecVP9) {
      for (int i = 0; i < codec.VP9()->numberOfSpatialLayers && i < kMaxSpatialLayers; ++i) {
        codec.spatialLayers[i].maxFramerate =
            std::max(codec.spatialLayers[i].maxFramerate, static_cast<float>(codec.maxFramerate));
      }
    }
    // Logged from the copy, so it shows the settings the wrapped encoder actually gets.
    RTC_LOG(LS_INFO) << "InitEncode, " << CodecTypeToPayloadString(codec.codecType) << " "
                     << codec.width << "x" << codec.height << ", mode="
                     << (codec.mode == VideoCodecMode::kScreensharing ? "screen" : "video")
                     << ", max_fps=" << codec.maxFramerate << ", start_kbps=" << codec.startBitrate
                     << ", max_kbps=" << codec.maxBitrate
                     << ", layer0_max_kbps=" << codec.spatialLayers[0].maxBitrate;
    return encoder_->InitEncode(&codec, settings);
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    return encoder_->RegisterEncodeCompleteCallback(callback);
  }
  int32_t Release() override { return encoder_->Release(); }
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) override {
    return encoder_->Encode(frame, frame_types);
  }
  void SetRates(const RateControlParameters& parameters) override {
    encoder_->SetRates(parameters);
  }
  void OnPacketLossRateUpdate(float packet_loss_rate) override {
    encoder_->OnPacketLossRateUpdate(packet_loss_rate);
  }
  void OnRttUpdate(int64_t rtt_ms) override { encoder_->OnRttUpdate(rtt_ms); }
  void OnLossNotification(const LossNotification& loss_notification) override {
    encoder_->OnLossNotification(loss_notification);
  }
  EncoderInfo GetEncoderInfo() const override { return encoder_->GetEncoderInfo(); }

 private:
  const std::unique_ptr<VideoEncoder> encoder_;
};

}  // namespace

// Listed in this order: the VP9 formats, VP8, the H264 formats, then AV1X; both factories
// advertise exactly this list.
std::vector<SdpVideoFormat> QuorvaleVideoFormats() {
  // The VP9 list already holds profile 2 only where high bit depth is there.
  std::vector<SdpVideoFormat> formats = SupportedVP9Codecs();
  formats.push_back(SdpVideoFormat("VP8"));
  for (const SdpVideoFormat& format : SupportedH264Codecs())
    formats.push_back(format);
  formats.push_back(SdpVideoFormat("AV1X"));
  return formats;
}

std::vector<SdpVideoFormat> MyEncoderFactory::GetSupportedFormats() const {
  return QuorvaleVideoFormats();
}

std::vector<SdpVideoFormat> MyEncoderFactory::GetImplementations() const {
  return QuorvaleVideoFormats();
}

// Support answers come straight from the internal factory, not from the list above.
VideoEncoderFactory::CodecSupport MyEncoderFactory::QueryCodecSupport(
    const SdpVideoFormat& format,
    absl::optional<std::string> scalability_mode) const {
  return InternalEncoderFactory::QueryCodecSupport(format, std::move(scalability_mode));
}

std::unique_ptr<VideoEncoder> MyEncoderFactory::CreateVideoEncoder(const SdpVideoFormat& format) {
  std::unique_ptr<VideoEncoder> encoder = InternalEncoderFactory::CreateVideoEncoder(format);
  // No wrapper is made when the internal factory has no encoder for the format; null is passed
  // back.
  if (!encoder)
    return nullptr;
  return std::make_unique<ScreenRateEncoder>(std::move(encoder));
}

std::vector<SdpVideoFormat> MyDecoderFactory::GetSupportedFormats() const {
  return QuorvaleVideoFormats();
}

// Returned just as the internal factory makes it, with no wrapper.
std::unique_ptr<VideoDecoder> MyDecoderFactory::CreateVideoDecoder(const SdpVideoFormat& format) {
  return InternalDecoderFactory::CreateVideoDecoder(format);
}

}  // namespace webrtc
