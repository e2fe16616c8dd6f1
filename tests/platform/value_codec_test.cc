// What the page's scripts send is read without trusting it: tags of the wrong kind, and
// handles that name no native object, become undefined.
#include "platform/engine/value_codec.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

namespace sciter::engine {
namespace {

TEST(ValueCodec, HandlesThatNameNoObjectAreUndefined) {
  const char* const cases[] = {
      R"({"$q":"a","h":1000})",                  // never issued
      R"({"$q":"a","h":"1000"})",                // not a number
      R"({"$q":"a","h":1.5})",                   // not whole
      R"({"$q":"a","h":18446744073709551615})",  // beyond int64: asInt64 would throw
      R"({"$q":"a","h":-9223372036854775808})",  // the smallest int64
      R"({"$q":"a"})",                           // none
  };
  AssetTable table;
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    Json::Value json;
    ASSERT_TRUE(quorvale::ReadJsonText(text, &json, nullptr, kPageJson));
    value decoded;
    EXPECT_NO_THROW(decoded = Decode(json, table));
    EXPECT_TRUE(decoded.is_undefined() || (decoded.is_asset() && !decoded.get_asset()));
  }
}

}  // namespace
}  // namespace sciter::engine
