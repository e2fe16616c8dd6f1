// JSON text from outside: nesting past the limit, and any other malformed text, is a false
// result with a reason, never an exception.
#include "base/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvale {
namespace {

std::string Nested(int depth, char open, char close, const std::string& inner = "") {
  std::string text;
  for (int i = 0; i < depth; ++i)
    text += open == '{' ? std::string("{\"a\":") : std::string(1, open);
  text += inner.empty() ? "1" : inner;
  text += std::string(depth, close);
  return text;
}

TEST(JsonText, MalformedTextIsRefusedWithAReason) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"arrays 300 deep", Nested(300, '[', ']')},
      {"objects 300 deep", Nested(300, '{', '}')},
      {"deep inside a valid message",
       R"({"type":"offer","sdp":"v=0","x":)" + Nested(300, '[', ']') + "}"},
      {"truncated", R"({"type":"offer")"},
      {"trailing text", R"({"type":"offer"} x)"},
      {"comment", R"({"type":"offer"} // hi)"},
      {"duplicate key", R"({"type":"offer","type":"answer"})"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value value(1);
    std::string error;
    EXPECT_FALSE(ReadJsonText(c.text, &value, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(value.isNull());
  }
}

TEST(JsonText, TextWithinTheLimitsIsRead) {
  Json::Value value;
  ASSERT_TRUE(ReadJsonText(Nested(kJsonDepthLimit - 1, '[', ']'), &value));
  ASSERT_TRUE(ReadJsonText(R"({"type":"candidate","sdpMLineIndex":0,"n":"中"})", &value));
  EXPECT_EQ(value["type"].asString(), "candidate");
  EXPECT_EQ(WriteJsonText(value), R"({"n":"中","sdpMLineIndex":0,"type":"candidate"})");
  // A caller may ask for a tighter depth.
  EXPECT_FALSE(ReadJsonText(Nested(10, '[', ']'), &value, nullptr, {.depth_limit = 5}));
}

}  // namespace
}  // namespace quorvale
