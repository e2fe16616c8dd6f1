#include "peer/media/video_codec_factory.h"

#include <algorithm>
#include <memory>

#include "absl/strings/match.h"
#include "api/transport/field_trial_based_config.h"
#include "api/video_codecs/video_codec.h"
#include "media/base/codec.h"
#include "media/base/media_constants.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/interface/libvpx_interface.h"
#include "modules/video_coding/codecs/vp9/include/vp9.h"
#include "modules/video_coding/codecs/vp9/libvpx_vp9_encoder.h"
#include "peer/media/changed_blocks.h"
#include "peer/media/forwarding_encoder.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace webrtc {
namespace {

// Which frames to log: the first few of a stream and of each burst after a quiet spell.
class FirstFramesAfterQuiet {
 public:
  bool Take() {
    const int64_t now = rtc::TimeMillis();
    if (last_ms_ == 0 || now - last_ms_ >= kQuietMs)
      left_ = kPerBurst;
    last_ms_ = now;
    return left_ > 0 && left_-- > 0;
  }

 private:
  static constexpr int64_t kQuietMs = 500;
  static constexpr int kPerBurst = 3;
  int64_t last_ms_ = 0;
  int left_ = 0;
};

// The screen's encoder at the call's frame rate. WebRTC gives screen content in VP9 a
// first layer of 5 frames a second (slides, not a desktop someone works in); here every
// layer may run at the stream's rate, the capture interval setting the pace.
// It also tells the encoder's libvpx calls, through `blocks` (null for codecs without),
// what each frame changed.
class ScreenRateEncoder : public ForwardingEncoder {
 public:
  ScreenRateEncoder(std::unique_ptr<VideoEncoder> encoder, std::shared_ptr<ChangedBlocks> blocks)
      : ForwardingEncoder(std::move(encoder)), blocks_(std::move(blocks)) {}

  int InitEncode(const VideoCodec* codec_settings, const Settings& settings) override {
    VideoCodec codec = *codec_settings;
    if (codec.codecType == kVideoCodecVP9) {
      // Adaptive quantisation off: on screen content it costs encoder time, about 1.5 ms a
      // 1080p frame, and buys nothing a user sees; the active map needs the segments it
      // would take.
      codec.VP9()->adaptiveQpMode = false;
      for (int i = 0; i < codec.VP9()->numberOfSpatialLayers && i < kMaxSpatialLayers; ++i) {
        codec.spatialLayers[i].maxFramerate =
            std::max(codec.spatialLayers[i].maxFramerate, static_cast<float>(codec.maxFramerate));
      }
    }
    RTC_LOG(LS_INFO) << "InitEncode, " << CodecTypeToPayloadString(codec.codecType) << " "
                     << codec.width << "x" << codec.height << ", mode="
                     << (codec.mode == VideoCodecMode::kScreensharing ? "screen" : "video")
                     << ", max_fps=" << codec.maxFramerate << ", start_kbps=" << codec.startBitrate
                     << ", max_kbps=" << codec.maxBitrate
                     << ", layer0_max_kbps=" << codec.spatialLayers[0].maxBitrate;
    if (blocks_)
      blocks_->Reset();
    return ForwardingEncoder::InitEncode(&codec, settings);
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    first_output_.set_next(callback);
    return ForwardingEncoder::RegisterEncodeCompleteCallback(callback ? &first_output_ : nullptr);
  }
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) override {
    if (blocks_)
      blocks_->OnFrame(frame);
    const bool log = first_frames_.Take();
    if (log) {
      const bool key = frame_types && !frame_types->empty() &&
                       (*frame_types)[0] == VideoFrameType::kVideoFrameKey;
      RTC_LOG(LS_INFO) << "Encode, frame=" << inputs_ << ", " << frame.width() << "x"
                       << frame.height() << ", key_asked=" << key << ", id=" << frame.id();
    }
    ++inputs_;
    const int32_t result = ForwardingEncoder::Encode(frame, frame_types);
    if (log && blocks_) {
      RTC_LOG(LS_INFO) << "Encode, frame=" << inputs_ - 1
                       << ", active_blocks=" << blocks_->active_blocks() << "/"
                       << blocks_->all_blocks();
    }
    return result;
  }

 private:
  // Tells when this encoder's pictures went in and came out after a quiet spell: a
  // call's first seconds are measured from the logs.
  class FirstOutput : public EncodedImageCallback {
   public:
    void set_next(EncodedImageCallback* next) { next_ = next; }
    Result OnEncodedImage(const EncodedImage& image,
                          const CodecSpecificInfo* codec_specific_info) override {
      if (first_frames_.Take()) {
        RTC_LOG(LS_INFO) << "OnEncodedImage, frame=" << outputs_ << ", bytes=" << image.size()
                         << ", key=" << (image._frameType == VideoFrameType::kVideoFrameKey);
      }
      ++outputs_;
      return next_->OnEncodedImage(image, codec_specific_info);
    }
    void OnDroppedFrame(DropReason reason) override { next_->OnDroppedFrame(reason); }

