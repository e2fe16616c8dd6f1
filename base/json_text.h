// JSON text from outside (a peer, the signaling server, a file): parsed with a bounded depth
// and never by exception. jsoncpp throws Json::RuntimeError for nesting past its stack
// limit instead of failing; here that is one more malformed text.
#ifndef BASE_JSON_TEXT_H_
#define BASE_JSON_TEXT_H_

#include <json/json.h>

#include <string>
#include <string_view>

namespace quorvale {

// Deeper nesting than any message of ours has.
inline constexpr int kJsonDepthLimit = 200;

struct JsonReadOptions {
  // Strict mode: no comments, one root value, no trailing text, no duplicate keys.
  bool strict = true;
  int depth_limit = kJsonDepthLimit;
};

// False for text that is not one JSON value within the limits; `error` (may be null) then
// says why, and `out` is null.
bool ReadJsonText(std::string_view text,
                  Json::Value* out,
                  std::string* error = nullptr,
                  const JsonReadOptions& options = {});

// Compact UTF-8 text of the value.
std::string WriteJsonText(const Json::Value& value);

}  // namespace quorvale

#endif  // BASE_JSON_TEXT_H_
