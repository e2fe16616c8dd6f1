// The ui.zip reader on good zips and on damaged ones: nothing is read out of bounds, and a
// member whose bytes do not match its CRC-32 is never handed out.
#include "base/zip_archive.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/zip_writer.h"

namespace quorvale {
namespace {

using testing::MakeZip;

std::string Text(const std::optional<std::vector<uint8_t>>& b) {
  return b ? std::string(b->begin(), b->end()) : std::string("<none>");
}

TEST(ZipArchive, StoredAndDeflatedMembers) {
  const std::string big(100000, 'x');
  for (bool deflate : {false, true}) {
    auto zip = ZipArchive::FromBytes(
        MakeZip({{"index.htm", "<p>hi"}, {"css/Public.css", "p{}"}, {"big.txt", big}}, deflate));
    ASSERT_TRUE(zip) << deflate;
    EXPECT_EQ(zip->size(), 3u);
    EXPECT_EQ(Text(zip->Read("index.htm")), "<p>hi");
    EXPECT_EQ(Text(zip->Read("css/public.css")), "p{}");  // any case, as the documents write it
    EXPECT_EQ(Text(zip->Read("big.txt")), big);
    std::string why;
    EXPECT_FALSE(zip->Read("missing.htm", &why));
    EXPECT_EQ(why, "no member missing.htm");
    EXPECT_TRUE(zip->CheckAll(&why)) << why;
  }
}

TEST(ZipArchive, DamagedZipsAreRefusedWithoutReadingOutOfBounds) {
  const std::vector<uint8_t> good = MakeZip({{"a.htm", "hello hello hello"}}, true);
  const size_t eocd = good.size() - 22;
  const size_t entry = eocd - 46 - 5;  // the one central directory entry, name "a.htm"
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool opens;  // the directory may be fine while the member is not
    const char* why;
  };
  const Case cases[] = {
      {"empty", [](auto& b) { b.clear(); }, false, "too short for a zip file"},
      {"cut before the end record", [](auto& b) { b.resize(b.size() - 5); }, false,
       "no end of central directory"},
      {"directory offset past the end",
       [&](auto& b) {
         b[eocd + 16] = 0xff;
         b[eocd + 17] = 0xff;
       },
       false, "central directory outside the file"},
      {"too many members", [&](auto& b) { b[eocd + 10] = 9; }, false,
       "central directory entry 1 is damaged"},
      {"member offset past the end", [&](auto& b) { b[entry + 42 + 3] = 0x7f; }, true,
       "a.htm: no local header at its offset"},
      {"compressed size past the end", [&](auto& b) { b[entry + 20 + 3] = 0x7f; }, true,
       "a.htm: data outside the file"},
      {"declared size too small", [&](auto& b) { b[entry + 24] = 3; }, true,
       "a.htm: does not inflate to its recorded size"},
      {"declared size too large", [&](auto& b) { b[entry + 24] = 200; }, true,
       "a.htm: does not inflate to its recorded size"},
      {"declared size beyond what deflate gives", [&](auto& b) { b[entry + 24 + 3] = 0x0f; }, true,
       "a.htm: claims more than its compressed data can hold"},
      {"deflate stream corrupt",
       [](auto& b) {
         for (size_t i = 35; i < 40; ++i)
           b[i] = 0xff;
       },
       true, "a.htm: its deflate stream is damaged"},
      {"unknown method", [&](auto& b) { b[entry + 10] = 12; }, true,
       "a.htm: compressed with method 12"},
      {"CRC-32 wrong", [&](auto& b) { b[entry + 16] ^= 1; }, true, "a.htm: CRC-32 mismatch"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    std::string why;
    auto zip = ZipArchive::FromBytes(bytes, &why);
    EXPECT_EQ(zip != nullptr, c.opens) << c.what;
    if (zip) {
      EXPECT_FALSE(zip->Read("a.htm")) << c.what;
      EXPECT_FALSE(zip->CheckAll(&why)) << c.what;
    }
    EXPECT_EQ(why, c.why) << c.what;
  }
}

// A changed byte in a stored member: its neighbours still read, it does not, and the check
// of the whole zip names it.
TEST(ZipArchive, AMemberWhoseBytesChangedFailsItsCrc) {
  std::vector<uint8_t> bytes = MakeZip({{"a.htm", "first"}, {"b.htm", "second"}}, false);
  const std::string second = "second";
  auto at = std::search(bytes.begin(), bytes.end(), second.begin(), second.end());
  ASSERT_NE(at, bytes.end());
  *at = 'S';
  auto zip = ZipArchive::FromBytes(bytes);
  ASSERT_TRUE(zip);
  EXPECT_EQ(Text(zip->Read("a.htm")), "first");
  std::string why;
  EXPECT_FALSE(zip->Read("B.HTM", &why));
  EXPECT_EQ(why, "b.htm: CRC-32 mismatch");
  why.clear();
  EXPECT_FALSE(zip->CheckAll(&why));
  EXPECT_EQ(why, "b.htm: CRC-32 mismatch");
}

// Members that all point at the same data: each is small, all of them together are not.
TEST(ZipArchive, CheckAllIsBoundedWhenMembersShareTheirData) {
  const std::string big(1 << 20, 'x');
  std::vector<uint8_t> bytes = MakeZip({{"a", big}}, true);
  // The one entry 1100 times, under other names: 1.1 GiB to unpack in all.
  const size_t eocd = bytes.size() - 22;
  const size_t entry = eocd - 46 - 1;
  const std::vector<uint8_t> one(bytes.begin() + entry, bytes.begin() + eocd);
  std::vector<uint8_t> directory;
  for (int i = 0; i < 1100; ++i) {
    std::vector<uint8_t> copy = one;
    // A 2-byte name, never a folder's (ending in "/").
    copy.back() = static_cast<uint8_t>('A' + i % 26);
    copy.insert(copy.end() - 1, static_cast<uint8_t>('a' + i / 26));
    copy[28] = 2;
    directory.insert(directory.end(), copy.begin(), copy.end());
  }
  std::vector<uint8_t> end(bytes.begin() + eocd, bytes.end());
  bytes.resize(entry);
  bytes.insert(bytes.end(), directory.begin(), directory.end());
  end[8] = end[10] = 1100 & 0xff;
  end[9] = end[11] = 1100 >> 8;
  const uint32_t size = directory.size();
  for (int i = 0; i < 4; ++i)
    end[12 + i] = (size >> (8 * i)) & 0xff;
  bytes.insert(bytes.end(), end.begin(), end.end());
  auto zip = ZipArchive::FromBytes(bytes);
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->size(), 1100u);
  EXPECT_EQ(Text(zip->Read("aB")).size(), big.size());
  std::string why;
  EXPECT_FALSE(zip->CheckAll(&why));
  EXPECT_EQ(why, "its members hold more than 1073741824 bytes in all");
}

}  // namespace
}  // namespace quorvale