   private:
    EncodedImageCallback* next_ = nullptr;
    FirstFramesAfterQuiet first_frames_;
    int64_t outputs_ = 0;
  };

  const std::shared_ptr<ChangedBlocks> blocks_;
  FirstOutput first_output_;
  FirstFramesAfterQuiet first_frames_;
  int64_t inputs_ = 0;
};

// The decoder as WebRTC's, noting when the first pictures left the receiver's buffer and
// how far ahead of their render time (0: at once, no playout delay): the first seconds of
// a call, read from the logs.
class FirstFrameDecoder : public VideoDecoder {
 public:
  explicit FirstFrameDecoder(std::unique_ptr<VideoDecoder> decoder)
      : decoder_(std::move(decoder)) {}

  bool Configure(const Settings& settings) override { return decoder_->Configure(settings); }
  int32_t Decode(const EncodedImage& input_image,
                 bool missing_frames,
                 int64_t render_time_ms) override {
    if (first_frames_.Take()) {
      RTC_LOG(LS_INFO) << "Decode, frame=" << decoded_ << ", bytes=" << input_image.size()
                       << ", key=" << (input_image._frameType == VideoFrameType::kVideoFrameKey)
                       << ", render_in_ms="
                       << (render_time_ms > 0 ? render_time_ms - rtc::TimeMillis() : 0);
    }
    ++decoded_;
    return decoder_->Decode(input_image, missing_frames, render_time_ms);
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    return decoder_->RegisterDecodeCompleteCallback(callback);
  }
  int32_t Release() override { return decoder_->Release(); }
  DecoderInfo GetDecoderInfo() const override { return decoder_->GetDecoderInfo(); }
  const char* ImplementationName() const override { return decoder_->ImplementationName(); }

 private:
  const std::unique_ptr<VideoDecoder> decoder_;
  FirstFramesAfterQuiet first_frames_;
  int64_t decoded_ = 0;
};

// libvpx as WebRTC's VP9 encoder calls it, with frame durations capped (below) and only
// the changed blocks coded.
class ScreenVpx : public LibvpxInterface {
 public:
  // In the encoder's time base (90 kHz): a frame of a screen read every 30 ms or more.
  static constexpr uint64_t kMaxFrameDuration = 90000 / 30;

  explicit ScreenVpx(std::shared_ptr<ChangedBlocks> blocks)
      : vpx_(LibvpxInterface::Create()), blocks_(std::move(blocks)) {}

