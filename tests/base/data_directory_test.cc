#include "base/data_directory.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "tests/shell/scoped_temp_dir.h"

namespace quorvale {
namespace {

namespace fs = std::filesystem;

// Sets or unsets HOME and TMPDIR for one scope and puts them back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::optional<std::string> home, std::optional<std::string> tmpdir)
      : old_home_(Get("HOME")), old_tmpdir_(Get("TMPDIR")) {
    Set("HOME", home);
    Set("TMPDIR", tmpdir);
  }
  ~ScopedEnv() {
    Set("HOME", old_home_);
    Set("TMPDIR", old_tmpdir_);
  }

 private:
  static std::optional<std::string> Get(const char* name) {
    const char* value = getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void Set(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }

  const std::optional<std::string> old_home_;
  const std::optional<std::string> old_tmpdir_;
};

class DataDirectoryTest : public testing::Test {
 protected:
  std::string Path(const std::string& relative) const { return (root_ / relative).string(); }

  static void WriteFile(const std::string& path) { std::ofstream(path) << "x"; }

  static void ExpectDataFolders(const std::string& base) {
    EXPECT_EQ(GetBaseDirectory(), base);
    EXPECT_EQ(GetLogDirectory(), base + "/.quorvale/data/log");
    EXPECT_EQ(GetConfigDirectory(), base + "/.quorvale/data/config");
    EXPECT_EQ(GetFileDirectory(), base + "/.quorvale/data/file");
    for (const std::string& folder : {GetLogDirectory(), GetConfigDirectory(), GetFileDirectory()})
      EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }

  ScopedTempDir temp_{"quorvale-folders"};
  const fs::path& root_ = temp_.path();
};

TEST_F(DataDirectoryTest, DefaultBaseIsHomeElseTemporaryFolderElseTmp) {
  const struct {
    std::optional<std::string> home;
    std::optional<std::string> tmpdir;
    const char* base;
  } cases[] = {
      {"/home/a", "/var/t", "/home/a"},
      {std::nullopt, "/var/t", "/var/t"},
      {"", "/var/t", "/var/t"},
      {std::nullopt, std::nullopt, "/tmp"},
      {"", "", "/tmp"},
  };
  for (const auto& c : cases) {
    ScopedEnv env(c.home, c.tmpdir);
    EXPECT_EQ(DefaultBaseDirectory(), c.base)
        << "HOME=" << c.home.value_or("(unset)") << " TMPDIR=" << c.tmpdir.value_or("(unset)");
  }
}

TEST_F(DataDirectoryTest, CreatesTheFoldersBelowHomeAgainAtEveryStart) {
  ScopedEnv env(Path("home"), Path("tmp"));
  ASSERT_EQ(InitDataDirectory(), 0);
  ExpectDataFolders(Path("home"));
  WriteFile(GetLogDirectory() + "/kept");
  EXPECT_EQ(InitDataDirectory(nullptr), 0);
  EXPECT_EQ(InitDataDirectory(""), 0);
  ExpectDataFolders(Path("home"));
  EXPECT_TRUE(fs::exists(GetLogDirectory() + "/kept"));
  EXPECT_FALSE(fs::exists(Path("tmp")));
}

TEST_F(DataDirectoryTest, UsesTheTemporaryFolderWithoutHome) {
  ScopedEnv env(std::nullopt, Path("tmp"));
  ASSERT_EQ(InitDataDirectory(nullptr), 0);
  ExpectDataFolders(Path("tmp"));
}

TEST_F(DataDirectoryTest, GivenBaseWinsOverHome) {
  ScopedEnv env(Path("home"), std::nullopt);
  ASSERT_EQ(InitDataDirectory(Path("given").c_str()), 0);
  ExpectDataFolders(Path("given"));
  EXPECT_FALSE(fs::exists(Path("home")));
}

// Runs in a child with a private, empty /tmp, so that the real /tmp is left alone.
TEST_F(DataDirectoryTest, UsesSlashTmpWithNeitherHomeNorTemporaryFolder) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", "/tmp", "tmpfs", 0, "size=1m") != 0) {
      _exit(77);
    }
    unsetenv("HOME");
    unsetenv("TMPDIR");
    bool ok = InitDataDirectory(nullptr) == 0 && GetBaseDirectory() == "/tmp" &&
              GetLogDirectory() == "/tmp/.quorvale/data/log" &&
              fs::is_directory("/tmp/.quorvale/data/log") &&
              fs::is_directory("/tmp/.quorvale/data/config") &&
              fs::is_directory("/tmp/.quorvale/data/file");
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "no private mount namespace here; not touching the real /tmp";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DataDirectoryTest, StopsAtTheFirstFolderThatCannotBeCreated) {
  // The base itself is a file: not even the log folder.
  WriteFile(Path("plain"));
  EXPECT_EQ(InitDataDirectory(Path("plain").c_str()), -1);

  // The config folder is blocked by a file: log exists, file is not tried.
  ASSERT_EQ(MakeDirectory(Path("b/.quorvale/data")), 0);
  WriteFile(Path("b/.quorvale/data/config"));
  EXPECT_EQ(InitDataDirectory(Path("b").c_str()), -1);
  EXPECT_TRUE(fs::is_directory(Path("b/.quorvale/data/log")));
  EXPECT_FALSE(fs::exists(Path("b/.quorvale/data/file")));
}

TEST_F(DataDirectoryTest, MakeDirectoryCreatesParentsAndAcceptsExistingFolders) {
  EXPECT_EQ(MakeDirectory(Path("a/b/c")), 0);
  EXPECT_TRUE(fs::is_directory(Path("a/b/c")));
  EXPECT_EQ(MakeDirectory(Path("a/b/c")), 0);
  EXPECT_EQ(MakeDirectory(Path("a/b/c/")), 0);
  WriteFile(Path("file"));
  EXPECT_EQ(MakeDirectory(Path("file")), -1);
  EXPECT_EQ(MakeDirectory(Path("file/sub")), -1);
  EXPECT_EQ(MakeDirectory(""), -1);
}

TEST_F(DataDirectoryTest, FileExistsAndRemoveFile) {
  WriteFile(Path("file"));
  ASSERT_EQ(MakeDirectory(Path("folder")), 0);
  ASSERT_EQ(MakeDirectory(Path("tree/inner")), 0);
  EXPECT_TRUE(FileExists(Path("file")));
  EXPECT_TRUE(FileExists(Path("folder")));  // existence only, folders pass too
  EXPECT_FALSE(FileExists(Path("missing")));

  EXPECT_TRUE(RemoveFile(Path("file")));
  EXPECT_FALSE(FileExists(Path("file")));
  EXPECT_TRUE(RemoveFile(Path("missing")));
  // Never a folder, empty or not.
  EXPECT_FALSE(RemoveFile(Path("folder")));
  EXPECT_FALSE(RemoveFile(Path("tree")));
  EXPECT_TRUE(fs::is_directory(Path("folder")));
  EXPECT_TRUE(fs::is_directory(Path("tree/inner")));
}

}  // namespace
}  // namespace quorvale
