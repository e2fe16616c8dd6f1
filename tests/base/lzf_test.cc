/*
 * Tests the LZF codec. LzfCompress packs bytes into runs. LzfDecompress rebuilds them given the
 * exact output size, and returns false with an empty output for any stream that is malformed, cut
 * short or unable to reach that size. In the hand-written streams, a control byte below 0x20
 * starts a literal of that value plus one bytes. A higher control byte is a back reference: its
 * top three bits give the length less two, with 7 taking an extra length byte, and its low five
 * bits together with the next byte give the offset less one.
 */
#include "base/lzf.h"

#include <cstdint>
#include <random>
#include <string>

#include "gtest/gtest.h"

namespace quorvale {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Decompresses with the input's own size, as any caller must supply, and records a failure without
// stopping the test.
std::vector<uint8_t> RoundTrip(const std::vector<uint8_t>& input) {
  const std::vector<uint8_t> packed = LzfCompress(input);
  std::vector<uint8_t> out;
  EXPECT_TRUE(LzfDecompress(packed, input.size(), &out));
  return out;
}

TEST(LzfTest, RoundTripsAssortedInputs) {
  // The fixed seed keeps the noise, and so every stream built from it, the same on each run.
  std::mt19937 random(7);
  std::vector<uint8_t> noise(100000);
  for (uint8_t& b : noise)
    b = static_cast<uint8_t>(random());
  std::vector<uint8_t> far_repeat(noise.begin(), noise.begin() + 9000);
  // The same block again just beyond the largest offset (8192) and just within it.
  far_repeat.insert(far_repeat.end(), noise.begin(), noise.begin() + 9000);
  std::vector<uint8_t> near_repeat(noise.begin(), noise.begin() + 8190);
  near_repeat.insert(near_repeat.end(), noise.begin(), noise.begin() + 600);
  std::string text;
  for (int i = 0; i < 2000; ++i)
    text += "<div class=\"item\">远程控制 " + std::to_string(i % 17) + "</div>\n";

  const std::vector<std::vector<uint8_t>> inputs = {
      {},
      Bytes("a"),
      Bytes("ab"),
      Bytes("abc"),
      Bytes("aaaa"),
      std::vector<uint8_t>(100000, 'x'),  // matches of the longest length, overlapping
      std::vector<uint8_t>(264 + 2, 'y'),
      noise,
      far_repeat,
      near_repeat,
      Bytes(text),
  };
  for (const std::vector<uint8_t>& input : inputs) {
    SCOPED_TRACE(input.size());
    EXPECT_EQ(RoundTrip(input), input);
  }
  // Repetitive text must shrink below a fifth of its size, and 100000 equal bytes to under 2000,
  // showing that back references are really found.
  EXPECT_LT(LzfCompress(Bytes(text)).size(), text.size() / 5);
  EXPECT_LT(LzfCompress(std::vector<uint8_t>(100000, 'x')).size(), 2000u);
}

TEST(LzfTest, DecodesHandWrittenRuns) {
  // Literal "ab", then a copy of 2 + 3 bytes from 2 back, overlapping its own output.
  const std::vector<uint8_t> packed = {0x01, 'a', 'b', (3 << 5) | 0, 0x01};
  std::vector<uint8_t> out;
  // 7 is the two literal bytes plus the five copied ones; the copy reads bytes it has just
  // written.
  ASSERT_TRUE(LzfDecompress(packed, 7, &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "abababa");
  // Length 7 + extra byte 1 + 2 = 10, from 1 back.
  const std::vector<uint8_t> long_run = {0x00, 'z', (7 << 5) | 0, 0x01, 0x00};
  ASSERT_TRUE(LzfDecompress(long_run, 11, &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string(11, 'z'));
}

TEST(LzfTest, RejectsMalformedInput) {
  struct Case {
    const char* what;
    std::vector<uint8_t> input;
    size_t output_size;
  };
  // Each case's output size is the one that makes its flaw fatal: a reference reaching before the
  // first byte, a run past the end, or an output that the stream leaves short.
  const Case cases[] = {
      {"literal run cut short", {0x04, 'a', 'b'}, 5},
      {"literal run beyond the output", {0x02, 'a', 'b', 'c'}, 2},
      {"back reference without its offset byte", {0x00, 'a', 0x20}, 4},
      {"long back reference without its length byte", {0x00, 'a', 0xE0}, 20},
      {"long back reference without its offset byte", {0x00, 'a', 0xE0, 0x00}, 20},
      {"back reference before the start", {0x00, 'a', 0x20, 0x01}, 4},
      {"back reference as the first run", {0x20, 0x00}, 3},
      {"largest offset with a short output", {0x00, 'a', 0x3F, 0xFF}, 4},
      {"back reference beyond the output", {0x00, 'a', 0x40, 0x00}, 3},
      {"output shorter than promised", {0x01, 'a', 'b'}, 3},
      {"empty input for a non-empty item", {}, 1},
      {"trailing control byte", {0x00, 'a', 0x00}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // out is filled first, so the check below shows that a failure also clears what it held
    // before.
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_FALSE(LzfDecompress(c.input, c.output_size, &out));
    EXPECT_TRUE(out.empty());
  }
}

// The densest stream there is: one literal, then back references of 264 bytes each (3
// bytes apiece). It decodes; a claim beyond what any stream of its length can give is
// refused at once, whatever the bytes.
TEST(LzfTest, ClaimsBeyondTheLargestExpansionAreRefused) {
  std::vector<uint8_t> dense = {0x00, 'a'};
  for (int i = 0; i < 1000; ++i)
    dense.insert(dense.end(), {0xE0, 0xFF, 0x00});
  // Each 0xE0 0xFF 0x00 is a reference of 7 + 255 + 2 = 264 bytes from one back, so 1000 of them
  // after one literal give 264001 bytes from 3002 input bytes.
  const size_t dense_size = 1 + 264 * 1000;
  std::vector<uint8_t> out;
  ASSERT_TRUE(LzfDecompress(dense, dense_size, &out));
  EXPECT_EQ(out, std::vector<uint8_t>(dense_size, 'a'));

  const std::vector<uint8_t> tiny = {0x00, 'a', 0xE0, 0xFF, 0x00};
  // The 5-byte stream decodes to at most 1 + 264 = 265 bytes. 528 is 6 × 88, the 264-per-3-bytes
  // rate, and already more than it can give; the other two claims are far larger.
  for (size_t claim : {size_t{88 * 5 + 88}, size_t{256} << 20, SIZE_MAX}) {
    SCOPED_TRACE(claim);
    out = {1, 2, 3};
    EXPECT_FALSE(LzfDecompress(tiny, claim, &out));
    EXPECT_TRUE(out.empty());
  }
  EXPECT_FALSE(LzfDecompress({}, 1, &out));
  // An empty stream is valid only when the promised output is empty too.
  EXPECT_TRUE(LzfDecompress({}, 0, &out));
  EXPECT_TRUE(out.empty());
}

TEST(LzfTest, TruncatedOrBitFlippedStreamsNeverReadOrWriteOutOfBounds) {
  std::string text;
  for (int i = 0; i < 300; ++i)
    text += "function f" + std::to_string(i % 9) + "() { return 42; }\n";
  const std::vector<uint8_t> input = Bytes(text);
  const std::vector<uint8_t> packed = LzfCompress(input);
  std::vector<uint8_t> out;
  for (size_t cut = 0; cut < packed.size(); ++cut) {
    const std::vector<uint8_t> truncated(packed.begin(), packed.begin() + cut);
    // Every proper prefix of a valid stream must fail, including the empty one at cut 0.
    EXPECT_FALSE(LzfDecompress(truncated, input.size(), &out)) << cut;
  }
  // Flipped bits either fail or produce some output of the promised size: under the
  // sanitizers this shows that no access strays.
  for (size_t at = 0; at < packed.size(); at += 3) {
    for (uint8_t bit : {0x01, 0x20, 0x80}) {
      std::vector<uint8_t> damaged = packed;
      // Flips the low bit, bit 5 and the top bit of every third byte, touching both the
      // literal/reference split and the length and offset fields.
      damaged[at] ^= bit;
      if (LzfDecompress(damaged, input.size(), &out)) {
        EXPECT_EQ(out.size(), input.size());
      }
    }
  }
}

}  // namespace
}  // namespace quorvale
