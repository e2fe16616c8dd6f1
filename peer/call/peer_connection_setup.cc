/*
 * Turns the STUN/TURN settings into a connection configuration, builds the peer connection factory
 * with its own video codec factories, and creates or wraps a connection's data channels and its
 * own video track. MakeRtcConfiguration configures a connection made by the factory from
 * CreateQuorvaleFactory; ApplyStartBitrate, CreateControllingChannels or WrapReceivedChannel, and
 * AddOwnVideoTrack then work on that connection. Channels are matched to their wrapper classes
 * only by label, so the label constants tie the controlling and controlled sides together.
 */
#include "peer/call/peer_connection_setup.h"

#include <memory>
#include <string_view>
#include <utility>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/create_peerconnection_factory.h"
#include "api/field_trials.h"
#include "base/settings.h"
#include "peer/call/custom_message_channel.h"
#include "peer/call/file_transfor_channel.h"
#include "peer/call/mouse_keyboard_data_channel.h"
#include "peer/media/video_codec_factory.h"
#include "rtc_base/logging.h"

// Aggregate initialisation follows the member order stun_host, turn_host, turn_user,
// turn_password, so reordering those members would silently swap values.
IceServerSettings IceServerSettings::From(const quorvale::Settings& settings) {
  return {settings.stun_host, settings.turn_host, settings.turn_user, settings.turn_password};
}

webrtc::PeerConnectionInterface::RTCConfiguration MakeRtcConfiguration(
    const IceServerSettings& ice) {
  webrtc::PeerConnectionInterface::RTCConfiguration config;
  // STUN is handled before TURN, so a configuration with both hosts set lists the STUN entry
  // first.
  const std::pair<const char*, const std::string*> servers[] = {{"stun:", &ice.stun_host},
                                                                {"turn:", &ice.turn_host}};
  for (const auto& [scheme, host] : servers) {
    if (host->empty()) {
      RTC_LOG(LS_WARNING) << "MakeRtcConfiguration"
                          << ", no host set for " << scheme << " server, entry left out";
      continue;
    }
    // Only the TURN entry is skipped for missing credentials; the STUN entry stays.
    if (std::string_view(scheme) == "turn:" &&
        (ice.turn_user.empty() || ice.turn_password.empty())) {
      // WebRTC refuses the whole configuration, and so every call, for this.
      RTC_LOG(LS_WARNING) << "MakeRtcConfiguration"
                          << ", no TURN user or password set, TURN entry left out";
      continue;
    }
    webrtc::PeerConnectionInterface::IceServer server;
    // For example, a STUN host "h" becomes the URI "stun:h:3478".
    server.uri = std::string(scheme) + *host + ":3478";
    // Both entries carry the TURN user and password.
    server.username = ice.turn_user;
    server.password = ice.turn_password;
    config.servers.push_back(server);
  }
  // kAll lets ICE gather host, server-reflexive and relay candidates.
  config.type = webrtc::PeerConnectionInterface::kAll;
  config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
  config.allow_codec_switching = true;
  return config;
}

void ApplyStartBitrate(webrtc::PeerConnectionInterface* connection) {
  webrtc::BitrateSettings settings;
  settings.start_bitrate_bps = kStartBitrateBps;
  // A failure is only logged; the connection is still used.
  const webrtc::RTCError error = connection->SetBitrate(settings);
  if (!error.ok()) {
    RTC_LOG(LS_WARNING) << "ApplyStartBitrate"
                        << ", err=" << error.message();
  }
}

rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> CreateQuorvaleFactory(
    const PeerThreads& threads,
    rtc::scoped_refptr<quorvale::FrameChanges> changes,
    rtc::scoped_refptr<webrtc::PreparedEncoder> prepared) {
  return webrtc::CreatePeerConnectionFactory(
      threads.network(), threads.worker(), threads.signaling(), /*default_adm=*/nullptr,
      webrtc::CreateBuiltinAudioEncoderFactory(), webrtc::CreateBuiltinAudioDecoderFactory(),
      std::make_unique<webrtc::MyEncoderFactory>(std::move(changes), std::move(prepared)),
      std::make_unique<webrtc::MyDecoderFactory>(), /*audio_mixer=*/nullptr,
      /*audio_processing=*/nullptr, /*audio_frame_processor=*/nullptr,
      // A remote desktop shows each frame as soon as it is decoded: no playout delay to
      // smooth motion, which only adds latency to what the user's hand does. The pacer may
      // send up to 150 ms of its rate at once, so a frame leaves whole instead of spread
      // over the frame interval (the receiver waited ~15 ms a frame for its last packet at
      // 40 ms), and so does a call's first key frame (70 KB at 1080p waited 120-130 ms in
      // the pacer at 40 ms, 55-65 at 150).
      webrtc::FieldTrials::CreateNoGlobal(
          "WebRTC-ForcePlayoutDelay/min_ms:0,max_ms:0/WebRTC-BurstyPacer/burst:150ms/"));
}

DataChannelMap CreateControllingChannels(webrtc::PeerConnectionInterface* connection,
                                         DataChannelDelegate* delegate) {
  DataChannelMap channels;
  // A label whose creation fails has no key in the returned map, so callers must allow for a
  // missing channel.
  for (const char* label : {kMouseKeyboardLabel, kFileTransportLabel, kCustomMessageLabel}) {
    webrtc::DataChannelInit init;
    auto created = connection->CreateDataChannelOrError(label, &init);
    if (!created.ok()) {
      RTC_LOG(LS_ERROR) << "CreateDataChannel"
                        << ", label=" << label << ", " << created.error().message();
      continue;
    }
    rtc::scoped_refptr<webrtc::DataChannelInterface> channel = created.MoveValue();
    rtc::scoped_refptr<DataChannel> wrapper;
    // The string_view compares text; comparing the raw const char* would compare pointers instead.
    const std::string_view name = label;
    if (name == kMouseKeyboardLabel)
      wrapper = DataChannel::Create<MouseKeyboardDataChannel>(channel, delegate);
    else if (name == kFileTransportLabel)
      wrapper = DataChannel::Create<FileTransforChannel>(channel, delegate);
    else
      wrapper = DataChannel::Create<CustomMessageChannel>(channel, delegate);
    // The map stores the label as a std::string, which is the key that ChannelSet-style lookups by
    // label use.
    channels[label] = wrapper;
  }
  return channels;
}

rtc::scoped_refptr<DataChannel> WrapReceivedChannel(
    rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
    DataChannelDelegate* delegate) {
  // A std::string copy, so the comparisons below match by content.
  const std::string label = channel->label();
  if (label == kMouseKeyboardLabel)
    return DataChannel::Create<MouseKeyboardDataChannel>(std::move(channel), delegate);
  if (label == kCustomMessageLabel)
    return DataChannel::Create<CustomMessageChannel>(std::move(channel), delegate);
  // Only mouse-keyboard and custom-message get their own classes here, so a received
  // file-transport channel also ends up with the base class.
  return DataChannel::Create<DataChannel>(std::move(channel), delegate);
}

webrtc::RTCErrorOr<rtc::scoped_refptr<webrtc::RtpSenderInterface>> AddOwnVideoTrack(
    webrtc::PeerConnectionFactoryInterface* factory,
    webrtc::PeerConnectionInterface* connection,
    rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source) {
  // If any sender already exists, the first one is returned and `source` is ignored, even if that
  // sender is not this video track.
  if (!connection->GetSenders().empty())
    return connection->GetSenders().front();
  rtc::scoped_refptr<webrtc::VideoTrackInterface> track =
      factory->CreateVideoTrack(kVideoTrackLabel, source.get());
  return connection->AddTrack(track, {kVideoStreamId});
}
