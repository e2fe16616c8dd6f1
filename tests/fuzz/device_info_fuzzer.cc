// The device information a peer sends in 1502: the JSON text, wrapped as the peer wraps
// it (DeviceInfo behind a 4-byte length), read as the controller reads it. What is read
// once must read again to the same text.
#include <cstdint>
#include <string>

#include "base/framing.h"
#include "google/protobuf/stubs/logging.h"
#include "peer/call/device_info.h"
#include "protobuf/quorvale.protobuf.pb.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const std::string kRemoteId = "200002";

std::string Body(const std::string& json) {
  quorvale::protobuf::DeviceInfo info;
  info.set_data(json);
  const std::string message = MakeDeviceInfoAck(info.SerializeAsString());
  return std::string(MessageBody(message));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvale::fuzz::QuietLogs();
  google::protobuf::SetLogHandler(nullptr);
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The whole input as the body too: lengths and DeviceInfo bytes of any kind.
  (void)ReadDeviceInfoAck(text, kRemoteId);

  const std::optional<ReceivedDeviceInfo> first = ReadDeviceInfoAck(Body(text), kRemoteId);
  if (!first || !first->json)
    return 0;
  const std::optional<ReceivedDeviceInfo> second = ReadDeviceInfoAck(Body(*first->json), kRemoteId);
  if (!second || !second->json || *second->json != *first->json)
    quorvale::fuzz::Fail("device information does not read back to the same text");
  if (second->displays.size() != first->displays.size())
    quorvale::fuzz::Fail("display list differs on the second read");
  return 0;
}
