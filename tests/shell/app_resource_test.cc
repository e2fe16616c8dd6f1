/*
 * Tests four things: how engine load requests are answered from a UI archive, MIME types chosen by
 * file extension, the choice between the embedded documents and a ui.zip in a home folder, and
 * percent encoding of file URLs. LoadRequestTest builds an archive in memory with WriteUiArchive
 * and opens it with UiArchive::Open in SetUp, so every case resolves against the same eight
 * entries. UiZipTest makes home folders under a scoped temporary directory. It turns the returned
 * addresses back into paths with GLib's g_filename_from_uri and compares them with the files it
 * wrote.
 */
#include "shell/app_resource.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gtest/gtest.h"
#include "tests/shell/scoped_temp_dir.h"
#include "tests/support/zip_writer.h"
#include "tools/ui_archive_writer.h"

namespace quorvale {
namespace {

// Copies the text byte for byte, so non-ASCII literals stay as the UTF-8 bytes they have in the
// source.
std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

class LoadRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string index;
    // Fifty repeats give index.htm a longer body with multi-byte text, unlike the other short
    // entries.
    for (int i = 0; i < 50; ++i)
      index += "<p>index 首页</p>\n";
    // Order matters: a case's item number is a one-based index into this list, so item 2 means
    // entries_[1], index.htm, and item 0 means no entry.
    entries_ = {
        {"connectTime.htm", Bytes("<p>connect time</p>")},
        {"index.htm", Bytes(index)},
        {"images/scan.gif", Bytes("GIF89a\x01\x00\x01\x00")},
        {"css/public.css", Bytes("body{}")},
        {"index.js", Bytes("export const a = 1;")},
        {"mod.mjs", Bytes("export const b = 2;")},
        {"文档/说明.htm", Bytes("<p>说明</p>")},
        {"data.bin", Bytes("\x01\x02")},
    };
    std::string error;
    // bytes_ keeps the archive's bytes alive for the whole test, because the archive is opened on
    // this buffer and the gif check expects the answer to point into it.
    bytes_ = *WriteUiArchive(entries_, &error);
    archive_ = UiArchive::Open(bytes_);
    // Asserting here stops the test before any case runs against a null archive.
    ASSERT_TRUE(archive_);
  }

  std::vector<UiArchiveEntry> entries_;
  std::vector<uint8_t> bytes_;
  std::unique_ptr<UiArchive> archive_;
};

