// Settings that travel during a call on "custom-message": display changes, picture
// quality, the watched display, the remote cursor switch and clipboard contents.
#ifndef PEER_CALL_CALL_SETTINGS_H_
#define PEER_CALL_CALL_SETTINGS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "api/rtc_error.h"
#include "api/transport/bitrate_settings.h"
#include "peer/call/call_link.h"
#include "peer/call/call_peer.h"
#include "protobuf/quorvale.protobuf.pb.h"

class CallControl;
class CursorRelay;
class DeviceInfoExchange;

using BitrateType = quorvale::protobuf::SetBitrate::BitrateType;

namespace webrtc {
class PeerConnectionInterface;
}

// The limits a SetBitrate value stands for; nothing set for an unknown value.
webrtc::BitrateSettings BitrateSettingsFor(uint32_t value);
// "min=..., start=..., max=..." in bits per second, -1 for a limit left unset: how an
// applied choice is logged.
std::string BitrateSettingsText(const webrtc::BitrateSettings& settings);
// What the peer runs for ApplyBitrate, on the connection's signaling thread: an error of
// the connection is logged and otherwise ignored (returned for tests).
webrtc::RTCError ApplyBitrateSettings(webrtc::PeerConnectionInterface* connection,
                                      const webrtc::BitrateSettings& settings);

class CallSettings {
 public:
  CallSettings(CallPeer& peer,
               CallLink& link,
               const CallControl& control,
               DeviceInfoExchange& device_info,
               CursorRelay& cursors)
      : peer_(peer), link_(link), control_(control), device_info_(device_info), cursors_(cursors) {}

  // Senders; 0 when sent, -1 otherwise.
  int SetShowRemoteCursor(bool on);
  int SetBitrate(BitrateType level);
  int SetActiveScreen(int32_t index);
  // Only while the call is accepted.
  int SetClipboardData(const std::string& type, const std::string& data);
  // Width and height divided by the own display's scale percent; an index beyond the own
  // display list sends nothing and gives 0.
  int SetResolution(uint8_t index, uint16_t width, uint16_t height);

  // Handlers of the "custom-message" worker (bodies after the type code). A body that
  // does not parse is dropped with a log line.
  void OnSetResolution(std::string_view body);
  void OnSetBitrate(std::string_view body);
  void OnSetActiveScreen(std::string_view body);
  // Only while the call is accepted: it starts the cursor relay.
  void OnSetShowRemoteCursor(std::string_view body);
  // Handed to the script only while the call is accepted.
  void OnSetClipboardData(std::string_view body);
  // 1601: parsed and dropped.
  void OnCustomMouseData(std::string_view body);

 private:
  // A host drops what a caller would set before its user accepted the call (logged).
  bool HostNotAccepted(const char* handler) const;
  CallPeer& peer_;
  CallLink& link_;
  const CallControl& control_;
  DeviceInfoExchange& device_info_;
  CursorRelay& cursors_;
};

#endif  // PEER_CALL_CALL_SETTINGS_H_
