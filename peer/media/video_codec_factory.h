// The video codecs both peers offer, in the order they offer them.
#ifndef PEER_MEDIA_VIDEO_CODEC_FACTORY_H_
#define PEER_MEDIA_VIDEO_CODEC_FACTORY_H_

#include <memory>
#include <string>
#include <vector>

#include "api/video_codecs/sdp_video_format.h"
#include "media/engine/internal_decoder_factory.h"
#include "media/engine/internal_encoder_factory.h"
#include "peer/media/prepared_encoder.h"
#include "remote/frame_changes.h"

namespace webrtc {

// VP9 profile 0, then profile 2 where the VP9 library has high bit depth for
// both directions, VP8, the H.264 formats of this build, "AV1X".
std::vector<SdpVideoFormat> QuorvaleVideoFormats();

// The encoder the factory below makes for `format`.
std::unique_ptr<VideoEncoder> CreateQuorvaleEncoder(
    const SdpVideoFormat& format,
    rtc::scoped_refptr<quorvale::FrameChanges> changes);

// VP9 encoders code only what changed: `changes` (may be null) tells them what each frame
// of the screen source changed; without, the frames' update rectangles do. An encoder
// `prepared` (may be null) holds for the format asked is handed out first.
class MyEncoderFactory : public InternalEncoderFactory {
 public:
  explicit MyEncoderFactory(rtc::scoped_refptr<quorvale::FrameChanges> changes = nullptr,
                            rtc::scoped_refptr<PreparedEncoder> prepared = nullptr)
      : changes_(std::move(changes)), prepared_(std::move(prepared)) {}

  std::vector<SdpVideoFormat> GetSupportedFormats() const override;
  std::vector<SdpVideoFormat> GetImplementations() const override;
  CodecSupport QueryCodecSupport(const SdpVideoFormat& format,
                                 absl::optional<std::string> scalability_mode) const override;
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat& format) override;
  // No selector: WebRTC never switches encoders on its own.
  std::unique_ptr<EncoderSelectorInterface> GetEncoderSelector() const override { return nullptr; }

 private:
  const rtc::scoped_refptr<quorvale::FrameChanges> changes_;
  const rtc::scoped_refptr<PreparedEncoder> prepared_;
};

class MyDecoderFactory : public InternalDecoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override;
  std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat& format) override;
};

}  // namespace webrtc

#endif  // PEER_MEDIA_VIDEO_CODEC_FACTORY_H_