TEST_F(LoadRequestTest, AnswersByTheAddress) {
  struct Case {
    const char* url;
    LoadAction action;
    int item;  // 0: no data for the engine
    const char* mime_type;
  };
  const Case cases[] = {
      {"this://app/connectTime.htm", LoadAction::kLoad, 1, "text/html"},
      {"this://app/CONNECTTIME.HTM", LoadAction::kLoad, 1, "text/html"},
      {"this://app/index.htm", LoadAction::kLoad, 2, "text/html"},
      {"this://app///index.htm", LoadAction::kLoad, 2, "text/html"},
      {"this://app/./css/../index.htm", LoadAction::kLoad, 2, "text/html"},
      {"this://app/../../index.htm", LoadAction::kLoad, 2, "text/html"},
      {"this://app/index.htm?v=2#top", LoadAction::kLoad, 2, "text/html"},
      {"this://app/index%2Ehtm", LoadAction::kLoad, 2, "text/html"},
      {"this://app/images/scan.gif", LoadAction::kLoad, 3, "image/gif"},
      {"this://app/Images/Scan.GIF", LoadAction::kLoad, 3, "image/gif"},
      {"this://app/css/public.css", LoadAction::kLoad, 4, "text/css"},
      {"this://app/index.js", LoadAction::kLoad, 5, "text/javascript"},
      {"this://app/mod.mjs", LoadAction::kLoad, 6, "text/javascript"},
      {"this://app/%E6%96%87%E6%A1%A3/%E8%AF%B4%E6%98%8E.htm", LoadAction::kLoad, 7, "text/html"},
      {"this://app/data.bin", LoadAction::kLoad, 8, "application/octet-stream"},
      {"this://app/", LoadAction::kDiscard, 0, nullptr},
      {"this://app/nothing.htm", LoadAction::kDiscard, 0, nullptr},
      {"this://app/index.htm%00", LoadAction::kDiscard, 0, nullptr},
      {"this://app/index.htm%", LoadAction::kDiscard, 0, nullptr},
      {"this://app/%zzindex.htm", LoadAction::kDiscard, 0, nullptr},
      {"this://app/%FF.htm", LoadAction::kDiscard, 0, nullptr},
      {"this://app//index.htm", LoadAction::kDiscard, 0, nullptr},  // path "/index.htm"
      {"this://app////index.htm", LoadAction::kDiscard, 0, nullptr},
      {"res:index.htm", LoadAction::kDiscard, 0, nullptr},
      {"res:", LoadAction::kDiscard, 0, nullptr},
      {"THIS://APP/index.htm", LoadAction::kLoad, 0, nullptr},
      {"this://App/index.htm", LoadAction::kLoad, 0, nullptr},
      {"this://app", LoadAction::kLoad, 0, nullptr},
      {"this://appx/index.htm", LoadAction::kLoad, 0, nullptr},
      {"RES:index.htm", LoadAction::kLoad, 0, nullptr},
      {"file:///home/user/ui.zip", LoadAction::kLoad, 0, nullptr},
      {"@env", LoadAction::kLoad, 0, nullptr},
      {"", LoadAction::kLoad, 0, nullptr},
  };
  // For each case the action must match, and a resource must exist exactly when item is nonzero;
  // only then are its bytes, MIME type and charset compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const LoadAnswer answer = AnswerLoadRequest(archive_.get(), c.url);
    EXPECT_EQ(answer.action, c.action);
    // ASSERT rather than EXPECT, because the lines below dereference answer.resource.
    ASSERT_EQ(answer.resource.has_value(), c.item != 0);
    if (!c.item)
      continue;
    const std::vector<uint8_t>& expected = entries_[c.item - 1].data;
    EXPECT_EQ(std::vector<uint8_t>(answer.resource->bytes.begin(), answer.resource->bytes.end()),
              expected);
    EXPECT_EQ(answer.resource->mime_type, c.mime_type);
    // c.mime_type is never null here, because only cases with a nonzero item reach this line;
    // text/ types must carry "utf-8" and all others an empty charset.
    const bool text = std::string_view(c.mime_type).starts_with("text/");
    EXPECT_EQ(answer.resource->charset, text ? "utf-8" : "");
  }
  // The gif is handed over as the stored bytes themselves, not a copy.
  const LoadAnswer gif = AnswerLoadRequest(archive_.get(), "this://app/images/scan.gif");
  // Together the two bounds place the returned pointer inside [bytes_.data(), bytes_.data() +
  // bytes_.size()).
  EXPECT_GE(gif.resource->bytes.data(), bytes_.data());
  EXPECT_LT(gif.resource->bytes.data(), bytes_.data() + bytes_.size());
}

// With a null archive, app addresses are discarded rather than passed on, while other schemes
// still go to the engine.
TEST_F(LoadRequestTest, WithoutAnArchiveEveryAppRequestIsDiscarded) {
  EXPECT_EQ(AnswerLoadRequest(nullptr, "this://app/index.htm").action, LoadAction::kDiscard);
  EXPECT_EQ(AnswerLoadRequest(nullptr, "file:///tmp/a.htm").action, LoadAction::kLoad);
}

