// Building blocks of one call's peer connection: the factory on the peer's
// threads, the configuration, the controlling side's channels and the own
// video track. All of it runs on the peer's signaling thread.
#ifndef PEER_CALL_PEER_CONNECTION_SETUP_H_
#define PEER_CALL_PEER_CONNECTION_SETUP_H_

#include <map>
#include <string>

#include "api/media_stream_interface.h"
#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "media/base/adapted_video_track_source.h"
#include "peer/call/data_channel.h"
#include "peer/call/peer_threads.h"
#include "peer/media/prepared_encoder.h"
#include "remote/frame_changes.h"

namespace quorvale {
struct Settings;
}

// The STUN/TURN part of the settings; both servers listen on port 3478.
struct IceServerSettings {
  std::string stun_host;
  std::string turn_host;
  std::string turn_user;
  std::string turn_password;

  static IceServerSettings From(const quorvale::Settings& settings);
};

inline constexpr char kMouseKeyboardLabel[] = "mouse-keyboard";
inline constexpr char kFileTransportLabel[] = "file-transport";
inline constexpr char kCustomMessageLabel[] = "custom-message";
inline constexpr char kVideoTrackLabel[] = "video_label";
inline constexpr char kVideoStreamId[] = "stream_id";

// Unified Plan, codec switching allowed, a STUN and a TURN entry; everything
// else WebRTC's defaults. DTLS-SRTP needs no setting: this WebRTC always uses it
// unless the factory is told to drop encryption altogether. An empty host, or
// TURN without user and password, leaves its entry out: WebRTC would refuse
// the whole configuration.
webrtc::PeerConnectionInterface::RTCConfiguration MakeRtcConfiguration(
    const IceServerSettings& ice);

// Where WebRTC's bandwidth estimate starts for a new connection. WebRTC's own start of
// 300 kbps holds a 1080p key frame back for half a second and more; this starts at the
// rate WebRTC allows a screen of that size, which a LAN carries at once and which the
// estimator corrects within seconds where the path is slower. The quality levels of
// the call settings replace it when the user picks one.
inline constexpr int kStartBitrateBps = 2'500'000;

// Sets that start rate on a connection just made (no minimum, no maximum).
void ApplyStartBitrate(webrtc::PeerConnectionInterface* connection);

// The factory on the peer's network, worker and signaling threads, with our
// video codec factories and no audio path. `changes` (may be null) is what the call's
// screen source says each frame changed, for the encoders; `prepared` (may be null), an
// encoder made ahead for the call.
rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> CreateQuorvaleFactory(
    const PeerThreads& threads,
    rtc::scoped_refptr<quorvale::FrameChanges> changes = nullptr,
    rtc::scoped_refptr<webrtc::PreparedEncoder> prepared = nullptr);

using DataChannelMap = std::map<std::string, rtc::scoped_refptr<DataChannel>>;

// The controlling side's three channels, default options, each wrapped in its
// class and running. A channel that cannot be created is left out.
DataChannelMap CreateControllingChannels(webrtc::PeerConnectionInterface* connection,
                                         DataChannelDelegate* delegate);

// A channel received by the controlled side, wrapped by its label; an
// unexpected label gets the base class, which only logs.
rtc::scoped_refptr<DataChannel> WrapReceivedChannel(
    rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
    DataChannelDelegate* delegate);

// A screen source that never produces a frame: the own track's source until a
// capturing one is handed in.
class IdleVideoTrackSource : public rtc::AdaptedVideoTrackSource {
 public:
  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  bool is_screencast() const override { return true; }
  absl::optional<bool> needs_denoising() const override { return false; }
};

// Adds the own track "video_label" with the stream id "stream_id", once per
// connection: nothing when the connection already has a sender.
webrtc::RTCErrorOr<rtc::scoped_refptr<webrtc::RtpSenderInterface>> AddOwnVideoTrack(
    webrtc::PeerConnectionFactoryInterface* factory,
    webrtc::PeerConnectionInterface* connection,
    rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source);

#endif  // PEER_CALL_PEER_CONNECTION_SETUP_H_
