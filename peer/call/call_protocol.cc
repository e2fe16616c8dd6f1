/*
 * Dispatches each whole custom message by its type code to the unit that handles it: the
 * handshake, device information, or settings. Messages are dropped while the peer is exiting, when
 * no type code can be read, or when the code is unknown.
 */
#include "peer/call/call_protocol.h"

#include "base/framing.h"
#include "rtc_base/logging.h"

void CallProtocol::OnCustomMessage(const std::string& message) {
  if (peer_.exiting())
    return;
  const std::optional<uint16_t> type = ReadMessageType(message);
  if (!type)
    return;
  RTC_LOG(LS_VERBOSE) << "OnCustomMessage"
                      << ", code=" << *type;
  // Handlers receive only the bytes after the type code.
  const std::string_view body = MessageBody(message);
  // Read once; it only gates the device-info ack.
  const bool controlling = peer_.controlling();
  switch (*type) {
    case MSG_GET_DEVICE_INFO:
      control_.OnGetDeviceInfo();
      break;
    case MSG_GET_DEVICE_INFO_ACK:
      // Only the controller takes the host's device information; a host drops the ack.
      if (controlling)
        device_info_.OnGetDeviceInfoAck(body);
      break;
    case MSG_REQUEST_CONNECT:
      control_.OnRequestConnect(body);
      break;
    case MSG_CALL:
      control_.OnCall(body);
      break;
    case MSG_CALL_ACK:
      control_.OnCallAck(body);
      break;
    case MSG_END_CALL:
      control_.OnEndCall(body);
      break;
    case MSG_SET_RESOLUTION:
      settings_.OnSetResolution(body);
      break;
    case MSG_SET_BITRATE:
      settings_.OnSetBitrate(body);
      break;
    case MSG_SET_ACTIVE_SCREEN:
      settings_.OnSetActiveScreen(body);
      break;
    case MSG_SET_SHOW_REMOTE_CURSOR:
      settings_.OnSetShowRemoteCursor(body);
      break;
    case MSG_SET_CLIPBOARD_DATA:
      settings_.OnSetClipboardData(body);
      break;
    case MSG_CUSTOM_MOUSE_DATA:
      settings_.OnCustomMouseData(body);
      break;
    default:
      break;
  }
}
