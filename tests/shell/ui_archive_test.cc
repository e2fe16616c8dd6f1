#include "shell/ui_archive.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "base/lzf.h"
#include "gtest/gtest.h"
#include "tools/ui_archive_writer.h"

namespace quorvale {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string Text(std::span<const uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

uint32_t U32At(const std::vector<uint8_t>& a, size_t at) {
  uint32_t v;
  std::memcpy(&v, &a[at], 4);
  return v;
}

void PutU32At(std::vector<uint8_t>* a, size_t at, uint32_t v) {
  std::memcpy(&(*a)[at], &v, 4);
}

std::vector<uint8_t> Pack(const std::vector<UiArchiveEntry>& entries) {
  std::string error;
  std::optional<std::vector<uint8_t>> archive = WriteUiArchive(entries, &error);
  EXPECT_TRUE(archive) << error;
  return archive.value_or(std::vector<uint8_t>());
}

std::vector<UiArchiveEntry> SampleEntries() {
  std::string script;
  for (int i = 0; i < 200; ++i)
    script += "export function f" + std::to_string(i) + "() { return '设备'; }\n";
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  png.resize(3000, 0);  // compressible, yet a PNG stays as it is
  return {
      {"connectTime.htm", Bytes("<html><body><p>连接时间</p><p>连接时间</p><p>连接时间</"
                                "p><p>连接时间</p></body></html>")},
      {"tools.js", Bytes(script)},
      {"css/public.css", Bytes("body { margin: 0; } body { margin: 0; } body { margin: 0; }")},
      {"images/App_icon.svg", Bytes("<svg xmlns='http://www.w3.org/2000/svg'></svg>")},
      {"images/scan.GIF", Bytes("GIF89a....")},
      {"images/logo.png", png},
      {"empty.txt", {}},
      {"文档/说明.htm", Bytes("<p>说明</p>")},
      {"index.htm", Bytes("<html>index</html>")},
      {"index.html", Bytes("<html>index, longer name</html>")},
  };
}

TEST(UiArchiveTest, RoundTripKeepsTheLayout) {
  const std::vector<UiArchiveEntry> entries = SampleEntries();
  const std::vector<uint8_t> bytes = Pack(entries);
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(std::memcmp(bytes.data(), "SAr\0", 4), 0);
  const uint32_t nodes = U32At(bytes, 4);
  const size_t items_at = 8 + 8 * nodes;
  ASSERT_EQ(U32At(bytes, items_at), entries.size());
  // Runs follow the table in item order, without gaps, up to the end of the archive.
  size_t expected_offset = items_at + 4 + 12 * entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    const size_t record = items_at + 4 + 12 * i;
    EXPECT_EQ(U32At(bytes, record), expected_offset);
    const uint32_t stored = U32At(bytes, record + 4);
    const uint32_t unpacked = U32At(bytes, record + 8);
    // Pictures that are compressed already, empty items and data that LZF cannot shrink
    // are stored as they are.
    const bool as_is = entries[i].data.empty() || IsStoredAsIs(entries[i].name) ||
                       LzfCompress(entries[i].data).size() >= entries[i].data.size();
    if (as_is) {
      EXPECT_EQ(unpacked, 0u);
      EXPECT_EQ(stored, entries[i].data.size());
      EXPECT_TRUE(std::equal(entries[i].data.begin(), entries[i].data.end(),
                             bytes.begin() + expected_offset));
    } else {
      EXPECT_EQ(unpacked, entries[i].data.size());
      EXPECT_LT(stored, unpacked);
    }
    expected_offset += stored;
  }
  EXPECT_EQ(expected_offset, bytes.size());
  EXPECT_NE(U32At(bytes, items_at + 4 + 8), 0u);           // connectTime.htm: compressed
  EXPECT_EQ(U32At(bytes, items_at + 4 + 12 * 5 + 8), 0u);  // images/logo.png: as it is

  std::unique_ptr<UiArchive> archive = UiArchive::Open(bytes);
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->item_count(), static_cast<int>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    EXPECT_EQ(archive->Find(entries[i].name), static_cast<int>(i + 1));
    std::optional<std::span<const uint8_t>> data = archive->Get(entries[i].name);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::vector<uint8_t>(data->begin(), data->end()), entries[i].data);
    // Unpacked once, then the same bytes for the archive's life.
    EXPECT_EQ(archive->Get(entries[i].name)->data(), data->data());
  }
}

