// The Engine.IO / socket.io packet codec, by tables; every malformed packet is dropped with
// a log line and never crashes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/logging.h"
#include "sio/sio_message.h"
#include "sio/sio_packet.h"

namespace sio::packet {
namespace {

// Counts warning-or-worse log lines while it lives.
class WarningCounter : public rtc::LogSink {
 public:
  // Registers at LS_WARNING, so only warning-or-worse lines reach OnLogMessage, and removes itself
  // in the destructor; constructing one just before a call counts the warnings of that call alone.
  WarningCounter() { rtc::LogMessage::AddLogToStream(this, rtc::LS_WARNING); }
  ~WarningCounter() override { rtc::LogMessage::RemoveLogToStream(this); }
  // The mutex keeps the increment and count() from racing if a line is logged on another thread.
  void OnLogMessage(const std::string&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  int count_ = 0;
};

// An unencodable message becomes the marker "<unencodable>", which matches no expected JSON, so
// the comparison fails visibly instead of comparing two empty strings.
std::string Json(const message::ptr& m) {
  return ToJson(m).value_or("<unencodable>");
}

TEST(SioCodecTest, EngineFrames) {
  struct Case {
    std::string frame;
    bool ok;
    EngineType type;
    std::string data;
  };
  // The first character is the Engine.IO type digit and the rest is data, so "42[\"a\"]" is a
  // message frame carrying the socket.io text "2[\"a\"]". The rejected frames are empty, the
  // unknown type 7, a non-digit type, a 'b'-prefixed base64 frame, and a frame starting with a NUL
  // byte, built with an explicit length of 2 so the NUL is not cut off.
  const Case cases[] = {
      {"0{\"sid\":\"a\"}", true, EngineType::kOpen, "{\"sid\":\"a\"}"},
      {"1", true, EngineType::kClose, ""},
      {"2", true, EngineType::kPing, ""},
      {"3", true, EngineType::kPong, ""},
      {"3probe", true, EngineType::kPong, "probe"},
      {"42[\"a\"]", true, EngineType::kMessage, "2[\"a\"]"},
      {"5", true, EngineType::kUpgrade, ""},
      {"6", true, EngineType::kNoop, ""},
      {"", false, {}, ""},
      {"7", false, {}, ""},
      {"x2", false, {}, ""},
      {"b4AAEC", false, {}, ""},
      {std::string("\0"
                   "2",
                   2),
       false,
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("frame=" + c.frame);
    // A new counter for each case keeps warnings from an earlier case out of this one's count.
    WarningCounter warnings;
    std::optional<EnginePacket> p = DecodeEngine(c.frame);
    // ASSERT rather than EXPECT, so the optional is never dereferenced when decoding failed.
    ASSERT_EQ(p.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(p->type, c.type);
      EXPECT_EQ(p->data, c.data);
      // A decoded frame must encode back to exactly the same text.
      EXPECT_EQ(EncodeEngine(p->type, p->data), c.frame);
      EXPECT_EQ(warnings.count(), 0);
    } else {
      EXPECT_GE(warnings.count(), 1);
    }
  }
}

TEST(SioCodecTest, OpenPacket) {
  std::optional<OpenInfo> info = DecodeOpen(
      R"({"sid":"lv_VI97HAXpY6yYWAAAC","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->sid, "lv_VI97HAXpY6yYWAAAC");
  EXPECT_EQ(info->ping_interval_ms, 25000);
  EXPECT_EQ(info->ping_timeout_ms, 20000);
  EXPECT_EQ(info->max_payload, 1000000);

  // maxPayload may be absent and then reads as 0; sid, pingInterval and pingTimeout are required,
  // as the refused cases below show.
  info = DecodeOpen(R"({"sid":"x","pingInterval":1,"pingTimeout":2})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->max_payload, 0);

  // Refused in turn: empty text, a non-object, a bare string, no sid, an empty sid, a numeric sid,
  // an interval given as text, no pingTimeout, a zero, a negative, a fractional and an
  // out-of-range interval, and an object missing its closing brace.
  const char* bad[] = {
      "",
      "[]",
      "\"sid\"",
      R"({"pingInterval":25000,"pingTimeout":20000})",
      R"({"sid":"","pingInterval":25000,"pingTimeout":20000})",
      R"({"sid":7,"pingInterval":25000,"pingTimeout":20000})",
      R"({"sid":"x","pingInterval":"25000","pingTimeout":20000})",
      R"({"sid":"x","pingInterval":25000})",
      R"({"sid":"x","pingInterval":0,"pingTimeout":20000})",
      R"({"sid":"x","pingInterval":-5,"pingTimeout":20000})",
      R"({"sid":"x","pingInterval":25000.5,"pingTimeout":20000})",
      R"({"sid":"x","pingInterval":99999999999,"pingTimeout":20000})",
      R"({"sid":"x","pingInterval":25000,"pingTimeout":20000)",
  };
  for (const char* json : bad) {
    SCOPED_TRACE(json);
    WarningCounter warnings;
    EXPECT_FALSE(DecodeOpen(json));
    EXPECT_GE(warnings.count(), 1);
  }
}

TEST(SioCodecTest, SocketPacketsDecodeAndEncodeBack) {
  struct Case {
    std::string text;
    SocketType type;
    std::string nsp;
    int64_t id;
    // An id of -1 in these cases means the packet carries no acknowledgement id.
    std::string data;  // JSON of the payload, "" for none
  };
  const Case cases[] = {
      {"0", SocketType::kConnect, "/", -1, ""},
      {"0{\"sid\":\"abc\"}", SocketType::kConnect, "/", -1, "{\"sid\":\"abc\"}"},
      {"0/chat,{\"sid\":\"x\"}", SocketType::kConnect, "/chat", -1, "{\"sid\":\"x\"}"},
      {"0/chat,", SocketType::kConnect, "/chat", -1, ""},
      {"1", SocketType::kDisconnect, "/", -1, ""},
      {"1/chat,", SocketType::kDisconnect, "/chat", -1, ""},
      {"2[\"logined\",{\"id\":\"42\",\"room\":\"42\"}]", SocketType::kEvent, "/", -1,
       "[\"logined\",{\"id\":\"42\",\"room\":\"42\"}]"},
      {"212[\"hello\"]", SocketType::kEvent, "/", 12, "[\"hello\"]"},
      {"2/chat,7[\"x\",{\"a\":[true,null,1.5,-3]}]", SocketType::kEvent, "/chat", 7,
       "[\"x\",{\"a\":[true,null,1.5,-3]}]"},
      {"30[]", SocketType::kAck, "/", 0, "[]"},
      {"3/chat,7[\"ok\",1]", SocketType::kAck, "/chat", 7, "[\"ok\",1]"},
      {"4{\"message\":\"not authorized\"}", SocketType::kConnectError, "/", -1,
       "{\"message\":\"not authorized\"}"},
      {"4\"refused\"", SocketType::kConnectError, "/", -1, "\"refused\""},
      {"2[\"\\u4e2d\\u6587\",\"a\\\"b\\\\c\\n\"]", SocketType::kEvent, "/", -1,
       "[\"中文\",\"a\\\"b\\\\c\\n\"]"},
      {"2[\"n\",9223372036854775807,-9223372036854775808]", SocketType::kEvent, "/", -1,
       "[\"n\",9223372036854775807,-9223372036854775808]"},
      {"2[\"\\ud83d\\ude00\",{\"\\ud83d\\ude00\":1}]", SocketType::kEvent, "/", -1,
       "[\"\xf0\x9f\x98\x80\",{\"\xf0\x9f\x98\x80\":1}]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("packet=" + c.text);
    WarningCounter warnings;
    std::optional<SocketPacket> p = DecodeSocket(c.text);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->type, c.type);
    EXPECT_EQ(p->nsp, c.nsp);
    EXPECT_EQ(p->id, c.id);
    // data is null when the packet has no payload, which the expected "" stands for.
    EXPECT_EQ(p->data ? Json(p->data) : "", c.data);
    EXPECT_EQ(warnings.count(), 0);
    // Encoding the decoded packet gives the canonical text back.
    std::optional<std::string> again = EncodeSocket(*p);
    ASSERT_TRUE(again);
    std::optional<SocketPacket> p2 = DecodeSocket(*again);
    ASSERT_TRUE(p2);
    EXPECT_EQ(p2->nsp, c.nsp);
    EXPECT_EQ(p2->id, c.id);
    EXPECT_EQ(p2->data ? Json(p2->data) : "", c.data);
  }
}

TEST(SioCodecTest, MalformedSocketPacketsAreDroppedWithALogLine) {
  // An event whose second argument is 200 nested arrays, closed properly, which must be dropped
  // like the other cases.
  std::string deep = "2[\"a\",";
  for (int i = 0; i < 200; ++i)
    deep += "[";
  for (int i = 0; i < 200; ++i)
    deep += "]";
  deep += "]";
  // These cover the shape rules. An event needs an array whose first element is a string. An ack
  // needs an id and an array. A connect takes only an object and no id. A disconnect takes no
  // payload. A connect_error needs an object or a string. Text after the JSON, trailing commas,
  // NaN, single quotes, a 17-digit id, binary types 5 and 6, invalid or overlong UTF-8, raw NUL
  // bytes and unpaired surrogates are refused too. The NUL cases use explicit lengths so the byte
  // stays in.
  const std::string cases[] = {
      "",
      "7",
      "x[\"a\"]",
      "2",           // event without payload
      "2[]",         // event without name
      "2[1,2]",      // name not a text
      "2{\"a\":1}",  // payload not an array
      "2\"a\"",
      "3[]",  // ack without id
      "31",   // ack without payload
      "3{}",
      "0[1]",  // connect payload not an object
      "05{}",  // connect with an id
      "1{}",   // disconnect with payload
      "4",     // connect_error without payload
      "4[1]",
      "22x",
      "2[\"a\"",  // unterminated
      "2[\"a\"]garbage",
      "2[\"a\"] [\"b\"]",
      "2[\"a\",]",
      "2[\"a\",NaN]",
      "2[\"a\",'b']",
      "21234567890123456[\"a\"]",                      // acknowledgement id too long
      "51-[\"a\",{\"_placeholder\":true,\"num\":0}]",  // binary event
      "61-[{\"_placeholder\":true,\"num\":0}]",
      "2[\"\xff\xfe\"]",  // not UTF-8
      "2[\"\xc0\xaf\"]",  // overlong encoding
      std::string("2[\"a\"]\0[\"b\"]", 12),
      std::string("2[\"a\0b\"]", 8),
      "2[\"\\udc00\"]",         // lone low surrogate: no UTF-8 once unescaped
      "2[{\"\\udfff\":1}]",     // the same in a key
      "2[\"\\ud800\"]",         // lone high surrogate
      "2[\"\\ud800\\u0041\"]",  // high surrogate and no low one
      deep,
  };
  for (const std::string& text : cases) {
    // Only the first 40 characters go into the trace, which keeps the deep case readable.
    SCOPED_TRACE("packet=" + text.substr(0, 40));
    WarningCounter warnings;
    EXPECT_FALSE(DecodeSocket(text));
    EXPECT_GE(warnings.count(), 1);
  }
}

// The event array plus kMaxJsonDepth - 1 inner arrays make exactly kMaxJsonDepth levels, the
// deepest accepted; with a limit of 4, for example, the text would be 2["a",[[[1... closed as
// 2["a",[[[]]]].
TEST(SioCodecTest, NestingUpToTheLimitIsKept) {
  // The event array itself is one level.
  std::string text = "2[\"a\",";
  for (int i = 1; i < kMaxJsonDepth; ++i)
    text += "[";
  for (int i = 1; i < kMaxJsonDepth; ++i)
    text += "]";
  text += "]";
  EXPECT_TRUE(DecodeSocket(text));
}

// Nesting that a hostile server could send: every way in drops it with a log line, without
// recursing (a recursive reader or tree builder overflows the stack long before 100000).
TEST(SioCodecTest, DeepNestingIsDroppedWithALogLine) {
  struct Shape {
    const char* name;
    std::string open;
    std::string close;
  };
  // The "unterminated" shape has no closers, so it must be refused even at depths where a closed
  // value would be refused for depth alone.
  const Shape shapes[] = {
      {"arrays", "[", "]"},
      {"objects", "{\"a\":", "}"},
      {"mixed", "[{\"a\":", "}]"},
      {"unterminated", "[", ""},
  };
  // The depths are one level over the limit, a moderate depth, and 100000, which is deep enough to
  // exhaust the stack of a recursive parser.
  for (int depth : {kMaxJsonDepth + 1, 300, 100000}) {
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(std::string(shape.name) + " depth=" + std::to_string(depth));
      std::string nested;
      for (int i = 0; i < depth; ++i)
        nested += shape.open;
      nested += "1";
      for (int i = 0; i < depth; ++i)
        nested += shape.close;
      const std::string event = "2[\"message\"," + nested + "]";
      // The nested value sits under an extra key of an otherwise valid handshake, so DecodeOpen
      // can only refuse it because of the depth.
      const std::string open =
          "{\"sid\":\"x\",\"pingInterval\":1,\"pingTimeout\":1,\"x\":" + nested + "}";
      // Prefixing "4" makes an Engine.IO message frame around the event, fed as raw bytes to
      // DecodeReceivedFrame.
      const std::string frame = "4" + event;
      // Four entry points: the bare JSON reader, the socket packet decoder, the handshake decoder
      // and the byte-level frame decoder. Each one must return false and log.
      const std::function<bool()> ways_in[] = {
          [&] { return FromJson(nested) != nullptr; },
          [&] { return DecodeSocket(event).has_value(); },
          [&] { return DecodeOpen(open).has_value(); },
          [&] {
            return DecodeReceivedFrame(reinterpret_cast<const uint8_t*>(frame.data()),
                                       frame.size());
          },
      };
      for (const auto& decode : ways_in) {
        WarningCounter warnings;
        EXPECT_FALSE(decode());
        EXPECT_GE(warnings.count(), 1);
      }
    }
  }
}

TEST(SioCodecTest, TooManyValuesAreDroppedWithALogLine) {
  // The array itself is one value.
  for (size_t zeros : {kMaxJsonValues - 1, kMaxJsonValues, 4 * kMaxJsonValues}) {
    SCOPED_TRACE("zeros=" + std::to_string(zeros));
    // The first 0 is written here and the loop starts at 1, so the array holds exactly `zeros`
    // elements.
    std::string json = "[0";
    for (size_t i = 1; i < zeros; ++i)
      json += ",0";
    json += "]";
    WarningCounter warnings;
    message::ptr m = FromJson(json);
    if (zeros < kMaxJsonValues) {
      ASSERT_TRUE(m);
      EXPECT_EQ(m->get_vector().size(), zeros);
      EXPECT_EQ(warnings.count(), 0);
    } else {
      EXPECT_EQ(m, nullptr);
      EXPECT_GE(warnings.count(), 1);
    }
  }
}

// What the client writes, the client takes: the limit counts the event's own array on both
// sides.
TEST(SioCodecTest, WriterAndReaderAgreeOnTheNestingLimit) {
  // With the event array the payload has inner + 1 levels. kMaxJsonDepth - 1 inner levels reach
  // the limit exactly and must encode and decode; kMaxJsonDepth inner levels must already be
  // refused by the encoder.
  for (int inner : {kMaxJsonDepth - 1, kMaxJsonDepth}) {
    SCOPED_TRACE("levels inside the event array=" + std::to_string(inner));
    message::ptr value = int_message::create(1);
    for (int i = 0; i < inner; ++i) {
      // Containers alternate around the integer: i = 0 wraps it as {"k":1}, and i = 1 gives
      // [{"k":1}].
      message::ptr outer = i % 2 ? array_message::create() : object_message::create();
      if (i % 2)
        static_cast<array_message*>(outer.get())->push(value);
      else
        static_cast<object_message*>(outer.get())->insert("k", value);
      value = outer;
    }
    // An id of -1 asks for no acknowledgement id in the frame.
    std::optional<std::string> frame = EncodeEventFrame("/", "x", message::list(value), -1);
    const bool fits = inner < kMaxJsonDepth;
    ASSERT_EQ(frame.has_value(), fits);
    if (fits) {
      // The encoder produces a whole Engine.IO frame ("42..."), so the Engine layer is stripped
      // before the socket packet is decoded.
      std::optional<EnginePacket> engine = DecodeEngine(*frame);
      ASSERT_TRUE(engine);
      EXPECT_TRUE(DecodeSocket(engine->data));
    }
  }
}

TEST(SioCodecTest, ReceivedFramesFromBytes) {
  struct Case {
    std::string frame;
    // acted_on is what DecodeReceivedFrame returns for the whole frame.
    bool acted_on;
  };
  // A handshake lacking the ping fields is not acted on. The "42/,7" case carries an explicit
  // default namespace, ack id 7, negative zero, 1e300, a value above int64 and an escaped NUL, all
  // accepted. A raw trailing NUL, an empty message ("4"), an event without payload, a binary event
  // and a lone surrogate are refused.
  const Case cases[] = {
      {"0{\"sid\":\"a\",\"pingInterval\":25000,\"pingTimeout\":20000}", true},
      {"0{\"sid\":\"a\"}", false},
      {"1", true},
      {"2", true},
      {"6", true},
      {"40", true},
      {"40/chat,{\"sid\":\"b\"}", true},
      {"41/chat,", true},
      {"42[\"message\",{\"room\":\"1\",\"src\":\"2\",\"master\":true,\"data\":\"{}\"}]", true},
      {"42/,7[\"x\",-0.0,1e300,18446744073709551615,\"\\u0000\"]", true},
      {"4307[\"ok\"]", true},
      {"44{\"message\":\"no\"}", true},
      {"", false},
      {"9", false},
      {"4", false},
      {"42", false},
      {"42[\"a\"", false},
      {"451-[\"a\",{\"_placeholder\":true,\"num\":0}]", false},
      {"42[\"\\udc00\"]", false},
      {std::string("42[\"a\"]\0", 8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("frame=" + c.frame);
    EXPECT_EQ(DecodeReceivedFrame(reinterpret_cast<const uint8_t*>(c.frame.data()), c.frame.size()),
              c.acted_on);
    // Every shorter frame is handled too, whatever it decodes to.
    for (size_t len = 0; len < c.frame.size(); ++len)
      DecodeReceivedFrame(reinterpret_cast<const uint8_t*>(c.frame.data()), len);
  }
  // A null pointer with zero length is accepted as input and gives false.
  EXPECT_FALSE(DecodeReceivedFrame(nullptr, 0));
}

TEST(SioCodecTest, EveryTruncationOfAValidPacketIsHandled) {
  const std::string packets[] = {
      "42/chat,17[\"message\",{\"data\":\"{\\\"type\\\":\\\"offer\\\"}\",\"master\":true,"
      "\"room\":\"123\",\"src\":\"456\"}]",
      "0{\"sid\":\"lv_VI97HAXpY6yYWAAAC\",\"pingInterval\":25000,\"pingTimeout\":20000}",
      "44{\"message\":\"\\u4e2d\"}",
  };
  for (const std::string& packet : packets) {
    // Lengths run from 0 through the full size, and each prefix that passes the Engine layer goes
    // to the decoder for its type; the results are ignored, since the decoders only have to
    // return.
    for (size_t len = 0; len <= packet.size(); ++len) {
      std::string_view prefix(packet.data(), len);
      std::optional<EnginePacket> engine = DecodeEngine(prefix);
      if (!engine)
        continue;
      if (engine->type == EngineType::kOpen)
        DecodeOpen(engine->data);
      else if (engine->type == EngineType::kMessage)
        DecodeSocket(engine->data);
    }
  }
}

TEST(SioCodecTest, EventFrames) {
  message::ptr offer = object_message::create();
  auto* obj = static_cast<object_message*>(offer.get());
  obj->insert("room", "123");
  obj->insert("src", "456");
  obj->insert("master", bool_message::create(true));
  // The data field is a string holding JSON text, so it must be written with escaped quotes, not
  // as a nested object.
  obj->insert("data", "{\"type\":\"offer\"}");

  // The pushed nullptr is written as null, like the null message before it.
  message::ptr nested = array_message::create();
  static_cast<array_message*>(nested.get())->push(int_message::create(-7));
  static_cast<array_message*>(nested.get())->push(double_message::create(0.25));
  static_cast<array_message*>(nested.get())->push(null_message::create());
  static_cast<array_message*>(nested.get())->push(nullptr);

  struct Case {
    std::string nsp;
    std::string name;
    message::list args;
    int64_t id;
    std::string frame;
  };
  const Case cases[] = {
      {"", "login", message::list("123"), -1, "42[\"login\",\"123\"]"},
      {"/", "status", message::list(std::string("9")), -1, "42[\"status\",\"9\"]"},
      {"", "ping", message::list(), -1, "42[\"ping\"]"},
      {"", "message", message::list(offer), -1,
       "42[\"message\",{\"data\":\"{\\\"type\\\":\\\"offer\\\"}\",\"master\":true,\"room\":\"123\","
       "\"src\":\"456\"}]"},
      {"chat", "x", message::list(nested), 5, "42/chat,5[\"x\",[-7,0.25,null,null]]"},
      {"/chat", "x", message::list({bool_message::create(false), string_message::create("")}), 0,
       "42/chat,0[\"x\",false,\"\"]"},
      {"", "inf",
       message::list({double_message::create(std::numeric_limits<double>::infinity()),
                      double_message::create(std::nan(""))}),
       -1, "42[\"inf\",null,null]"},
      {"", "nul", message::list(std::string("a\0b", 3)), -1, "42[\"nul\",\"a\\u0000b\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("event=" + c.name);
    std::optional<std::string> frame = EncodeEventFrame(c.nsp, c.name, c.args, c.id);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, c.frame);
    // And the peer's view of it.
    std::optional<EnginePacket> engine = DecodeEngine(*frame);
    ASSERT_TRUE(engine);
    std::optional<SocketPacket> p = DecodeSocket(engine->data);
    ASSERT_TRUE(p);
    std::string name;
    message::list args;
    // SplitEvent takes the first array element as the name and the rest as the arguments; only
    // their count is compared here.
    ASSERT_TRUE(SplitEvent(*p, &name, &args));
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(args.size(), c.args.size());
  }
}

TEST(SioCodecTest, UnencodableArgumentsGiveNoFrame) {
  message::ptr cyclic = object_message::create();
  static_cast<object_message*>(cyclic.get())->insert("self", cyclic);
  // Each must make EncodeEventFrame return nothing: a binary argument, a string that is not UTF-8,
  // and an object that contains itself.
  const message::list cases[] = {
      message::list(binary_message::create(std::make_shared<const std::string>("\x01\x02"))),
      message::list(std::string("\xff")),
      message::list(cyclic),
  };
  for (const message::list& args : cases)
    EXPECT_FALSE(EncodeEventFrame("/", "x", args, -1));
  // Break the cycle so the test does not leak it.
  cyclic->get_map().clear();
}

TEST(SioCodecTest, NumbersKeepTheirKind) {
  struct Case {
    std::string json;
    message::flag flag;
  };
  // Integers that fit int64 stay integers, and 2^63 and above become doubles. A fraction or an
  // exponent makes a double even for a whole value such as 1e3.
  const Case cases[] = {
      {"0", message::flag_integer},
      {"-12", message::flag_integer},
      {"9223372036854775807", message::flag_integer},
      {"9223372036854775808", message::flag_double},
      {"18446744073709551616", message::flag_double},
      {"1.5", message::flag_double},
      {"1e3", message::flag_double},
      {"true", message::flag_boolean},
      {"null", message::flag_null},
      {"\"1\"", message::flag_string},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    message::ptr m = FromJson(c.json);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->get_flag(), c.flag);
  }
}

// A number read and written again is the same number: the reader converts decimals
// exactly (zeros with exponents too), so what the server sent comes back unchanged.
TEST(SioCodecTest, NumbersReadExactlyAndWriteBackTheSame) {
  struct Case {
    std::string json;
    double value;
  };
  // 22e74 and 0.1 need an exact decimal-to-binary conversion. The largest double and the smallest
  // subnormal test the ends of the range. A 30-digit integer comes back as a double. "0e44" and
  // "-0" are doubles equal to zero, and 1e-400 underflows to 0 and is kept.
  const Case cases[] = {
      {"22e74", 22e74},
      {"0.1", 0.1},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"0e44", 0.0},
      {"-0", -0.0},
      {"1e-400", 0.0},
      {"-2.5E+3", -2500.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    message::ptr m = FromJson(c.json);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->get_flag(), message::flag_double);
    // EXPECT_EQ on doubles compares exactly, and -0.0 compares equal to 0.0.
    EXPECT_EQ(m->get_double(), c.value);
    std::optional<std::string> written = ToJson(m);
    ASSERT_TRUE(written);
    message::ptr again = FromJson(*written);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get_double(), c.value);
    // The text written for the re-read value must equal the first written text, so the written
    // form is stable.
    EXPECT_EQ(ToJson(again), written);
  }
  // Beyond the doubles: the text is refused as rapidjson refuses it.
  EXPECT_FALSE(FromJson("1e400"));
  EXPECT_FALSE(FromJson("[-1e999]"));
  // The smallest int64 stays an integer, even though its magnitude alone does not fit int64.
  message::ptr smallest = FromJson("-9223372036854775808");
  ASSERT_TRUE(smallest);
  EXPECT_EQ(smallest->get_flag(), message::flag_integer);
  EXPECT_EQ(smallest->get_int(), std::numeric_limits<int64_t>::min());
}

TEST(SioMessageTest, AccessorsOfAnotherKindGiveEmptyValues) {
  const message::ptr values[] = {
      null_message::create(),      bool_message::create(true),      int_message::create(3),
      double_message::create(2.5), string_message::create("s"),     array_message::create(),
      object_message::create(),    binary_message::create(nullptr),
  };
  for (const message::ptr& m : values) {
    // The trace shows the flag's numeric value.
    SCOPED_TRACE(m->get_flag());
    if (m->get_flag() != message::flag_string) {
      EXPECT_EQ(m->get_string(), "");
    }
    if (m->get_flag() != message::flag_object) {
      EXPECT_TRUE(m->get_map().empty());
      // Writing through the accessor of another kind changes nothing that stays.
      m->get_map()["x"] = int_message::create(1);
      EXPECT_TRUE(m->get_map().empty());
    }
    if (m->get_flag() != message::flag_array) {
      EXPECT_TRUE(m->get_vector().empty());
    }
    // Doubles are left out together with integers, so this covers only kinds that are not numbers.
    if (m->get_flag() != message::flag_integer && m->get_flag() != message::flag_double) {
      EXPECT_EQ(m->get_int(), 0);
    }
    if (m->get_flag() != message::flag_boolean) {
      EXPECT_FALSE(m->get_bool());
    }
    // Every kind returns a non-null binary, even the binary message created from nullptr.
    ASSERT_TRUE(m->get_binary());
  }
}

TEST(SioMessageTest, ObjectsAndLists) {
  message::ptr m = object_message::create();
  auto* obj = static_cast<object_message*>(m.get());
  // A second insert of "a" replaces the first value, so the map holds two keys, and inserting
  // nullptr stores a null message.
  obj->insert("a", "1");
  obj->insert("a", int_message::create(2));
  obj->insert("b", nullptr);
  EXPECT_EQ(obj->get_map().size(), 2u);
  EXPECT_EQ(obj->at("a")->get_int(), 2);
  EXPECT_EQ(obj->at("b")->get_flag(), message::flag_null);
  // at() on a missing key gives nullptr rather than a null message.
  EXPECT_EQ(obj->at("c"), nullptr);

  // Constructing from nullptr gives an empty list, but push(nullptr) adds a null element. The
  // steps give [null], then [null,"x"]; insert(0) prepends, making [1,null,"x"], and insert at 99,
  // past the end, appends true.
  message::list list(nullptr);
  EXPECT_TRUE(list.empty());
  list.push(nullptr);
  list.push("x");
  list.insert(0, int_message::create(1));
  list.insert(99, bool_message::create(true));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(Json(list.to_array_message()), "[1,null,\"x\",true]");
  // Index 4 is one past the last element, so at() gives nullptr.
  EXPECT_EQ(list.at(4), nullptr);
}

}  // namespace
}  // namespace sio::packet
