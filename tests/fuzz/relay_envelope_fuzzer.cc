// The signaling server's events as the registry reads them: "logined", "status",
// "disconnect" and the "message" envelope, each argument decoded by the socket.io client's
// own JSON reader, and the relayed data inside an envelope as the peer reads it. An envelope
// or payload that reads once must write and read again to the same members.
#include <cstdint>
#include <string>

#include "peer/call/signaling_messages.h"
#include "sio/sio_packet.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void CheckEnvelope(const RelayEnvelope& envelope) {
  const std::optional<RelayEnvelope> again = RelayEnvelope::Read(envelope.ToMessage());
  if (!again)
    quorvale::fuzz::Fail("written envelope does not read");
  if (again->master != envelope.master || again->room != envelope.room ||
      again->src != envelope.src || again->data != envelope.data)
    quorvale::fuzz::Fail("envelope differs after a round trip");
  // The server relays the envelope as JSON text: the same members must come back.
  const std::optional<std::string> json = sio::packet::ToJson(envelope.ToMessage());
  if (!json)
    return;
  const std::optional<RelayEnvelope> relayed = RelayEnvelope::Read(sio::packet::FromJson(*json));
  if (!relayed || relayed->src != envelope.src || relayed->data != envelope.data)
    quorvale::fuzz::Fail("envelope differs after its JSON text");
}

void CheckPayload(const std::string& text) {
  std::string why;
  const std::optional<RelayPayload> payload = RelayPayload::Parse(text, &why);
  if (!payload) {
    if (why.empty())
      quorvale::fuzz::Fail("refused payload without a reason");
    return;
  }
  if (payload->type != "offer" && payload->type != "answer" && payload->type != "candidate")
    return;  // other kinds keep their type only, and are not written back
  std::string why_again;
  const std::optional<RelayPayload> again = RelayPayload::Parse(payload->ToText(), &why_again);
  if (!again)
    quorvale::fuzz::Fail("written payload does not parse");
  if (again->type != payload->type || again->sdp != payload->sdp ||
      again->candidate != payload->candidate || again->sdp_mid != payload->sdp_mid ||
      again->sdp_mline_index != payload->sdp_mline_index)
    quorvale::fuzz::Fail("payload differs after a round trip");
}

}  // namespace

// Input: one byte picks what the text is read as, the rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvale::fuzz::QuietLogs();
  quorvale::fuzz::InputReader input(data, size);
  const uint8_t kind = input.Byte().value_or(0);
  const std::string text(input.Rest());

  if (kind % 2 == 1) {  // relayed data, as it stands in an envelope
    CheckPayload(text);
    return 0;
  }
  const sio::message::ptr event = sio::packet::FromJson(text);
  if (!event)
    return 0;
  (void)LoginedReply::Read(event);
  (void)DisconnectNotice::Read(event);
  (void)StatusReply::Read(event);
  if (const std::optional<RelayEnvelope> envelope = RelayEnvelope::Read(event)) {
    CheckEnvelope(*envelope);
    CheckPayload(envelope->data);
  }
  return 0;
}
