// A video encoder that hands every call to another one: the base of the wrappers that
// change a few of them.
#ifndef PEER_MEDIA_FORWARDING_ENCODER_H_
#define PEER_MEDIA_FORWARDING_ENCODER_H_

#include <memory>
#include <utility>
#include <vector>

#include "api/video_codecs/video_encoder.h"

namespace webrtc {

// Each override passes its arguments and result through unchanged to the wrapped encoder; a
// subclass overrides only what it alters and reaches the inner encoder through encoder().
class ForwardingEncoder : public VideoEncoder {
 public:
  // `encoder` must be non-null, since every call dereferences it unchecked; the wrapper owns it
  // for its whole life.
  explicit ForwardingEncoder(std::unique_ptr<VideoEncoder> encoder)
      : encoder_(std::move(encoder)) {}

  void SetFecControllerOverride(FecControllerOverride* fec_controller_override) override {
    encoder_->SetFecControllerOverride(fec_controller_override);
  }
  int InitEncode(const VideoCodec* codec_settings, const Settings& settings) override {
    return encoder_->InitEncode(codec_settings, settings);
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
  // The inner encoder's info is returned as is, with nothing the wrapper changes reflected in it.
  EncoderInfo GetEncoderInfo() const override { return encoder_->GetEncoderInfo(); }

 protected:
  // Const yet returning a non-const reference, so a subclass can drive the inner encoder from its
  // own const methods.
  VideoEncoder& encoder() const { return *encoder_; }

 private:
  // A const pointer: the inner encoder can be neither swapped nor released, and it is destroyed
  // with the wrapper.
  const std::unique_ptr<VideoEncoder> encoder_;
};

}  // namespace webrtc

#endif  // PEER_MEDIA_FORWARDING_ENCODER_H_
