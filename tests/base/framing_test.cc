/*
 * Checks the packet framing of typed messages. CutMessage splits a message into packets that each
 * start with a marker byte: 3 for a message sent whole, and 0, 1 and 2 for its first, middle and
 * last pieces. MessageAssembler takes those packets back one Push at a time and returns a message
 * only when one is complete. Between pushes it keeps the unfinished bytes, bounded by a cap that
 * defaults to kMaxAssembledMessageSize. MakeMessage, ReadMessageType and MessageBody write and
 * read the two-byte type in front of the body.
 */
#include "base/framing.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "protobuf/quorvale.protobuf.pb.h"

namespace {

// Each integer is cast to char, so values above 0x7F come out as the same raw byte.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes)
    s.push_back(static_cast<char>(b));
  return s;
}

// A message of `size` bytes whose content shows where each byte came from.
std::string Patterned(size_t size) {
  std::string s(size, '\0');
  // Adding i / 251 breaks the 256-byte period of i * 131, so a misplaced or duplicated piece shows
  // up as a content mismatch rather than matching by chance.
  for (size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

TEST(Framing, SmallMessagesAreOneWholePacket) {
  quorvale::protobuf::SetShowRemoteCursor hide;
  // The serialized body of this false value is empty here, so the expected packet is only the
  // marker and the two-byte type.
  hide.set_value(false);
  struct Case {
    std::string message;
    std::string packet;
  } cases[] = {
      {MakeMessage(MSG_GET_DEVICE_INFO), Bytes({0x03, 0xDD, 0x05})},
      {MakeMessage(MSG_SET_SHOW_REMOTE_CURSOR, hide.SerializeAsString()),
       Bytes({0x03, 0xE7, 0x05})},
  };
  for (const auto& c : cases) {
    auto packets = CutMessage(c.message);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], c.packet);
  }
}

// The sizes sit around the 66560-byte piece the table implies. 66560 still goes whole, and one
// byte more splits into 66560 and 1. 200000 is three full pieces plus 320. 2 MiB is 31 full pieces
// and a last piece of 2097152 - 2063360 = 33792 bytes.
TEST(Framing, CutAndJoinTable) {
  struct Case {
    size_t size;
    std::vector<int> markers;
    size_t last_piece;
  } cases[] = {
      {2, {3}, 2},
      {66560, {3}, 66560},
      {66561, {0, 2}, 1},
      {133120, {0, 2}, 66560},
      {200000, {0, 1, 1, 2}, 320},
      {2 * 1024 * 1024,
       {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2},
       2 * 1024 * 1024 - 31 * 66560},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string message = Patterned(c.size);
    auto packets = CutMessage(message);
    ASSERT_EQ(packets.size(), c.markers.size());
    MessageAssembler assembler;
    std::vector<std::string> delivered;
    for (size_t k = 0; k < packets.size(); ++k) {
      EXPECT_EQ(static_cast<uint8_t>(packets[k][0]), c.markers[k]);
      EXPECT_LE(packets[k].size(), 1 + kFragmentSize);
      // Push returns a value only when a message completes, so exactly one delivery must follow
      // the final packet.
      if (auto m = assembler.Push(packets[k]))
        delivered.push_back(*m);
    }
    EXPECT_EQ(packets.back().size(), 1 + c.last_piece);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], message);
  }
  // An empty message yields no packets at all, not a whole packet of one byte.
  EXPECT_TRUE(CutMessage("").empty());
}

// Each case feeds its packets to a fresh assembler, so no pending bytes carry over from one case
// to the next.
TEST(Framing, ReassemblyRules) {
  const std::string first = Bytes({0}) + "ab";
  const std::string middle = Bytes({1}) + "cd";
  const std::string last = Bytes({2}) + "ef";
  struct Case {
    const char* name;
    std::vector<std::string> packets;
    std::vector<std::string> delivered;
  } cases[] = {
      {"first middle last", {first, middle, last}, {"abcdef"}},
      {"first then whole discards the first", {first, Bytes({3}) + "xy"}, {"xy"}},
      {"a new first discards the unfinished one",
       {first, middle, Bytes({0}) + "gh", last},
       {"ghef"}},
      {"whole of one byte delivers an empty message", {Bytes({3})}, {""}},
      {"a lone last piece is a message by itself", {last}, {"ef"}},
      {"unknown marker changes nothing", {first, Bytes({7}) + "zz", last}, {"abef"}},
      {"empty packet changes nothing", {first, "", last}, {"abef"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageAssembler assembler;
    std::vector<std::string> delivered;
    for (const auto& p : c.packets)
      if (auto m = assembler.Push(p))
        delivered.push_back(*m);
    EXPECT_EQ(delivered, c.delivered);
  }
}

TEST(Framing, OversizedMessageIsDroppedAndTheChannelRecovers) {
  const size_t cap = 3 * kFragmentSize;
  MessageAssembler assembler(cap);
  // One piece more than the cap allows: nothing of it is delivered, not even its tail.
  auto packets = CutMessage(Patterned(cap + 10));
  // cap + 10 bytes need four pieces, the last carrying bytes past the cap, so the assembler must
  // drop the whole message, including the pieces it already held.
  ASSERT_EQ(packets.size(), 4u);
  for (const auto& p : packets)
    EXPECT_FALSE(assembler.Push(p).has_value());
  // Nothing stays buffered after the drop, which lets the next message start from a clean state.
  EXPECT_EQ(assembler.pending_size(), 0u);
  // A message at the cap still passes afterwards.
  const std::string fits = Patterned(cap);
  std::optional<std::string> out;
  for (const auto& p : CutMessage(fits))
    out = assembler.Push(p);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, fits);
}

TEST(Framing, DefaultCapIsFarAboveClipboardPictures) {
  EXPECT_EQ(kMaxAssembledMessageSize, 16u * 1024 * 1024);
  MessageAssembler assembler;
  const std::string picture = Patterned(2 * 1024 * 1024 + 100);
  std::optional<std::string> out;
  for (const auto& p : CutMessage(picture))
    out = assembler.Push(p);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), picture.size());
}

TEST(Framing, MessageTypeAndBody) {
  const std::string m = MakeMessage(MSG_IPC_SEARCH_ACK, "xyz");
  // The type goes as two bytes before the body; a one-byte message has no readable type and an
  // empty body.
  EXPECT_EQ(m, Bytes({0x04, 0x10}) + "xyz");
  EXPECT_EQ(ReadMessageType(m), MSG_IPC_SEARCH_ACK);
  EXPECT_EQ(MessageBody(m), "xyz");
  EXPECT_FALSE(ReadMessageType(Bytes({0x04})).has_value());
  EXPECT_EQ(MessageBody(Bytes({0x04})), "");
}

}  // namespace
