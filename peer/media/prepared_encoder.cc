/*
 * Makes a video encoder on a thread of its own and initialises it with the settings WebRTC would
 * give a lone screen stream, then hands it over once to a Take of the same codec. Prepare drops
 * earlier work and starts the thread, which stores an InitializedEncoder in encoder_ under mutex_.
 * Take and Drop join that thread before reading encoder_. InitKey turns codec settings into a
 * string, so the wrapper can tell whether WebRTC's first InitEncode asks for what was already done
 * and skip it.
 */
#include "peer/media/prepared_encoder.h"

#include <pthread.h>

#include <sstream>
#include <utility>

#include "api/video_codecs/scalability_mode.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "peer/media/forwarding_encoder.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/include/cpu_info.h"

namespace webrtc {
namespace {

// As WebRTC's video engine and codec initializer set up one screen layer of VP9 on this
// build (read from the settings its InitEncode gets).
constexpr int kMinKbps = 30;
constexpr int kMaxKbps = 2500;
constexpr int kStartKbps = 1885;
constexpr int kMaxFps = 60;
constexpr int kScreenLayerFps = 5;
constexpr int kQpMax = 56;
// The packet size less this build's RTP header extensions and SRTP.
constexpr size_t kMaxPayloadSize = 1035;

// The encoder that was initialised ahead: its first InitEncode, with the settings it was
// initialised with, is already done.
class InitializedEncoder : public ForwardingEncoder {
 public:
  InitializedEncoder(std::unique_ptr<VideoEncoder> encoder, std::string key)
      : ForwardingEncoder(std::move(encoder)), key_(std::move(key)) {}

  int InitEncode(const VideoCodec* codec_settings, const Settings& settings) override {
    // The flag is set before the comparison, so only the very first call can be skipped; any later
    // InitEncode, such as one for a new size, reaches the inner encoder.
    const bool first = !initialized_once_;
    initialized_once_ = true;
    if (first) {
      const std::string asked = PreparedEncoder::InitKey(*codec_settings, settings);
      if (asked == key_) {
        RTC_LOG(LS_INFO) << "InitEncode, the prepared encoder, " << codec_settings->width << "x"
                         << codec_settings->height;
        return WEBRTC_VIDEO_CODEC_OK;
      }
      RTC_LOG(LS_WARNING) << "InitEncode, the prepared encoder was set up otherwise, prepared "
                          << key_ << ", asked " << asked;
    }
    // On a mismatch the inner encoder is initialised again over its prepared state.
    return ForwardingEncoder::InitEncode(codec_settings, settings);
  }
  int32_t Release() override {
    // After a Release the prepared state is gone, so a following InitEncode must reach the inner
    // encoder rather than be skipped.
    initialized_once_ = true;
    return ForwardingEncoder::Release();
  }

 private:
  const std::string key_;
  bool initialized_once_ = false;
};

}  // namespace

PreparedEncoder::~PreparedEncoder() {
  Drop();
}

void PreparedEncoder::Prepare(const SdpVideoFormat& format, int width, int height, Maker make) {
  // Drop joins any running preparation first, so preparing_ is never assigned while joinable;
  // assigning to a joinable std::thread calls std::terminate.
  Drop();
  std::lock_guard<std::mutex> lock(mutex_);
  // format_ is set before preparation ends, so a Take of this codec waits in Join rather than
  // returning null early.
  format_ = format;
  preparing_ = std::thread([this, format, width, height, make = std::move(make)] {
    pthread_setname_np(pthread_self(), "prepare_encoder");
    const int64_t start_ms = rtc::TimeMillis();
    std::unique_ptr<VideoEncoder> encoder = make(format);
    // On failure encoder_ stays null, and a Take of a matching format returns null.
    if (!encoder)
      return;
    const VideoCodec codec = ScreenCodec(format, width, height);
    const VideoEncoder::Settings settings = ScreenSettings();
    if (encoder->InitEncode(&codec, settings) != WEBRTC_VIDEO_CODEC_OK) {
      RTC_LOG(LS_WARNING) << "PreparedEncoder, InitEncode failed, " << format.name << " " << width
                          << "x" << height;
      return;
    }
    RTC_LOG(LS_INFO) << "PreparedEncoder, ready, " << format.name << " " << width << "x" << height
                     << ", ms=" << rtc::TimeMillis() - start_ms;
    auto ready = std::make_unique<InitializedEncoder>(std::move(encoder), InitKey(codec, settings));
    // The mutex is held only for the store; the slow InitEncode runs outside it.
    std::lock_guard<std::mutex> lock(mutex_);
    encoder_ = std::move(ready);
  });
}

// The thread is moved out under the lock but joined outside it: the preparing thread takes mutex_
// to store encoder_, so joining while holding it would deadlock.
void PreparedEncoder::Join() {
  std::thread preparing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    preparing = std::move(preparing_);
  }
  if (preparing.joinable())
    preparing.join();
}

std::unique_ptr<VideoEncoder> PreparedEncoder::Take(const SdpVideoFormat& format) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A different codec returns at once without waiting, and the prepared encoder stays for a
    // later Take or Drop.
    if (!format.IsSameCodec(format_))
      return nullptr;
  }
  Join();
  std::lock_guard<std::mutex> lock(mutex_);
  // Moving out leaves encoder_ null, so a second Take returns null.
  return std::move(encoder_);
}

