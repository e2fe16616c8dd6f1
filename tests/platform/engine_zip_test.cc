// Documents from a zip file (the ui.zip that replaces the built-in UI): the
// addresses, what is served and what is refused at each read, and the real
// engine loading a zip and a folder of that name.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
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

// Every read checks again, on the descriptor it reads: a document that has become
// another's to write, or a link, or a zip with a damaged member, is not served, even
// when a window already loaded from the same place.
TEST_F(ZipFolder, EachReadRefusesWhatIsNotTheUsersOwn) {
  const std::string dir = root_ + "/home";
  mkdir(dir.c_str(), 0700);
  const std::vector<uint8_t> good = MakeZip({{"index.htm", "zip index"}}, true);
  const std::string text = "plain";
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    bool served;
  };
  const auto write = [&](const std::string& path, const std::vector<uint8_t>& bytes) {
    Write(path, bytes);
  };
  const Case cases[] = {
      {"own zip", [&](const std::string& p) { write(p, good); }, true},
      {"group-writable zip",
       [&](const std::string& p) {
         write(p, good);
         chmod(p.c_str(), 0664);
       },
       false},
      {"zip behind a link",
       [&](const std::string& p) {
         write(p + ".real", good);
         symlink((p + ".real").c_str(), p.c_str());
       },
       false},
      {"zip with a damaged member",
       [&](const std::string& p) {
         std::vector<uint8_t> bytes = MakeZip({{"index.htm", "zip index"}}, false);
         bytes[30 + 9] ^= 1;  // the stored member's first byte
         write(p, bytes);
       },
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new name for each: the reader keeps the last zip it read.
    const std::string zip = dir + "/ui" + std::to_string(n++) + ".zip";
    c.make(zip);
    EXPECT_EQ(ReadLocalAddress(*LocalAddressForPath(zip)).has_value(), c.served);
  }

  // A zip that was served, then made writable by others, is no longer.
  const std::string zip = dir + "/ui0.zip";
  ASSERT_EQ(Text(ReadLocalAddress(*LocalAddressForPath(zip))), "zip index");
  chmod(zip.c_str(), 0646);
  EXPECT_FALSE(ReadLocalAddress(*LocalAddressForPath(zip)));
  chmod(zip.c_str(), 0644);
  // So with plain files and their folder.
  const std::string folder = dir + "/ui.zip";
  mkdir(folder.c_str(), 0700);
  Write(folder + "/index.htm", std::vector<uint8_t>(text.begin(), text.end()));
  const std::string address = *LocalAddressForPath(folder);
  EXPECT_EQ(Text(ReadLocalAddress(address)), "plain");
  chmod(folder.c_str(), 0770);
  EXPECT_FALSE(ReadLocalAddress(address));
  chmod(folder.c_str(), 0700);
  chmod((folder + "/index.htm").c_str(), 0666);
  EXPECT_FALSE(ReadLocalAddress(address));
  chmod((folder + "/index.htm").c_str(), 0644);
  EXPECT_EQ(Text(ReadLocalAddress(address)), "plain");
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
