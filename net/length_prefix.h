// The 4-byte length field in front of every datagram and stream message of the local
// transports: an unsigned 32-bit payload length in the sender's byte order.
#ifndef NET_LENGTH_PREFIX_H_
#define NET_LENGTH_PREFIX_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace quorvale {

inline constexpr size_t kLengthFieldSize = 4;

// Largest payload of a datagram: the receive buffer is 1 KiB, the length field included.
inline constexpr size_t kUdpReceiveBufferSize = 1024;
inline constexpr size_t kMaxDatagramPayload = kUdpReceiveBufferSize - kLengthFieldSize;

// Largest payload of a stream message (TCP and pipes).
inline constexpr size_t kMaxStreamPayload = 1024 * 1024;

// The length field followed by a copy of the payload.
inline std::string FramePayload(const char* data, size_t size) {
  const uint32_t length = static_cast<uint32_t>(size);
  std::string framed(kLengthFieldSize + size, '\0');
  std::memcpy(framed.data(), &length, kLengthFieldSize);
  if (size > 0)
    std::memcpy(framed.data() + kLengthFieldSize, data, size);
  return framed;
}

// Reads the length field at the start of `bytes` (at least kLengthFieldSize of them).
inline uint32_t ReadLengthField(const char* bytes) {
  uint32_t length;
  std::memcpy(&length, bytes, kLengthFieldSize);
  return length;
}

// The payload of one received datagram, or nullopt when the datagram is shorter than the
// length field or its length field claims more bytes than arrived after it. Bytes after the
// payload are ignored.
inline std::optional<std::string_view> DatagramPayload(const char* datagram, size_t received) {
  if (received < kLengthFieldSize)
    return std::nullopt;
  const uint32_t length = ReadLengthField(datagram);
  if (length > received - kLengthFieldSize)
    return std::nullopt;
  return std::string_view(datagram + kLengthFieldSize, length);
}

}  // namespace quorvale

#endif  // NET_LENGTH_PREFIX_H_