void PreparedEncoder::Drop() {
  Join();
  std::unique_ptr<VideoEncoder> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped = std::move(encoder_);
    // Clearing the format makes a later Take return null before it joins anything.
    format_ = SdpVideoFormat("");
  }
  if (dropped)
    dropped->Release();
}

VideoCodec PreparedEncoder::ScreenCodec(const SdpVideoFormat& format, int width, int height) {
  VideoCodec codec;
  codec.codecType = PayloadStringToCodecType(format.name);
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  codec.startBitrate = kStartKbps;
  codec.maxBitrate = kMaxKbps;
  codec.minBitrate = kMinKbps;
  codec.maxFramerate = kMaxFps;
  codec.active = true;
  codec.qpMax = kQpMax;
  codec.mode = VideoCodecMode::kScreensharing;
  codec.numberOfSimulcastStreams = 1;
  SimulcastStream& stream = codec.simulcastStream[0];
  stream.width = width;
  stream.height = height;
  stream.maxFramerate = kMaxFps;
  stream.numberOfTemporalLayers = 1;
  stream.maxBitrate = kMaxKbps;
  stream.targetBitrate = kMaxKbps;
  stream.minBitrate = kMinKbps;
  stream.qpMax = kQpMax;
  stream.active = true;
  if (codec.codecType == kVideoCodecVP9) {
    *codec.VP9() = VideoEncoder::GetDefaultVp9Settings();
    codec.VP9()->numberOfSpatialLayers = 1;
    codec.VP9()->numberOfTemporalLayers = 1;
    codec.VP9()->denoisingOn = false;
    codec.VP9()->automaticResizeOn = false;
    codec.VP9()->flexibleMode = false;
    codec.VP9()->interLayerPred = InterLayerPredMode::kOn;
    SpatialLayer& layer = codec.spatialLayers[0];
    layer.width = static_cast<uint16_t>(width);
    layer.height = static_cast<uint16_t>(height);
    layer.maxFramerate = kScreenLayerFps;
    layer.numberOfTemporalLayers = 1;
    layer.maxBitrate = kMaxKbps;
    layer.targetBitrate = kMaxKbps;
    layer.minBitrate = kMinKbps;
    // InitKey prints each layer's qpMax, so any value other than the one WebRTC sets gives a
    // different key and the first InitEncode is not skipped.
    layer.qpMax = 0;
    layer.active = true;
  }
  codec.SetFrameDropEnabled(true);
  return codec;
}

// The core count is read on each call, and InitKey includes it, so a key matches only when WebRTC
// passes the same count.
VideoEncoder::Settings PreparedEncoder::ScreenSettings() {
  return VideoEncoder::Settings(VideoEncoder::Capabilities(/*loss_notification=*/false),
                                CpuInfo::DetectNumberOfCores(), kMaxPayloadSize);
}

// Start and target bitrates are left out: codecs that differ only in startBitrate, 1885 against
// 300, give the same key.
std::string PreparedEncoder::InitKey(const VideoCodec& c, const VideoEncoder::Settings& s) {
  std::ostringstream key;
  auto layer = [&key](const char* name, const auto& l) {
    // int{} widens the uint8 layer counts so the stream prints them as numbers, not characters.
    key << " " << name << "{" << l.width << "x" << l.height << " fps=" << l.maxFramerate
        << " tl=" << int{l.numberOfTemporalLayers} << " kbps=" << l.minBitrate << "-"
        << l.maxBitrate << " qp=" << l.qpMax << " active=" << l.active << "}";
  };
  key << CodecTypeToPayloadString(c.codecType) << " " << c.width << "x" << c.height
      << " kbps=" << c.minBitrate << "-" << c.maxBitrate << " fps=" << c.maxFramerate
      << " active=" << c.active << " qp=" << c.qpMax
      << " mode=" << (c.mode == VideoCodecMode::kScreensharing ? "screen" : "video")
      << " texture=" << c.expect_encode_from_texture << " conference=" << c.legacy_conference_mode
      << " drop=" << c.GetFrameDropEnabled()
      << " complexity=" << static_cast<int>(c.GetVideoEncoderComplexity()) << " scalability="
      << (c.GetScalabilityMode() ? std::string(ScalabilityModeToString(*c.GetScalabilityMode()))
                                 : std::string("none"))
      << " simulcast=" << int{c.numberOfSimulcastStreams};
  // Both bounds are needed: the loop never reads past the array even if the count is larger than
  // kMaxSimulcastStreams.
  for (int i = 0; i < c.numberOfSimulcastStreams && i < kMaxSimulcastStreams; ++i)
    layer("stream", c.simulcastStream[i]);
  if (c.codecType == kVideoCodecVP9) {
    const VideoCodecVP9& v = c.VP9();
    key << " vp9{tl=" << int{v.numberOfTemporalLayers} << " sl=" << int{v.numberOfSpatialLayers}
        << " denoise=" << v.denoisingOn << " key_interval=" << v.keyFrameInterval
        << " aq=" << v.adaptiveQpMode << " resize=" << v.automaticResizeOn
        << " flexible=" << v.flexibleMode << " inter_layer=" << static_cast<int>(v.interLayerPred)
        << "}";
    for (int i = 0; i < v.numberOfSpatialLayers && i < kMaxSpatialLayers; ++i)
      layer("layer", c.spatialLayers[i]);
  }
  key << " cores=" << s.number_of_cores << " payload=" << s.max_payload_size
      << " loss_notification=" << s.capabilities.loss_notification;
  return key.str();
}

}  // namespace webrtc
