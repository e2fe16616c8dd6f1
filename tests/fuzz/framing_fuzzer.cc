// Data-channel packets from a peer, put back together by the receiver's assembler; and
// messages cut and joined again.
#include <cstdint>
#include <string>

#include "base/framing.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// A small cap, so that inputs of a few kilobytes reach the oversize paths.
constexpr size_t kCap = 3 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvale::fuzz::QuietLogs();
  quorvale::fuzz::InputReader input(data, size);

  // The first byte chooses: a stream of packets (chunks) as they arrive, or one message
  // whose cut packets must join back to it.
  if (input.Byte().value_or(0) & 1) {
    const std::string message(input.Rest());
    MessageAssembler assembler;
    std::optional<std::string> joined;
    size_t deliveries = 0;
    for (const std::string& packet : CutMessage(message)) {
      if (packet.size() > kFragmentSize + 1)
        quorvale::fuzz::Fail("packet larger than a fragment");
      if (auto whole = assembler.Push(packet)) {
        joined = std::move(whole);
        ++deliveries;
      }
    }
    if (message.empty() ? deliveries != 0 : (deliveries != 1 || *joined != message))
      quorvale::fuzz::Fail("cut message does not join back");
    return 0;
  }

  MessageAssembler assembler(kCap);
  while (!input.empty()) {
    std::optional<std::string> message = assembler.Push(input.Chunk());
    if (message && message->size() > kCap)
      quorvale::fuzz::Fail("delivered message over the cap");
    if (assembler.pending_size() > kCap)
      quorvale::fuzz::Fail("pending buffer over the cap");
    if (message) {
      (void)ReadMessageType(*message);
      (void)MessageBody(*message);
    }
  }
  return 0;
}
