// The tagged JSON text in which the page's scripts hand values to native code, read as the
// script bridge reads it (no native objects named). A value read once must write and read
// again to the same text.
#include <json/json.h>

#include <cstdint>
#include <string>

#include "platform/engine/value_codec.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvale::fuzz::QuietLogs();
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json::Value json;
  if (!quorvale::ReadJsonText(text, &json, nullptr, sciter::engine::kPageJson))
    return 0;
  sciter::engine::AssetTable table;
  const sciter::value value = sciter::engine::Decode(json, table);
  const std::string once = quorvale::WriteJsonText(sciter::engine::Encode(value, table));
  Json::Value again_json;
  if (!quorvale::ReadJsonText(once, &again_json, nullptr, sciter::engine::kPageJson))
    quorvale::fuzz::Fail("written value is no JSON");
  const sciter::value again = sciter::engine::Decode(again_json, table);
  if (quorvale::WriteJsonText(sciter::engine::Encode(again, table)) != once)
    quorvale::fuzz::Fail("value differs after a second round");
  return 0;
}
