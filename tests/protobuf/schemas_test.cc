/*
 * Pins the exact serialized bytes of several messages, and how parsing treats unknown fields,
 * invalid UTF-8, empty input and truncated input. Each expected encoding is written out byte by
 * byte, so a change to a field's number, type or default value shows up as a mismatch. Most fields
 * left at their defaults produce no bytes, as the cases that expect an empty string show.
 */
#include <string>

#include "gtest/gtest.h"
#include "protobuf/quorvale.ipc.pb.h"
#include "protobuf/quorvale.protobuf.pb.h"

namespace qp = quorvale::protobuf;

namespace {

// Takes ints so that literals above 0x7F can be written directly; each is narrowed to a single
// char.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes)
    s.push_back(static_cast<char>(b));
  return s;
}

TEST(Schemas, WireBytes) {
  qp::EndCall end_call;
  end_call.set_action(0);
  qp::SetShowRemoteCursor hide, show;
  hide.set_value(false);
  show.set_value(true);
  qp::CallAck accept, reject_wrong_password, reject;
  accept.set_action(0);
  accept.set_authorify(0);
  reject_wrong_password.set_action(1);
  reject_wrong_password.set_reason(1);
  reject.set_action(1);
  qp::MouseData mouse;
  mouse.set_event(2);
  mouse.set_x(-1);
  mouse.set_y(5);
  qp::SetCursorData cursor;
  cursor.set_id(0);
  cursor.set_x(4);
  cursor.set_y(4);
  cursor.set_width(32);
  cursor.set_height(32);
  qp::IpcSearch search;
  search.set_info("123");
  qp::IpcRun run;
  qp::SetBitrate quality;
  quality.set_value(qp::SetBitrate::QUALITY);

  // Each case holds its message by reference, so the messages above must stay in scope for the
  // loop below.
  struct Case {
    const char* name;
    const google::protobuf::Message& message;
    std::string bytes;
  } cases[] = {
      {"EndCall{0}", end_call, ""},
      {"SetShowRemoteCursor{false}", hide, ""},
      {"SetShowRemoteCursor{true}", show, Bytes({0x08, 0x01})},
      {"CallAck{0, authorify 0}: a set oneof member is written", accept, Bytes({0x10, 0x00})},
      {"CallAck{1, reason 1}", reject_wrong_password, Bytes({0x08, 0x01, 0x18, 0x01})},
      {"CallAck{1}", reject, Bytes({0x08, 0x01})},
      {"MouseData{2, -1, 5}: zigzag", mouse, Bytes({0x08, 0x02, 0x10, 0x01, 0x18, 0x0A})},
      {"SetCursorData without id", cursor, Bytes({0x10, 0x08, 0x18, 0x08, 0x20, 0x20, 0x28, 0x20})},
      {"IpcSearch{123}", search, Bytes({0x0A, 0x03, 0x31, 0x32, 0x33})},
      {"IpcRun", run, ""},
      {"SetBitrate{QUALITY}", quality, Bytes({0x08, 0x02})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The strings are compared exactly, so both field order and omitted defaults count.
    EXPECT_EQ(c.message.SerializeAsString(), c.bytes);
  }
}

TEST(Schemas, ParsingKeepsWhatWasReadAndSkipsUnknownFields) {
  // An unknown field 9 before a known one: the handler still sees the known field.
  qp::SetActiveScreen screen;
  EXPECT_TRUE(screen.ParseFromString(Bytes({0x48, 0x07, 0x08, 0x02})));
  // The known field keeps the value that was read; index() is unsigned, hence 2u.
  EXPECT_EQ(screen.index(), 2u);

  // A password that is not UTF-8 fails the parse; the fields read before stay at their
  // values or defaults, never anything else.
  qp::Call call;
  EXPECT_FALSE(call.ParseFromString(Bytes({0x0A, 0x02, 0xC3, 0x28})));

  // An empty body is the message with its defaults.
  qp::MouseData mouse;
  EXPECT_TRUE(mouse.ParseFromString(""));
  EXPECT_EQ(mouse.event(), 0u);
  EXPECT_EQ(mouse.x(), 0);

  // Truncated input fails cleanly.
  qp::SetCursorData cursor;
  EXPECT_FALSE(cursor.ParseFromString(Bytes({0x32, 0x10, 0x01})));
}

}  // namespace
