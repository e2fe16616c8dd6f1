// Message type codes and the data-channel packet format shared by both peers.
#ifndef BASE_FRAMING_H_
#define BASE_FRAMING_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The 16-bit little-endian code at the start of every message between peers or processes.
enum MessageType : uint16_t {
  MSG_GET_DEVICE_INFO = 1501,
  MSG_GET_DEVICE_INFO_ACK = 1502,
  MSG_REQUEST_CONNECT = 1503,
  MSG_CALL = 1504,
  MSG_CALL_ACK = 1505,
  MSG_END_CALL = 1506,
  MSG_SET_RESOLUTION = 1508,
  MSG_SET_BITRATE = 1509,
  MSG_SET_ACTIVE_SCREEN = 1510,
  MSG_SET_SHOW_REMOTE_CURSOR = 1511,
  MSG_SET_CLIPBOARD_DATA = 1512,
  MSG_CUSTOM_MOUSE_DATA = 1601,
  MSG_MOUSE_DATA = 2001,
  MSG_KEYBOARD_DATA = 2002,
  MSG_SET_CURSOR_ID = 2014,
  MSG_SET_CURSOR_DATA = 2015,
  MSG_SET_CURSOR_POS = 2016,
  MSG_CLEAR_CURSORS = 2017,
  MSG_IPC_RUN = 4098,
  MSG_IPC_SEARCH = 4099,
  MSG_IPC_SEARCH_ACK = 4100,
};

// The first byte of every data-channel packet.
enum FragmentMarker : uint8_t {
  FRAGMENT_FIRST = 0,
  FRAGMENT_MIDDLE = 1,
  FRAGMENT_LAST = 2,
  FRAGMENT_WHOLE = 3,
};

// Largest piece of a message carried by one packet (the packet adds the marker byte).
inline constexpr size_t kFragmentSize = 65 * 1024;

// Largest message the receiver puts back together. Far above the biggest real message
// (a 2 MiB clipboard picture), and small enough that a caller who has passed no password
// check cannot make us grow a buffer without end.
inline constexpr size_t kMaxAssembledMessageSize = 16 * 1024 * 1024;

// A message: type code, then body.
std::string MakeMessage(MessageType type, std::string_view body = {});

// Reads the type code; nullopt for a message shorter than the two type bytes.
std::optional<uint16_t> ReadMessageType(std::string_view message);

// The body after the type code (empty for a message without one).
std::string_view MessageBody(std::string_view message);

// Cuts a message into packets, each the marker byte followed by at most kFragmentSize
// bytes. An empty message gives no packets.
std::vector<std::string> CutMessage(std::string_view message);

// The marker of packet `index` of a message cut into `count` packets.
FragmentMarker MarkerFor(size_t index, size_t count);

// Joins the packets of one channel back into messages. One object per channel; not
// thread-safe (a channel's packets are handled on its one worker thread).
class MessageAssembler {
 public:
  explicit MessageAssembler(size_t max_size = kMaxAssembledMessageSize);

  // Applies one packet. Returns a whole message when this packet completes one.
  // First and whole pieces discard an unfinished message; an unknown marker or an
  // empty packet changes nothing; a message that would exceed the cap is dropped.
  std::optional<std::string> Push(std::string_view packet);

  size_t pending_size() const { return buffer_.size(); }

 private:
  std::optional<std::string> Deliver();

  const size_t max_size_;
  std::string buffer_;
  // Set after an oversized message was dropped: its remaining pieces are ignored
  // until the next first or whole piece.
  bool discarding_ = false;
};

#endif  // BASE_FRAMING_H_