TEST(MimeTypeTest, ByExtension) {
  // Extensions match regardless of case. A name with no dot, a trailing dot, a dot only in a
  // folder name or an unlisted extension gets application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"index.htm", "text/html"},
      {"a/b.HTML", "text/html"},
      {"index.js", "text/javascript"},
      {"INDEX.JS", "text/javascript"},
      {"m.mjs", "text/javascript"},
      {"css/a.css", "text/css"},
      {"a.json", "application/json"},
      {"images/app_icon.svg", "image/svg+xml"},
      {"a.png", "image/png"},
      {"a.gif", "image/gif"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.webp", "image/webp"},
      {"images/quorvale.ico", "image/x-icon"},
      {"f.woff", "font/woff"},
      {"f.woff2", "font/woff2"},
      {"f.ttf", "font/ttf"},
      {"f.otf", "font/otf"},
      {"a.wasm", "application/wasm"},
      {"README", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
      {"a.unknown", "application/octet-stream"},
      {"a.", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases)
    EXPECT_EQ(MimeTypeForPath(path), mime) << path;
}

class UiZipTest : public ::testing::Test {
 protected:
  // Creates the folder directly under the temporary root with owner-only permissions. EXPECT is
  // used rather than ASSERT, so the path is returned even when mkdir fails.
  std::string MakeHome(const std::string& name) {
    const std::string home = root_ + "/" + name;
    EXPECT_EQ(mkdir(home.c_str(), 0700), 0);
    return home;
  }

  // Turns a file URL back into a filesystem path; a URL GLib cannot parse gives an empty string,
  // which fails the caller's comparison. The returned buffer is freed with g_free.
  static std::string PathOfUrl(const std::string& url) {
    gchar* path = g_filename_from_uri(url.c_str(), nullptr, nullptr);
    std::string result = path ? path : "";
    g_free(path);
    return result;
  }

  // Declaration order matters: temp_ is constructed before root_ reads its path.
  ScopedTempDir temp_{"quorvale-uizip"};
  const std::string root_ = temp_.path().string();
};

TEST_F(UiZipTest, WithoutUiZipTheEmbeddedDocumentsLoad) {
  const std::string home = MakeHome("home");
  EXPECT_EQ(MainWindowDocumentAddress(home), "this://app/index.htm");
  EXPECT_EQ(VideoWindowDocumentAddress(home), "this://app/video_window.htm");
  EXPECT_EQ(MainWindowDocumentAddress(root_ + "/absent"), "this://app/index.htm");
}

TEST_F(UiZipTest, UiZipIsAddressedByItsExactBytes) {
  // Not UTF-8, a space, a percent sign, a hash and a question mark: the address must still
  // name exactly this file, never a "?" stand-in.
  const std::string names[] = {
      "h\xff\xfe"
      "ome",
      "my home %41#?", "用户"};
  // Each name must yield a file URL of printable ASCII that maps back to the exact zip path, and a
  // video address that is a child of that path.
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string home = MakeHome(name);
    const std::string zip = home + "/ui.zip";
    const std::vector<uint8_t> bytes = testing::MakeZip({{"index.htm", "<p>"}}, false);
    std::ofstream(zip, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string main_address = MainWindowDocumentAddress(home);
    const std::string video_address = VideoWindowDocumentAddress(home);
    EXPECT_TRUE(main_address.starts_with("file:///")) << main_address;
    EXPECT_TRUE(g_utf8_validate(main_address.data(), main_address.size(), nullptr));
    // Every character must lie strictly between space and DEL, so spaces and every byte of a
    // non-ASCII name must come out percent-encoded.
    for (const char c : main_address)
      EXPECT_TRUE(c > 0x20 && c < 0x7f) << main_address;
    EXPECT_EQ(PathOfUrl(main_address), zip);
    EXPECT_EQ(PathOfUrl(video_address), zip + "/video_window.htm");
  }
}

// A directory named ui.zip is accepted just like a file. The expected address is unescaped because
// this home path holds only safe characters.
TEST_F(UiZipTest, AFolderNamedUiZipCountsAndARelativeHomeFallsBack) {
  const std::string home = MakeHome("home");
  ASSERT_EQ(mkdir((home + "/ui.zip").c_str(), 0700), 0);
  EXPECT_EQ(MainWindowDocumentAddress(home), "file://" + home + "/ui.zip");
  EXPECT_EQ(VideoWindowDocumentAddress(home), "file://" + home + "/ui.zip/video_window.htm");

  const std::filesystem::path cwd = std::filesystem::current_path();
  // Inside root_ the relative name "home" is an existing folder, yet a relative home still falls
  // back to the embedded document; the original directory is restored right after.
  ASSERT_EQ(chdir(root_.c_str()), 0);
  EXPECT_EQ(MainWindowDocumentAddress("home"), "this://app/index.htm");
  std::filesystem::current_path(cwd);
  // An empty home and a path ending in an embedded NUL byte fall back in the same way.
  EXPECT_EQ(MainWindowDocumentAddress(""), "this://app/index.htm");
  std::string with_zero = home;
  with_zero += '\0';
  EXPECT_EQ(MainWindowDocumentAddress(with_zero), "this://app/index.htm");
}

TEST(FileUrlTest, EncodesEveryByteOutsideTheSafeSet) {
  // Letters, digits, "-", "_", ".", "~" and "/" pass through. Every other byte becomes %XX in
  // upper-case hex, so a three-byte UTF-8 character gives three escapes.
  EXPECT_EQ(FileUrlFromPath("/home/a-b_c.d~/ui.zip"), "file:///home/a-b_c.d~/ui.zip");
  EXPECT_EQ(FileUrlFromPath("/h\xff/a b%"), "file:///h%FF/a%20b%25");
  EXPECT_EQ(FileUrlFromPath("/\xe7\x94\xa8"), "file:///%E7%94%A8");
}

}  // namespace
}  // namespace quorvale
