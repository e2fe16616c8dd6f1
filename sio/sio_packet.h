// The Engine.IO 4 and socket.io 5 packet codec: text frames in, typed packets out, and back.
// Pure functions; a frame that does not parse is logged and yields nothing.
#ifndef SIO_SIO_PACKET_H_
#define SIO_SIO_PACKET_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sio/sio_message.h"

namespace sio::packet {

// Nesting deeper than this (arrays and objects, the event's own array included) drops a
// received packet and is never written.
constexpr int kMaxJsonDepth = 64;
// More values than this (containers included) in one received payload drop it too: a frame
// of "[0,0,..." would otherwise cost about fifty times its size in message nodes.
constexpr size_t kMaxJsonValues = 100000;

enum class EngineType : char {
  kOpen = '0',
  kClose = '1',
  kPing = '2',
  kPong = '3',
  kMessage = '4',
  kUpgrade = '5',
  kNoop = '6',
};

struct EnginePacket {
  EngineType type;
  std::string data;
};

std::optional<EnginePacket> DecodeEngine(std::string_view frame);
std::string EncodeEngine(EngineType type, std::string_view data = {});

// The handshake values of the Engine.IO open packet.
struct OpenInfo {
  std::string sid;
  int64_t ping_interval_ms = 0;
  int64_t ping_timeout_ms = 0;
  int64_t max_payload = 0;  // 0 when the server names no limit
};

std::optional<OpenInfo> DecodeOpen(std::string_view json);

enum class SocketType : char {
  kConnect = '0',
  kDisconnect = '1',
  kEvent = '2',
  kAck = '3',
  kConnectError = '4',
  kBinaryEvent = '5',
  kBinaryAck = '6',
};

struct SocketPacket {
  SocketType type = SocketType::kEvent;
  std::string nsp = "/";
  int64_t id = -1;    // acknowledgement id; -1 for none
  message::ptr data;  // nullptr when the packet has no payload
};

// The namespace in its wire form: "" and "/" are the default namespace "/"; a leading "/"
// is added when missing.
std::string NormalizeNamespace(std::string_view nsp);

// Binary packets (attachments in separate frames) are not supported and are dropped.
std::optional<SocketPacket> DecodeSocket(std::string_view text);
// Nothing when the payload cannot be written as JSON (binary values, invalid UTF-8, nesting).
std::optional<std::string> EncodeSocket(const SocketPacket& packet);

// An event packet's payload split into its name and arguments; false when it is no event.
bool SplitEvent(const SocketPacket& packet, std::string* name, message::list* args);
// The engine frame (with its "4" prefix) of one event; nothing when it cannot be encoded.
std::optional<std::string> EncodeEventFrame(const std::string& nsp,
                                            const std::string& name,
                                            const message::list& args,
                                            int64_t id);

// JSON text to a message tree; nullptr when it is not valid JSON (or too deep).
message::ptr FromJson(std::string_view json);
std::optional<std::string> ToJson(const message::ptr& value);

// Everything the client does with one received text frame short of acting on it, callable
// from bytes alone (a fuzz target's entry): the Engine.IO packet, then its open values or
// its socket.io packet and event. What decodes is encoded again and must decode to the
// same; a difference is a fault of this codec and ends the process. True when the frame
// decoded to a packet the client would act on.
bool DecodeReceivedFrame(const uint8_t* data, size_t size);

}  // namespace sio::packet

#endif  // SIO_SIO_PACKET_H_
