#include "peer/video_codec_factory.h"

#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/vp9/include/vp9.h"

namespace webrtc {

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

VideoEncoderFactory::CodecSupport MyEncoderFactory::QueryCodecSupport(
    const SdpVideoFormat& format,
    absl::optional<std::string> scalability_mode) const {
  return InternalEncoderFactory::QueryCodecSupport(format, std::move(scalability_mode));
}

std::unique_ptr<VideoEncoder> MyEncoderFactory::CreateVideoEncoder(const SdpVideoFormat& format) {
  return InternalEncoderFactory::CreateVideoEncoder(format);
}

std::vector<SdpVideoFormat> MyDecoderFactory::GetSupportedFormats() const {
  return QuorvaleVideoFormats();
}

std::unique_ptr<VideoDecoder> MyDecoderFactory::CreateVideoDecoder(const SdpVideoFormat& format) {
  return InternalDecoderFactory::CreateVideoDecoder(format);
}

}  // namespace webrtc
