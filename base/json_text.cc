/*
 * Wraps jsoncpp's reader and writer: parsing turns every failure, thrown or returned, into false
 * with a message, and writing gives compact UTF-8.
 */
#include "base/json_text.h"

#include <memory>

namespace quorvale {

bool ReadJsonText(std::string_view text,
                  Json::Value* out,
                  std::string* error,
                  const JsonReadOptions& options) {
  Json::CharReaderBuilder builder;
  if (options.strict)
    Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["collectComments"] = false;
  // Bounds nesting depth; past it jsoncpp throws instead of returning false, hence the try block.
  builder["stackLimit"] = options.depth_limit;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  bool ok = false;
  try {
    ok = reader->parse(text.data(), text.data() + text.size(), out, &errors);
  } catch (const Json::Exception& e) {
    errors = e.what();
  }
  // On failure out is reset to null, so no partly parsed value reaches the caller.
  if (!ok) {
    *out = Json::Value();
    if (error)
      *error = errors.empty() ? "not JSON" : errors;
  }
  return ok;
}

std::string WriteJsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["commentStyle"] = "None";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

}  // namespace quorvale
