// Which documents a window loads: a ui.zip in the base folder only when nobody but the user
// could have written it and it is whole; otherwise the built-in ones, with one error line
// (the level that reaches the log file) saying why. Real files and folders, real owners and
// modes; the cases of another user's files need root (chown to nobody) and are skipped
// without it.
#include "base/document_address.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "tests/net/log_capture.h"
#include "tests/support/zip_writer.h"

namespace quorvale {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

void Write(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  chmod(path.c_str(), mode);
}

void WriteText(const std::string& path, const std::string& text, mode_t mode = 0644) {
  Write(path, std::vector<uint8_t>(text.begin(), text.end()), mode);
}

std::vector<uint8_t> GoodZip() {
  return testing::MakeZip({{"index.htm", "<p>zip"}, {"video_window.htm", "<p>video"}}, true);
}

// A folder ui.zip as a UI folder is laid out: documents and a folder of style sheets.
void MakeUiFolder(const std::string& path) {
  mkdir(path.c_str(), 0755);
  WriteText(path + "/index.htm", "<p>folder");
  mkdir((path + "/css").c_str(), 0755);
  WriteText(path + "/css/index.css", "p{}");
}

class DocumentAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorvale-document-address-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string root_;
};

TEST_F(DocumentAddressTest, AUiZipIsTakenOnlyWhenItIsTheUsersOwnAndWhole) {
  const bool root = geteuid() == 0;
  struct Case {
    const char* what;
    // Makes <home>/ui.zip (and may change the home itself).
    std::function<void(const std::string& home)> make;
    bool used;
    std::string why;  // the reason in the one error line of a refusal, after the case's folder
    bool needs_root = false;
  };
  const Case cases[] = {
      {"own zip, 0644", [](const std::string& h) { Write(h + "/ui.zip", GoodZip()); }, true, ""},
      {"own zip, 0600", [](const std::string& h) { Write(h + "/ui.zip", GoodZip(), 0600); }, true,
       ""},
      {"own folder", [](const std::string& h) { MakeUiFolder(h + "/ui.zip"); }, true, ""},
      {"group-writable zip", [](const std::string& h) { Write(h + "/ui.zip", GoodZip(), 0664); },
       false, "/home/ui.zip may be written by others (mode 0664)"},
      {"world-writable zip", [](const std::string& h) { Write(h + "/ui.zip", GoodZip(), 0646); },
       false, "/home/ui.zip may be written by others (mode 0646)"},
      {"zip that is a link to an own zip",
       [](const std::string& h) {
         Write(h + "/real.zip", GoodZip());
         symlink((h + "/real.zip").c_str(), (h + "/ui.zip").c_str());
       },
       false, "/home/ui.zip is a link"},
      {"folder that is a link to an own folder",
       [](const std::string& h) {
         MakeUiFolder(h + "/real");
         symlink((h + "/real").c_str(), (h + "/ui.zip").c_str());
       },
       false, "/home/ui.zip is a link"},
      {"own zip in a group-writable home",
       [](const std::string& h) {
         Write(h + "/ui.zip", GoodZip());
         chmod(h.c_str(), 0770);
       },
       false, "/home may be written by others (mode 0770)"},
      // What the temporary folder is, where the base lies when there is no home.
      {"own zip in a sticky folder everybody may write",
       [](const std::string& h) {
         Write(h + "/ui.zip", GoodZip());
         chmod(h.c_str(), 01777);
       },
       false, "/home may be written by others (mode 1777)"},
      {"folder with a group-writable document",
       [](const std::string& h) {
         MakeUiFolder(h + "/ui.zip");
         chmod((h + "/ui.zip/css/index.css").c_str(), 0664);
       },
       false, "/home/ui.zip/css/index.css may be written by others (mode 0664)"},
      {"folder with a world-writable folder inside",
       [](const std::string& h) {
         MakeUiFolder(h + "/ui.zip");
         chmod((h + "/ui.zip/css").c_str(), 0777);
       },
       false, "/home/ui.zip/css may be written by others (mode 0777)"},
      {"folder with a link inside",
       [](const std::string& h) {
         MakeUiFolder(h + "/ui.zip");
         symlink("/etc/passwd", (h + "/ui.zip/dialog.htm").c_str());
       },
       false, "/home/ui.zip/dialog.htm is a link"},
      {"zip with a member whose CRC-32 does not match",
       [](const std::string& h) {
         std::vector<uint8_t> zip = testing::MakeZip({{"index.htm", "<p>zip"}}, false);
         zip[30 + 9] ^= 1;  // the stored member's first byte
         Write(h + "/ui.zip", zip);
       },
       false, "/home/ui.zip is damaged: index.htm: CRC-32 mismatch"},
      {"file that is no zip", [](const std::string& h) { WriteText(h + "/ui.zip", "PK"); }, false,
       "/home/ui.zip is damaged: too short for a zip file"},
      {"fifo named ui.zip", [](const std::string& h) { mkfifo((h + "/ui.zip").c_str(), 0600); },
       false, "/home/ui.zip is neither a file nor a folder"},
      {"zip of another user",
       [](const std::string& h) {
         Write(h + "/ui.zip", GoodZip());
         chown((h + "/ui.zip").c_str(), kNobody, kNobody);
       },
       false, "/home/ui.zip belongs to user 65534, not to this user (0)", true},
      {"own zip in another user's home",
       [](const std::string& h) {
         Write(h + "/ui.zip", GoodZip());
         chown(h.c_str(), kNobody, kNobody);
       },
       false, "/home belongs to user 65534", true},
      {"folder holding another user's document",
       [](const std::string& h) {
         MakeUiFolder(h + "/ui.zip");
         chown((h + "/ui.zip/index.htm").c_str(), kNobody, kNobody);
       },
       false, "/home/ui.zip/index.htm belongs to user 65534", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) {
      std::cout << "skipped case \"" << c.what << "\": needs root to give files to nobody\n";
      continue;
    }
    const std::string place = root_ + "/" + std::to_string(n++);
    const std::string home = place + "/home";
    ASSERT_TRUE(fs::create_directories(home));
    chmod(home.c_str(), 0700);
    c.make(home);
    test::LogCapture errors(rtc::LS_ERROR);
    const std::string main = MainWindowDocumentAddress(home);
    const std::string video = VideoWindowDocumentAddress(home);
    if (c.used) {
      EXPECT_EQ(main, FileUrlFromPath(home + "/ui.zip"));
      EXPECT_EQ(video, FileUrlFromPath(home + "/ui.zip/video_window.htm"));
      EXPECT_EQ(errors.size(), 0u);
    } else {
      EXPECT_EQ(main, "this://app/index.htm");
      EXPECT_EQ(video, "this://app/video_window.htm");
      // One line for each choice, naming the reason.
      EXPECT_EQ(errors.size(), 2u);
      EXPECT_TRUE(
          errors.Has({"ui.zip not used, " + place + c.why, "; the built-in documents load"}))
          << c.why;
    }
  }
}

// No ui.zip is the ordinary case: the built-in documents, and nothing in the log.
TEST_F(DocumentAddressTest, WithoutUiZipNothingIsLogged) {
  test::LogCapture errors(rtc::LS_ERROR);
  EXPECT_EQ(MainWindowDocumentAddress(root_), "this://app/index.htm");
  EXPECT_EQ(MainWindowDocumentAddress(root_ + "/absent"), "this://app/index.htm");
  EXPECT_EQ(errors.size(), 0u);
}

// A folder ui.zip is walked within bounds: a tree too deep is refused, not followed down.
TEST_F(DocumentAddressTest, AFolderTooDeepToCheckIsRefused) {
  std::string path = root_ + "/ui.zip";
  for (int i = 0; i < 20; ++i) {
    mkdir(path.c_str(), 0755);
    path += "/d";
  }
  test::LogCapture errors(rtc::LS_ERROR);
  chmod(root_.c_str(), 0700);
  EXPECT_EQ(MainWindowDocumentAddress(root_), "this://app/index.htm");
  EXPECT_TRUE(errors.Has({"too many folders deep to check"}));
}

}  // namespace
}  // namespace quorvale