  vpx_image_t* img_alloc(vpx_image_t* img,
                         vpx_img_fmt_t fmt,
                         unsigned int d_w,
                         unsigned int d_h,
                         unsigned int align) const override {
    return vpx_->img_alloc(img, fmt, d_w, d_h, align);
  }
  vpx_image_t* img_wrap(vpx_image_t* img,
                        vpx_img_fmt_t fmt,
                        unsigned int d_w,
                        unsigned int d_h,
                        unsigned int stride_align,
                        unsigned char* img_data) const override {
    return vpx_->img_wrap(img, fmt, d_w, d_h, stride_align, img_data);
  }
  void img_free(vpx_image_t* img) const override { vpx_->img_free(img); }
  vpx_codec_err_t codec_enc_config_set(vpx_codec_ctx_t* ctx,
                                       const vpx_codec_enc_cfg_t* cfg) const override {
    // WebRTC's settings, with the threads the pictures now want.
    wanted_threads_ = cfg->g_threads;
    cfg_ = *cfg;
    if (!threads_refused_)
      cfg_.g_threads = threads_choice_.Threads(wanted_threads_);
    return vpx_->codec_enc_config_set(ctx, &cfg_);
  }
  vpx_codec_err_t codec_enc_config_default(vpx_codec_iface_t* iface,
                                           vpx_codec_enc_cfg_t* cfg,
                                           unsigned int usage) const override {
    return vpx_->codec_enc_config_default(iface, cfg, usage);
  }
  vpx_codec_err_t codec_enc_init(vpx_codec_ctx_t* ctx,
                                 vpx_codec_iface_t* iface,
                                 const vpx_codec_enc_cfg_t* cfg,
                                 vpx_codec_flags_t flags) const override {
    // Its first picture is whole: it starts with all its threads.
    cfg_ = *cfg;
    wanted_threads_ = cfg->g_threads;
    threads_choice_ = EncoderThreads();
    threads_refused_ = false;
    return vpx_->codec_enc_init(ctx, iface, cfg, flags);
  }
  vpx_codec_err_t codec_enc_init_multi(vpx_codec_ctx_t* ctx,
                                       vpx_codec_iface_t* iface,
                                       vpx_codec_enc_cfg_t* cfg,
                                       int num_enc,
                                       vpx_codec_flags_t flags,
                                       vpx_rational_t* dsf) const override {
    return vpx_->codec_enc_init_multi(ctx, iface, cfg, num_enc, flags, dsf);
  }
  vpx_codec_err_t codec_destroy(vpx_codec_ctx_t* ctx) const override {
    return vpx_->codec_destroy(ctx);
  }
#define QUORVALE_FORWARD_CONTROL(T)                                                    \
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id, T param) \
      const override {                                                                 \
    return vpx_->codec_control(ctx, id, param);                                        \
  }
  QUORVALE_FORWARD_CONTROL(uint32_t)
  QUORVALE_FORWARD_CONTROL(int)
  QUORVALE_FORWARD_CONTROL(int*)
  QUORVALE_FORWARD_CONTROL(vpx_roi_map*)
  QUORVALE_FORWARD_CONTROL(vpx_active_map*)
  QUORVALE_FORWARD_CONTROL(vpx_scaling_mode*)
  QUORVALE_FORWARD_CONTROL(vpx_svc_extra_cfg_t*)
  QUORVALE_FORWARD_CONTROL(vpx_svc_frame_drop_t*)
  QUORVALE_FORWARD_CONTROL(vpx_svc_layer_id_t*)
  QUORVALE_FORWARD_CONTROL(vpx_svc_ref_frame_config_t*)
  QUORVALE_FORWARD_CONTROL(vpx_svc_spatial_layer_sync_t*)
  QUORVALE_FORWARD_CONTROL(vpx_rc_funcs_t*)
