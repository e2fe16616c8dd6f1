// A host's video encoder for its call, made and initialised while the caller waits for the
// host's answer. Measured here, a 1920x1080 VP9 InitEncode takes 300-420 ms; WebRTC makes
// its encoder only for the first frame, which a host captures once it has accepted, so the
// whole of it came after acceptance. The prepared encoder is initialised and nothing else:
// it is fed no frame and has no output until WebRTC takes it for the call's first frame, so
// nothing of it reaches the wire before acceptance.
#ifndef PEER_MEDIA_PREPARED_ENCODER_H_
#define PEER_MEDIA_PREPARED_ENCODER_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/ref_counted_base.h"
#include "api/scoped_refptr.h"
#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder.h"

namespace webrtc {

class PreparedEncoder : public rtc::RefCountedNonVirtual<PreparedEncoder> {
 public:
  using Maker = std::function<std::unique_ptr<VideoEncoder>(const SdpVideoFormat&)>;

  PreparedEncoder() = default;
  PreparedEncoder(const PreparedEncoder&) = delete;
  PreparedEncoder& operator=(const PreparedEncoder&) = delete;
  ~PreparedEncoder();

  // Starts making an encoder of `format` with `make` on a thread of its own, initialised as
  // WebRTC initialises a screen stream of width x height. What an earlier Prepare left is
  // dropped first. Any thread.
  void Prepare(const SdpVideoFormat& format, int width, int height, Maker make);
  // The prepared encoder when it is of `format` (waiting for its preparation to end), once;
  // null otherwise. Its first InitEncode is skipped when asked for the settings it was
  // initialised with (the rates aside, which WebRTC sets right after); any other
  // InitEncode is the inner encoder's. Any thread.
  std::unique_ptr<VideoEncoder> Take(const SdpVideoFormat& format);
  // Waits for a preparation under way and frees what was not taken. Any thread.
  void Drop();

  // How WebRTC sets up a lone screen stream of this size, and the encoder's settings.
  static VideoCodec ScreenCodec(const SdpVideoFormat& format, int width, int height);
  static VideoEncoder::Settings ScreenSettings();
  // What of the settings shapes an encoder's initialisation: all but the rates.
  static std::string InitKey(const VideoCodec& codec, const VideoEncoder::Settings& settings);

 private:
  void Join();

  std::mutex mutex_;
  std::thread preparing_;  // guarded by mutex_ for its start and join
  SdpVideoFormat format_{""};
  std::unique_ptr<VideoEncoder> encoder_;  // set by the preparing thread, under mutex_
};

}  // namespace webrtc

#endif  // PEER_MEDIA_PREPARED_ENCODER_H_
