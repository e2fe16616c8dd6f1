/*
 * Builds the call's setting messages (remote cursor, bitrate, active screen, clipboard,
 * resolution), sends them over the call link, and applies the ones that arrive from the other
 * side. Each outgoing setter serializes a protobuf message, frames it with MakeMessage, and
 * returns 0 when the link took it or -1 otherwise. Each incoming handler parses the body, drops it
 * when the call is not accepted, and then acts through the cursor relay, the video window, the
 * link or the peer's owner. Bitrate levels become WebRTC BitrateSettings through
 * BitrateSettingsFor, and ApplyBitrateSettings puts them on the connection.
 */
#include "peer/call/call_settings.h"

#include "api/peer_connection_interface.h"
#include "base/framing.h"
#include "peer/call/call_control.h"
#include "peer/call/cursor_relay.h"
#include "peer/call/device_info.h"
#include "peer/call/peer_object_callback.h"
#include "rtc_base/logging.h"

namespace {

// Maps a link send result to the 0 or -1 code the setters return.
int Sent(bool ok) {
  return ok ? 0 : -1;
}

template <typename Message>
bool Parse(std::string_view body, Message* message, const char* handler) {
  if (message->ParseFromArray(body.data(), static_cast<int>(body.size())))
    return true;
  RTC_LOG(LS_ERROR) << handler << ", parse fail, dropped, size=" << body.size();
  return false;
}

// A display without a readable scale counts as a 1x display.
constexpr int32_t kDefaultScalePercent = 100;

}  // namespace

webrtc::BitrateSettings BitrateSettingsFor(uint32_t value) {
  webrtc::BitrateSettings settings;
  // Unset fields stay empty optionals, so AUTO sets no maximum and an unknown value returns
  // settings with all three unset. QUALITY, for example, is a 30 kbps minimum, a 400 kbps start
  // and a 20 Mbps maximum.
  switch (value) {
    case quorvale::protobuf::SetBitrate::AUTO:
      settings.min_bitrate_bps = 0;
      settings.start_bitrate_bps = 300000;
      break;
    case quorvale::protobuf::SetBitrate::SPEED:
      settings.min_bitrate_bps = 0;
      settings.start_bitrate_bps = 100000;
      settings.max_bitrate_bps = 3000000;
      break;
    case quorvale::protobuf::SetBitrate::QUALITY:
      settings.min_bitrate_bps = 30000;
      settings.start_bitrate_bps = 400000;
      settings.max_bitrate_bps = 20000000;
      break;
    default:
      break;
  }
  return settings;
}

std::string BitrateSettingsText(const webrtc::BitrateSettings& settings) {
  // An unset field prints as -1; AUTO prints min=0, start=300000, max=-1.
  return "min=" + std::to_string(settings.min_bitrate_bps.value_or(-1)) +
         ", start=" + std::to_string(settings.start_bitrate_bps.value_or(-1)) +
         ", max=" + std::to_string(settings.max_bitrate_bps.value_or(-1));
}

webrtc::RTCError ApplyBitrateSettings(webrtc::PeerConnectionInterface* connection,
                                      const webrtc::BitrateSettings& settings) {
  // Without a connection nothing is applied and an INVALID_STATE error comes back; an error from
  // SetBitrate is logged and returned unchanged.
  if (!connection)
    return webrtc::RTCError(webrtc::RTCErrorType::INVALID_STATE, "no peer connection");
  webrtc::RTCError error = connection->SetBitrate(settings);
  if (!error.ok())
    RTC_LOG(LS_ERROR) << "OnSetBitrate"
                      << ", err=" << error.message();
  else
    RTC_LOG(LS_INFO) << "OnSetBitrate, " << BitrateSettingsText(settings);
  return error;
}

int CallSettings::SetShowRemoteCursor(bool on) {
  quorvale::protobuf::SetShowRemoteCursor message;
  message.set_value(on);
  return Sent(
      link_.SendCustomData(MakeMessage(MSG_SET_SHOW_REMOTE_CURSOR, message.SerializeAsString())));
}

int CallSettings::SetBitrate(BitrateType level) {
  quorvale::protobuf::SetBitrate message;
  message.set_value(level);
  return Sent(link_.SendCustomData(MakeMessage(MSG_SET_BITRATE, message.SerializeAsString())));
}

int CallSettings::SetActiveScreen(int32_t index) {
  quorvale::protobuf::SetActiveScreen message;
  message.set_index(static_cast<uint32_t>(index));
  return Sent(
      link_.SendCustomData(MakeMessage(MSG_SET_ACTIVE_SCREEN, message.SerializeAsString())));
}

