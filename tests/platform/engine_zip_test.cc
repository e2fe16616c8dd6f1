// Documents from a zip file (the ui.zip that replaces the built-in UI): the
// reader with good and malformed zips, the addresses, and the real engine
// loading a zip and a folder of that name.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>

#include "platform/engine/sciter_engine.h"
#include "platform/engine/sciter_window.h"
#include "platform/engine/zip_documents.h"
#include "tests/platform/engine_test_support.h"

using quorvale::testing::MakeZip;

namespace sciter::engine {
namespace {

using namespace std::chrono_literals;

::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new quorvale::testing::EngineEnvironment());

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
    EXPECT_FALSE(zip->Read("missing.htm"));
  }
}

TEST(ZipArchive, MalformedZipsAreRefusedWithoutReadingOutOfBounds) {
  const std::vector<uint8_t> good = MakeZip({{"a.htm", "hello hello hello"}}, true);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool opens;  // the directory may be fine while the member is not
  };
  const size_t eocd = good.size() - 22;
  const Case cases[] = {
      {"empty", [](auto& b) { b.clear(); }, false},
      {"cut before the end record", [](auto& b) { b.resize(b.size() - 5); }, false},
      {"directory offset past the end",
       [&](auto& b) {
         b[eocd + 16] = 0xff;
         b[eocd + 17] = 0xff;
       },
       false},
      {"too many members", [&](auto& b) { b[eocd + 10] = 9; }, false},
      {"member offset past the end", [&](auto& b) { b[eocd - 46 - 5 + 42 + 3] = 0x7f; }, true},
      {"compressed size past the end", [&](auto& b) { b[eocd - 46 - 5 + 20 + 3] = 0x7f; }, true},
      {"declared size too small", [&](auto& b) { b[eocd - 46 - 5 + 24] = 3; }, true},
      {"declared size too large", [&](auto& b) { b[eocd - 46 - 5 + 24] = 200; }, true},
      {"deflate stream corrupt",
       [](auto& b) {
         for (size_t i = 35; i < 40; ++i)
           b[i] = 0xff;
       },
       true},
      {"unknown method", [&](auto& b) { b[eocd - 46 - 5 + 10] = 12; }, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    auto zip = ZipArchive::FromBytes(bytes);
    EXPECT_EQ(zip != nullptr, c.opens) << c.what;
    if (zip) {
      EXPECT_FALSE(zip->Read("a.htm")) << c.what;
    }
  }
}

class ZipFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = quorvale::testing::EngineEnvironment::xvfb()->home() + "/zip-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(root_.c_str(), 0700);
  }
  void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::string root_;
};

TEST_F(ZipFolder, AddressesFromPaths) {
  // A folder name that is not UTF-8 keeps its bytes.
  const std::string dir = root_ + "/h\xe9me";
  mkdir(dir.c_str(), 0700);
  Write(dir + "/ui.zip",
        MakeZip({{"index.htm", "zip index"}, {"video_window.htm", "video"}}, true));
  auto main = LocalAddressForPath(dir + "/ui.zip");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->find("h%E9me/ui.zip/index.htm"), main->size() - 23) << *main;
  EXPECT_EQ(Text(ReadLocalAddress(*main)), "zip index");
  auto video = LocalAddressForPath(dir + "/ui.zip/video_window.htm");
  ASSERT_TRUE(video);
  EXPECT_EQ(Text(ReadLocalAddress(*video)), "video");
  EXPECT_FALSE(ReadLocalAddress(*LocalAddressForPath(dir + "/ui.zip/none.htm")));
  EXPECT_EQ(*LocalAddressForPath(dir), *LocalAddressForPath(dir + "/index.htm"));
  EXPECT_FALSE(ReadLocalAddress(*LocalAddressForPath(dir)));  // a folder without index.htm
  EXPECT_FALSE(LocalAddressForPath("relative/ui.zip"));
  EXPECT_FALSE(ReadLocalAddress("this://local/%00/ui.zip/index.htm"));
  EXPECT_FALSE(ReadLocalAddress("this://app/index.htm"));
}

class PlainWindow : public window {
 public:
  PlainWindow() : window(SW_TITLEBAR | SW_CONTROLS) {}
};

value Eval(window& w, const char* expression) {
  value arg(expression), r;
  EXPECT_TRUE(w.call_function("eval", &arg, 1, &r)) << r.to_string();
  return r;
}

TEST_F(ZipFolder, EngineLoadsAZipAndAFolderOfDocuments) {
  const std::string index = R"(<!doctype html><meta charset=utf-8>
    <script type="importmap">{"imports": {"@env": "this://engine/env.js"}}</script>
    <script type="module">
      import {answer} from './JS/Answer.js';
      import * as env from '@env';
      globalThis.result = answer + '|' + env.OS;
    </script>)";
  const std::string module = "export const answer = '\u7b54\u6848';";
  const std::string zip_home = root_ + "/zip";
  mkdir(zip_home.c_str(), 0700);
  Write(zip_home + "/ui.zip", MakeZip({{"index.htm", index}, {"js/answer.js", module}}, true));
  // A folder named ui.zip counts too: its index.htm is the document.
  const std::string folder = root_ + "/folder/ui.zip";
  mkdir((root_ + "/folder").c_str(), 0700);
  mkdir(folder.c_str(), 0700);
  mkdir((folder + "/JS").c_str(), 0700);
  Write(folder + "/index.htm", std::vector<uint8_t>(index.begin(), index.end()));
  Write(folder + "/JS/Answer.js", std::vector<uint8_t>(module.begin(), module.end()));

  for (const std::string& path : {zip_home + "/ui.zip", folder}) {
    SCOPED_TRACE(path);
    om::hasset<PlainWindow> w(new PlainWindow());
    ASSERT_TRUE(w->load_file(path));
    ASSERT_TRUE(w->wait_document_ready(20s));
    EXPECT_EQ(Eval(*w, "globalThis.result"), value(u"\u7b54\u6848|Linux"));
  }
}

}  // namespace
}  // namespace sciter::engine
