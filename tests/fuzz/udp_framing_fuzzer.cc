// One datagram of the local UDP transport as it arrives: the length field and the payload
// it claims, then that payload read as a LAN search answer, as the prober reads it.
#include <cstdint>
#include <cstring>
#include <string>

#include "google/protobuf/stubs/logging.h"
#include "net/length_prefix.h"
#include "net/search.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvale::fuzz::QuietLogs();
  google::protobuf::SetLogHandler(nullptr);
  // The socket's receive buffer is this large; a longer datagram arrives cut to it.
  const size_t received = std::min(size, quorvale::kUdpReceiveBufferSize);
  // A copy of exactly the received bytes, so that ASan sees every read past them.
  std::string datagram(reinterpret_cast<const char*>(data), received);
  std::optional<std::string_view> payload = quorvale::DatagramPayload(datagram.data(), received);
  if (!payload)
    return 0;
  if (payload->data() != datagram.data() + quorvale::kLengthFieldSize ||
      payload->size() > received - quorvale::kLengthFieldSize)
    quorvale::fuzz::Fail("payload outside the datagram");
  (void)quorvale::ReadSearchAnswer(*payload);
  return 0;
}