TEST(UiArchiveTest, LookupFoldsCaseAndNormalisesDots) {
  const std::vector<uint8_t> bytes = Pack(SampleEntries());
  std::unique_ptr<UiArchive> archive = UiArchive::Open(bytes);
  ASSERT_TRUE(archive);
  struct Case {
    const char* path;
    int item;
  };
  const Case cases[] = {
      {"connecttime.htm", 1},
      {"CONNECTTIME.HTM", 1},
      {"connectTime.htm", 1},
      {"images/app_icon.svg", 4},
      {"Images/App_Icon.SVG", 4},
      {"./images/./scan.gif", 5},
      {"css/../images/scan.gif", 5},
      {"../../index.htm", 9},  // ".." never climbs out of the archive
      {"images/../../css/../index.html", 10},
      {"文档/说明.htm", 8},
      {"index.ht", 0},  // a prefix of a name is no name
      {"index.htmx", 0},
      {"index", 0},
      {"", 0},
      {"/index.htm", 0},
      {"images", 0},
      {"images/", 0},
      {"css//public.css", 0},
      {"missing.js", 0},
      {"index.htm\xff", 0},  // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(archive->Find(c.path), c.item);
    EXPECT_EQ(archive->Get(c.path).has_value(), c.item != 0);
  }
  EXPECT_EQ(Text(*archive->Get("INDEX.HTM")), "<html>index</html>");
}

TEST(UiArchiveTest, ManyNamesFormAValidTree) {
  std::vector<UiArchiveEntry> entries;
  std::mt19937 random(3);
  const char* folders[] = {"", "css/", "images/", "a/b/c/"};
  for (int i = 0; i < 600; ++i) {
    std::string name = folders[i % 4];
    const int length = 1 + random() % 12;
    for (int k = 0; k < length; ++k)
      name += "abcXYZ_-.09"[random() % 11];
    name += "." + std::to_string(i);
    entries.push_back({name, Bytes(name + " content")});
  }
  const std::vector<uint8_t> bytes = Pack(entries);
  std::unique_ptr<UiArchive> archive = UiArchive::Open(bytes);
  ASSERT_TRUE(archive);
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string upper = entries[i].name;
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(archive->Find(upper), static_cast<int>(i + 1)) << entries[i].name;
    ASSERT_EQ(Text(*archive->GetItem(static_cast<int>(i + 1))), entries[i].name + " content");
  }
}

