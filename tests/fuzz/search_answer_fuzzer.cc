// A LAN search answer (the payload of one datagram), read as the prober reads it; what it
// reads must be the info the answer carries, and a written answer must read back.
#include <cstdint>
#include <string>

#include "base/framing.h"
#include "google/protobuf/stubs/logging.h"
#include "net/search.h"
#include "protobuf/quorvale.ipc.pb.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvale::fuzz::QuietLogs();
  google::protobuf::SetLogHandler(nullptr);
  const std::string message(reinterpret_cast<const char*>(data), size);
  (void)quorvale::ReadSearchAnswer(message);

  // The input as the device information of an answer.
  quorvale::protobuf::IpcSearch answer;
  answer.set_info(message);
  const std::optional<std::string> info =
      quorvale::ReadSearchAnswer(MakeMessage(MSG_IPC_SEARCH_ACK, answer.SerializeAsString()));
  // protobuf refuses a string field that is not UTF-8.
  if (info && *info != message)
    quorvale::fuzz::Fail("answer reads back to other information");
  return 0;
}
