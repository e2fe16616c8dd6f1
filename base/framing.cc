/*
 * Encodes messages as a two-byte little-endian type code followed by the body. It cuts messages
 * into marker-prefixed data-channel packets and joins them again on the receiving side. CutMessage
 * labels each packet through MarkerFor, and MessageAssembler::Push reads the markers to start,
 * extend, finish or discard a buffered message. The assembler keeps buffer_ no larger than
 * max_size_ and uses discarding_ to skip the rest of a dropped message.
 */
#include "base/framing.h"

#include "rtc_base/logging.h"

std::string MakeMessage(MessageType type, std::string_view body) {
  std::string message;
  message.reserve(2 + body.size());
  // Low byte first: MSG_CALL, 1504 or 0x05E0, becomes byte 0xE0 followed by 0x05.
  message.push_back(static_cast<char>(type & 0xff));
  message.push_back(static_cast<char>(type >> 8));
  message.append(body);
  return message;
}

std::optional<uint16_t> ReadMessageType(std::string_view message) {
  if (message.size() < 2)
    return std::nullopt;
  // Reverses MakeMessage's byte order; the code returned may be one that MessageType does not
  // name.
  return static_cast<uint16_t>(static_cast<uint8_t>(message[0]) |
                               (static_cast<uint8_t>(message[1]) << 8));
}

std::string_view MessageBody(std::string_view message) {
  return message.size() < 2 ? std::string_view() : message.substr(2);
}

FragmentMarker MarkerFor(size_t index, size_t count) {
  if (count == 1)
    return FRAGMENT_WHOLE;
  if (index == 0)
    return FRAGMENT_FIRST;
  return index + 1 == count ? FRAGMENT_LAST : FRAGMENT_MIDDLE;
}

std::vector<std::string> CutMessage(std::string_view message) {
  // Rounds up, so 66561 bytes (one more than kFragmentSize) give 2 packets: FIRST with 66560 bytes
  // and LAST with 1. An empty message gives 0 packets.
  const size_t count = (message.size() + kFragmentSize - 1) / kFragmentSize;
  std::vector<std::string> packets;
  packets.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    std::string_view piece = message.substr(k * kFragmentSize, kFragmentSize);
    std::string packet;
    packet.reserve(1 + piece.size());
    packet.push_back(static_cast<char>(MarkerFor(k, count)));
    packet.append(piece);
    packets.push_back(std::move(packet));
  }
  return packets;
}

MessageAssembler::MessageAssembler(size_t max_size) : max_size_(max_size) {}

std::optional<std::string> MessageAssembler::Push(std::string_view packet) {
  if (packet.empty())
    return std::nullopt;
  const uint8_t marker = static_cast<uint8_t>(packet[0]);
  const std::string_view piece = packet.substr(1);
  switch (marker) {
    case FRAGMENT_FIRST:
    case FRAGMENT_WHOLE:
      // A first or whole piece abandons any unfinished message and ends discarding.
      buffer_.clear();
      discarding_ = false;
      break;
    case FRAGMENT_MIDDLE:
    case FRAGMENT_LAST:
      if (discarding_) {
        if (marker == FRAGMENT_LAST)
          discarding_ = false;
        return std::nullopt;
      }
      break;
    default:
      RTC_LOG(LS_WARNING) << "Push"
                          << ", unknown fragment marker=" << static_cast<int>(marker);
      return std::nullopt;
  }
  // Written as a subtraction so the sum cannot overflow; buffer_ never exceeds max_size_, so the
  // difference never wraps.
  if (piece.size() > max_size_ - buffer_.size()) {
    RTC_LOG(LS_ERROR) << "Push"
                      << ", message too large, dropped, size=" << buffer_.size() + piece.size()
                      << ", max=" << max_size_;
    buffer_.clear();
    // Releases the storage the dropped message had grown.
    buffer_.shrink_to_fit();
    // A first or middle piece means more of the same message follows.
    discarding_ = marker == FRAGMENT_FIRST || marker == FRAGMENT_MIDDLE;
    return std::nullopt;
  }
  buffer_.append(piece);
  // Only a last or whole piece completes a message; first and middle pieces wait in buffer_.
  if (marker == FRAGMENT_LAST || marker == FRAGMENT_WHOLE)
    return Deliver();
  return std::nullopt;
}

// Returns a copy of the buffered bytes, so clearing leaves buffer_ empty but still sized for the
// next message.
std::optional<std::string> MessageAssembler::Deliver() {
  std::string message(buffer_);
  // Keeps the buffer's storage for the next message.
  buffer_.clear();
  return message;
}