TEST(UiArchiveTest, WriterRefusesNamesThatCannotBeLookedUp) {
  const std::vector<std::vector<UiArchiveEntry>> refused = {
      {{"Index.htm", {}}, {"index.HTM", {}}},
      {{"a.js", {}}, {"a.js", {}}},
      {{"", {}}},
      {{"/index.htm", {}}},
      {{"css//a.css", {}}},
      {{"css/", {}}},
      {{"./a.js", {}}},
      {{"css/../a.js", {}}},
      {{"bad\xff.js", {}}},
  };
  for (const std::vector<UiArchiveEntry>& entries : refused) {
    SCOPED_TRACE(entries.back().name);
    std::string error;
    EXPECT_FALSE(WriteUiArchive(entries, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(UiArchiveTest, EmptyArchiveFindsNothing) {
  const std::vector<uint8_t> bytes = Pack({});
  EXPECT_EQ(bytes.size(), 12u);
  std::unique_ptr<UiArchive> archive = UiArchive::Open(bytes);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->item_count(), 0);
  EXPECT_EQ(archive->Find("index.htm"), 0);
  EXPECT_EQ(archive->Find(""), 0);
}

TEST(UiArchiveTest, CorruptHeadersAndTablesAreRefused) {
  const std::vector<uint8_t> good = Pack(SampleEntries());
  const uint32_t nodes = U32At(good, 4);
  const size_t items_at = 8 + 8 * nodes;
  const size_t first_record = items_at + 4;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>*)> damage;
  };
  const Case cases[] = {
      {"signature", [](auto* a) { (*a)[2] = 'R'; }},
      {"signature's zero byte", [](auto* a) { (*a)[3] = 1; }},
      {"negative node count", [](auto* a) { PutU32At(a, 4, 0x80000000u); }},
      {"node count beyond the links' range", [](auto* a) { PutU32At(a, 4, 0x10000); }},
      {"node count beyond the archive", [](auto* a) { PutU32At(a, 4, 0xFFFF); }},
      {"negative item count", [&](auto* a) { PutU32At(a, items_at, 0xFFFFFFFFu); }},
      {"item count beyond the archive", [&](auto* a) { PutU32At(a, items_at, 0x7FFFFFFF); }},
      {"negative offset", [&](auto* a) { PutU32At(a, first_record, 0xFFFFFFF0u); }},
      {"offset inside the table", [&](auto* a) { PutU32At(a, first_record, 8); }},
      {"offset beyond the end", [&](auto* a) { PutU32At(a, first_record, a->size() + 1); }},
      {"run beyond the end", [&](auto* a) { PutU32At(a, first_record + 4, a->size()); }},
      {"negative stored size", [&](auto* a) { PutU32At(a, first_record + 4, 0xFFFFFFFFu); }},
      {"negative unpacked size", [&](auto* a) { PutU32At(a, first_record + 8, 0x80000001u); }},
      {"huge unpacked size", [&](auto* a) { PutU32At(a, first_record + 8, 0x7FFFFFFF); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.damage(&bytes);
    EXPECT_FALSE(UiArchive::Open(bytes));
  }
  // Every truncation of the header or the tables is refused; one inside the runs is not
  // necessarily, but the reader never strays past the end (checked under the sanitizers).
  for (size_t cut = 0; cut < first_record + 12 * SampleEntries().size(); ++cut) {
    std::vector<uint8_t> truncated(good.begin(), good.begin() + cut);
    EXPECT_FALSE(UiArchive::Open(truncated)) << cut;
  }
}

TEST(UiArchiveTest, CorruptTreesAndRunsFindNothingInsteadOfStraying) {
  const std::vector<UiArchiveEntry> entries = SampleEntries();
  const std::vector<uint8_t> good = Pack(entries);
  const uint32_t nodes = U32At(good, 4);
  const size_t first_record = 8 + 8 * nodes + 4;

  // Links that point at themselves: a search must end, not spin.
  std::vector<uint8_t> looping = good;
  for (uint32_t i = 0; i < nodes; ++i) {
    for (int field = 1; field < 4; ++field) {
      looping[8 + 8 * i + 2 * field] = static_cast<uint8_t>(i);
      looping[8 + 8 * i + 2 * field + 1] = static_cast<uint8_t>(i >> 8);
    }
  }
  std::unique_ptr<UiArchive> archive = UiArchive::Open(looping);
  ASSERT_TRUE(archive);
  for (const UiArchiveEntry& entry : entries)
    EXPECT_EQ(archive->Find(entry.name), 0) << entry.name;

  // Item numbers beyond the table found at a name's end.
  std::vector<uint8_t> bad_items = good;
  for (uint32_t i = 0; i < nodes; ++i) {
    const size_t at = 8 + 8 * i;
    if (bad_items[at] == 0 && bad_items[at + 1] == 0) {
      bad_items[at + 4] = 0xF0;
      bad_items[at + 5] = 0x00;
    }
  }
  archive = UiArchive::Open(bad_items);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->Find("index.htm"), 0);

  // A compressed run that no longer decodes gives no bytes (and is not cached as if it did).
  std::vector<uint8_t> bad_run = good;
  ASSERT_NE(U32At(bad_run, first_record + 8), 0u);  // item 1 is compressed
  PutU32At(&bad_run, first_record + 8, U32At(bad_run, first_record + 8) + 1);
  archive = UiArchive::Open(bad_run);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->Find(entries[0].name), 1);
  EXPECT_FALSE(archive->Get(entries[0].name));
  EXPECT_FALSE(archive->Get(entries[0].name));
  EXPECT_TRUE(archive->Get(entries[1].name));
  EXPECT_FALSE(archive->GetItem(0));
  EXPECT_FALSE(archive->GetItem(archive->item_count() + 1));
}

TEST(UiArchiveTest, NormalisesPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c", "a/b/c"},     {"./a", "a"},     {"a/./b", "a/b"},
      {"a/../b", "b"},        {"../a", "a"},    {"a/b/../../..", ""},
      {"a/..", ""},           {".", ""},        {"a//b", "a//b"},
      {"a/b/", "a/b/"},       {"a/b/.", "a/b"}, {"..a/b..", "..a/b.."},
      {"a/.../b", "a/.../b"}, {"", ""},
  };
  for (const auto& [path, normalised] : cases)
    EXPECT_EQ(NormaliseArchivePath(path), normalised) << path;
}

}  // namespace
}  // namespace quorvale