int CallSettings::SetClipboardData(const std::string& type, const std::string& data) {
  // Clipboard data goes out only on an accepted call; otherwise -1 comes back with nothing sent.
  if (!control_.accepted())
    return -1;
  quorvale::protobuf::SetClipboardData message;
  message.set_type(type);
  message.set_data(data);
  RTC_LOG(LS_VERBOSE) << "SetClipboardData"
                      << ", size=" << data.size();
  return Sent(
      link_.SendCustomData(MakeMessage(MSG_SET_CLIPBOARD_DATA, message.SerializeAsString())));
}

int CallSettings::SetResolution(uint8_t index, uint16_t width, uint16_t height) {
  const quorvale::DisplayDevice::DisplayList displays = device_info_.own_displays();
  // An index past the own displays, or a null display, returns 0 with nothing sent.
  if (index >= displays.size() || !displays[index])
    return 0;
  int32_t m = displays[index]->multiple;
  // A display scale of zero or less falls back to 100.
  if (m <= 0)
    m = kDefaultScalePercent;
  quorvale::protobuf::SetResolution message;
  message.set_index(index);
  message.set_width(static_cast<uint16_t>(static_cast<int32_t>(width) / m));
  message.set_height(static_cast<uint16_t>(static_cast<int32_t>(height) / m));
  return Sent(link_.SendCustomData(MakeMessage(MSG_SET_RESOLUTION, message.SerializeAsString())));
}

bool CallSettings::HostNotAccepted(const char* handler) const {
  // The controlling side is never held back; only a host whose call is not accepted drops the
  // message.
  if (peer_.controlling() || control_.accepted())
    return false;
  RTC_LOG(LS_WARNING) << handler << ", call not accepted, dropped";
  return true;
}

void CallSettings::OnSetResolution(std::string_view body) {
  quorvale::protobuf::SetResolution message;
  // Parsing comes first, so an unparsable body is logged as such even before acceptance.
  if (!Parse(body, &message, "OnSetResolution"))
    return;
  // Would reset the host's cursor and answer the caller.
  if (HostNotAccepted("OnSetResolution"))
    return;
  // The video window is optional; the cursors are still reset and cleared for the caller without
  // one.
  if (rtc::scoped_refptr<CallVideoWindow> window = peer_.GetVideoWindow())
    window->SetResolution(message.index());
  cursors_.ResetCursors();
  cursors_.SendClearCursors();
}

void CallSettings::OnSetBitrate(std::string_view body) {
  quorvale::protobuf::SetBitrate message;
  if (!Parse(body, &message, "OnSetBitrate") || HostNotAccepted("OnSetBitrate"))
    return;
  link_.ApplyBitrate(BitrateSettingsFor(static_cast<uint32_t>(message.value())));
}

void CallSettings::OnSetActiveScreen(std::string_view body) {
  quorvale::protobuf::SetActiveScreen message;
  if (!Parse(body, &message, "OnSetActiveScreen") || HostNotAccepted("OnSetActiveScreen"))
    return;
  link_.SetCaptureActiveScreen(static_cast<int32_t>(message.index()));
}

void CallSettings::OnSetShowRemoteCursor(std::string_view body) {
  quorvale::protobuf::SetShowRemoteCursor message;
  if (!Parse(body, &message, "OnSetShowRemoteCursor"))
    return;
  // Unlike HostNotAccepted, this check holds on both sides: neither takes a cursor setting before
  // acceptance.
  if (!control_.accepted()) {
    RTC_LOG(LS_WARNING) << "OnSetShowRemoteCursor"
                        << ", call not accepted, dropped";
    return;
  }
  // The flag goes both to the cursor relay and, through the link, to the capture.
  cursors_.SetShowRemoteCursor(message.value());
  link_.SetCaptureShowRemoteCursor(message.value());
}

void CallSettings::OnSetClipboardData(std::string_view body) {
  quorvale::protobuf::SetClipboardData message;
  if (!Parse(body, &message, "OnSetClipboardData"))
    return;
  RTC_LOG(LS_VERBOSE) << "OnSetClipboardData"
                      << ", size=" << body.size();
  // The same acceptance check holds on both sides; the data reaches the peer's owner as raw bytes
  // with their size.
  if (!control_.accepted()) {
    RTC_LOG(LS_WARNING) << "OnSetClipboardData"
                        << ", call not accepted, dropped";
    return;
  }
  if (quorvale::PeerObjectCallback* owner = peer_.owner())
    owner->OnClipboardData(message.type(), reinterpret_cast<const uint8_t*>(message.data().data()),
                           message.data().size());
}

void CallSettings::OnCustomMouseData(std::string_view body) {
  quorvale::protobuf::MouseData message;
  Parse(body, &message, "OnCustomMouseData");
}