#undef QUORVALE_FORWARD_CONTROL
  // WebRTC's encoder takes its pictures through a callback: it passes here first.
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx,
                                vp8e_enc_control_id id,
                                void* param) const override {
    if (id != VP9E_REGISTER_CX_CALLBACK || !param)
      return vpx_->codec_control(ctx, id, param);
    output_ = *static_cast<vpx_codec_priv_output_cx_pkt_cb_pair_t*>(param);
    vpx_codec_priv_output_cx_pkt_cb_pair_t ours{&ScreenVpx::OnPacket, const_cast<ScreenVpx*>(this)};
    return vpx_->codec_control(ctx, id, &ours);
  }
  // A frame after a quiet spell comes with the spell's length as its duration (WebRTC
  // derives it from the input frame rate, which lags): the rate control would spend the
  // spell's bits on the next few seconds of frames, twice the target rate, all of it
  // waiting in the pacer. Each frame counts as one interval of a moving screen at most.
  vpx_codec_err_t codec_encode(vpx_codec_ctx_t* ctx,
                               const vpx_image_t* img,
                               vpx_codec_pts_t pts,
                               uint64_t duration,
                               vpx_enc_frame_flags_t flags,
                               uint64_t deadline) const override {
    if (!img)  // a flush
      return vpx_->codec_encode(ctx, img, pts, duration, flags, deadline);
    duration = std::min<uint64_t>(duration, kMaxFrameDuration);
    SetActiveMap(ctx, *img, flags);
    SetThreads(ctx);
    const vpx_codec_err_t result = vpx_->codec_encode(ctx, img, pts_, duration, flags, deadline);
    pts_ += duration;
    return result;
  }
  const vpx_codec_cx_pkt_t* codec_get_cx_data(vpx_codec_ctx_t* ctx,
                                              vpx_codec_iter_t* iter) const override {
    const vpx_codec_cx_pkt_t* packet = vpx_->codec_get_cx_data(ctx, iter);
    if (packet)
      CountPacket(*packet);
    return packet;
  }
  const char* codec_error_detail(vpx_codec_ctx_t* ctx) const override {
    return vpx_->codec_error_detail(ctx);
  }
  const char* codec_error(vpx_codec_ctx_t* ctx) const override {
    return vpx_->codec_error(ctx);
  }
  const char* codec_err_to_string(vpx_codec_err_t err) const override {
    return vpx_->codec_err_to_string(err);
  }

 private:
  static void OnPacket(vpx_codec_cx_pkt_t* packet, void* self) {
    ScreenVpx& vpx = *static_cast<ScreenVpx*>(self);
    vpx.CountPacket(*packet);
    if (vpx.output_.output_cx_pkt)
      vpx.output_.output_cx_pkt(packet, vpx.output_.user_priv);
  }
  // No picture out (rate control dropped it): its changes wait for the next one.
  void CountPacket(const vpx_codec_cx_pkt_t& packet) const {
    if (packet.kind == VPX_CODEC_CX_FRAME_PKT)
      blocks_->OnEncoded((packet.data.frame.flags & VPX_FRAME_IS_KEY) != 0);
  }
  void SetActiveMap(vpx_codec_ctx_t* ctx,
                    const vpx_image_t& img,
                    vpx_enc_frame_flags_t flags) const {
    vpx_active_map_t map = blocks_->MapFor(img.d_w, img.d_h, (flags & VPX_EFLAG_FORCE_KF) != 0);
    const vpx_codec_err_t error = vpx_->codec_control(ctx, VP8E_SET_ACTIVEMAP, &map);
    if (error == VPX_CODEC_OK)
      return;
    // Only a grid that is not libvpx's is refused; a new size makes a new encoder, so no
    // older map of this size can be left in place.
    blocks_->OnMapRefused();
    if (!map_refused_logged_) {
      map_refused_logged_ = true;
      RTC_LOG(LS_WARNING) << "SetActiveMap, refused, " << img.d_w << "x" << img.d_h
                          << ", err=" << vpx_->codec_err_to_string(error);
    }
  }

  void SetThreads(vpx_codec_ctx_t* ctx) const {
    threads_choice_.OnPicture(blocks_->active_blocks(), blocks_->all_blocks());
    const unsigned threads = threads_choice_.Threads(wanted_threads_);
    if (threads_refused_ || threads == cfg_.g_threads)
      return;
    vpx_codec_enc_cfg_t cfg = cfg_;
    cfg.g_threads = threads;
    const vpx_codec_err_t error = vpx_->codec_enc_config_set(ctx, &cfg);
    if (error != VPX_CODEC_OK) {
      // Keeps WebRTC's count from now on.
      threads_refused_ = true;
      RTC_LOG(LS_WARNING) << "SetThreads, refused, threads=" << threads
                          << ", err=" << vpx_->codec_err_to_string(error);
      return;
    }
    cfg_ = cfg;
  }

  const std::unique_ptr<LibvpxInterface> vpx_;
  const std::shared_ptr<ChangedBlocks> blocks_;
  // The settings libvpx has, and the threads WebRTC chose.
  mutable vpx_codec_enc_cfg_t cfg_{};
  mutable unsigned wanted_threads_ = 1;
  mutable EncoderThreads threads_choice_;
  mutable bool threads_refused_ = false;
  mutable vpx_codec_pts_t pts_ = 0;  // the encoder's own clock, in capped durations
  mutable bool map_refused_logged_ = false;
  mutable vpx_codec_priv_output_cx_pkt_cb_pair_t output_{};
};

}  // namespace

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
  if (prepared_) {
    if (std::unique_ptr<VideoEncoder> encoder = prepared_->Take(format))
      return encoder;
  }
  return CreateQuorvaleEncoder(format, changes_);
}

std::unique_ptr<VideoEncoder> CreateQuorvaleEncoder(
    const SdpVideoFormat& format,
    rtc::scoped_refptr<quorvale::FrameChanges> changes) {
  std::unique_ptr<VideoEncoder> encoder;
  std::shared_ptr<ChangedBlocks> blocks;
  if (absl::EqualsIgnoreCase(format.name, cricket::kVp9CodecName)) {
    blocks = std::make_shared<ChangedBlocks>(std::move(changes));
    // The trials are read while the encoder is built, never later.
    const FieldTrialBasedConfig trials;
    encoder = std::make_unique<LibvpxVp9Encoder>(cricket::VideoCodec(format),
                                                 std::make_unique<ScreenVpx>(blocks), trials);
  } else {
    encoder = InternalEncoderFactory().CreateVideoEncoder(format);
  }
  if (!encoder)
    return nullptr;
  return std::make_unique<ScreenRateEncoder>(std::move(encoder), std::move(blocks));
}

std::vector<SdpVideoFormat> MyDecoderFactory::GetSupportedFormats() const {
  return QuorvaleVideoFormats();
}

std::unique_ptr<VideoDecoder> MyDecoderFactory::CreateVideoDecoder(const SdpVideoFormat& format) {
  std::unique_ptr<VideoDecoder> decoder = InternalDecoderFactory::CreateVideoDecoder(format);
  if (!decoder)
    return nullptr;
  return std::make_unique<FirstFrameDecoder>(std::move(decoder));
}

}  // namespace webrtc
