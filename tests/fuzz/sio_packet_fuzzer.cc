// Text frames from the signaling server, through the Engine.IO and socket.io codec. What
// decodes and encodes again must decode again to the same encoding.
#include <cstdint>
#include <string>

#include "sio/sio_packet.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace packet = sio::packet;

// Parses the text as JSON and, if it both parses and writes, demands that the written text parse
// again and write out byte for byte the same. The second writing is compared with the first, not
// with the input, so the writer may normalize the input once; only a change on the second round
// fails.
void CheckJsonRoundTrip(std::string_view text) {
  const sio::message::ptr value = packet::FromJson(text);
  if (!value)
    return;
  const std::optional<std::string> once = packet::ToJson(value);
  if (!once)
    return;
  const sio::message::ptr again = packet::FromJson(*once);
  if (!again)
    quorvale::fuzz::Fail("written JSON does not parse");
  if (packet::ToJson(again) != once)
    quorvale::fuzz::Fail("JSON differs after a second round");
}

// A decoded socket.io packet must encode, decode and encode to the same string. If it is an event,
// it is then framed as a whole Engine.IO message and must split back to the same event.
void CheckSocket(std::string_view text) {
  const std::optional<packet::SocketPacket> decoded = packet::DecodeSocket(text);
  if (!decoded)
    return;
  const std::optional<std::string> encoded = packet::EncodeSocket(*decoded);
  // A packet that decodes but does not encode skips the round trip but still goes through the
  // event check below.
  if (encoded) {
    const std::optional<packet::SocketPacket> again = packet::DecodeSocket(*encoded);
    if (!again)
      quorvale::fuzz::Fail("encoded packet does not decode");
    if (packet::EncodeSocket(*again) != encoded)
      quorvale::fuzz::Fail("packet differs after a second round");
  }
  std::string name;
  sio::message::list args;
  if (!packet::SplitEvent(*decoded, &name, &args))
    return;
  // The packet's own namespace and id are passed, so the frame is built from the same fields that
  // were decoded.
  const std::optional<std::string> frame =
      packet::EncodeEventFrame(decoded->nsp, name, args, decoded->id);
  if (!frame)
    return;
  const std::optional<packet::EnginePacket> engine = packet::DecodeEngine(*frame);
  if (!engine || engine->type != packet::EngineType::kMessage)
    quorvale::fuzz::Fail("event frame is no message frame");
  const std::optional<packet::SocketPacket> event = packet::DecodeSocket(engine->data);
  std::string name_again;
  sio::message::list args_again;
  // Only the name and the argument count are compared here, not the argument values.
  if (!event || !packet::SplitEvent(*event, &name_again, &args_again) || name_again != name ||
      args_again.size() != args.size())
    quorvale::fuzz::Fail("event frame does not split to the same event");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvale::fuzz::QuietLogs();
  // The client's own path for a received frame, with the codec's own round-trip checks.
  (void)packet::DecodeReceivedFrame(data, size);
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  // The same input is also tried directly as an Engine.IO frame, as JSON text and as a namespace,
  // each independently of the others.
  const std::optional<packet::EnginePacket> engine = packet::DecodeEngine(frame);
  if (engine) {
    switch (engine->type) {
      case packet::EngineType::kOpen:
        (void)packet::DecodeOpen(engine->data);
        break;
      case packet::EngineType::kMessage:
        CheckSocket(engine->data);
        break;
      default:
        break;
    }
  }
  // Runs whether or not the frame decoded, since a frame's text may still be plain JSON.
  CheckJsonRoundTrip(frame);
  (void)packet::NormalizeNamespace(frame);
  return 0;
}
