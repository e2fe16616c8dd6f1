/*
 * Tests how the program picks and prepares its data folders and handles files in them, against
 * real folders inside a scoped temporary directory. ScopedEnv swaps HOME and TMPDIR for one scope,
 * so the default base can be driven from the environment. The fixture's Path() places every test
 * file under the temporary root. The tests cover the base taken from the environment or given
 * explicitly, and the log, config and file folders made below <base>/.quorvale/data in that order.
 * They also cover MakeDirectory, FileExists, RemoveFile, the runtime folder and the one-time move
 * of an old config.db with its journal.
 */
#include "base/data_directory.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/shell/scoped_temp_dir.h"

namespace quorvale {
namespace {

namespace fs = std::filesystem;

// Sets or unsets HOME and TMPDIR for one scope and puts them back afterwards.
class ScopedEnv {
 public:
  // The old values are read in the member initializers, before Set changes anything, so the
  // destructor restores exactly what the process had, an unset variable (nullopt) as well as an
  // empty one.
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
  // nullopt unsets the variable, while an empty string sets it to empty; the default-base cases
  // show both are treated alike.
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

  // Checks both the paths the getters report and that each folder exists on disk; the base is
  // compared as an exact string, so a trailing slash or another spelling of the same folder fails.
  static void ExpectDataFolders(const std::string& base) {
    EXPECT_EQ(GetBaseDirectory(), base);
    EXPECT_EQ(GetLogDirectory(), base + "/.quorvale/data/log");
    EXPECT_EQ(GetConfigDirectory(), base + "/.quorvale/data/config");
    EXPECT_EQ(GetFileDirectory(), base + "/.quorvale/data/file");
    for (const std::string& folder : {GetLogDirectory(), GetConfigDirectory(), GetFileDirectory()})
      EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }

  // temp_ is declared before root_, so it is constructed first and root_ binds to a path that
  // already exists; swapping the two would bind root_ into an unconstructed object.
  ScopedTempDir temp_{"quorvale-folders"};
  const fs::path& root_ = temp_.path();
};

// Empty counts as unset: with HOME empty and TMPDIR /var/t the base is /var/t, and with both empty
// it falls through to /tmp.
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

// No argument, nullptr and an empty string all mean the default base; the later calls find the
// folders already there and succeed without emptying them, as the kept file shows, and TMPDIR's
// folder is never made while HOME is set.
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

// An explicit base is used as given, and HOME's folder is not created at all.
TEST_F(DataDirectoryTest, GivenBaseWinsOverHome) {
  ScopedEnv env(Path("home"), std::nullopt);
  ASSERT_EQ(InitDataDirectory(Path("given").c_str()), 0);
  ExpectDataFolders(Path("given"));
  EXPECT_FALSE(fs::exists(Path("home")));
}

// Runs in a child with a private, empty /tmp, so that the real /tmp is left alone.
TEST_F(DataDirectoryTest, UsesSlashTmpWithNeitherHomeNorTemporaryFolder) {
  // The mount namespace and the tmpfs on /tmp exist only in the forked child, and the recursive
  // MS_PRIVATE remount keeps the new mount from propagating back to the host; exit code 77 marks
  // any failure of unshare or mount and becomes a skip in the parent.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", "/tmp", "tmpfs", 0, "size=1m") != 0) {
      _exit(77);
    }
    unsetenv("HOME");
    unsetenv("TMPDIR");
    // The child reports only through its exit status, because gtest expectations in a separate
    // process would not reach the parent; _exit skips the atexit handlers and stdio buffers
    // inherited from the parent.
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

// Folders are made in the order log, config, file, and the first failure stops the rest with -1,
// leaving whatever was already made in place.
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

// Missing parents are created, an existing folder or a trailing slash counts as success, and a
// file in the way, a path through a file or an empty path gives -1.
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

// RemoveFile treats a missing file as already removed (true) but refuses any folder, empty or not,
// so it cannot clear a folder.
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

// An empty XDG_RUNTIME_DIR gives an empty runtime folder just as an unset one does. The previous
// value is put back only if there was one; otherwise the variable is left unset.
TEST_F(DataDirectoryTest, RuntimeFolderIsXdgRuntimeDirWhenSet) {
  const char* old = getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(RuntimeDirectory(), "/run/user/1000");
  setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_EQ(RuntimeDirectory(), "");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(RuntimeDirectory(), "");
  if (saved)
    setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  EXPECT_EQ(AppDataDirectory("/home/u/.local/share"), "/home/u/.local/share/quorvale");
}

// The old config.db (in the user's data folder itself) comes into the program's folder once,
// with its journal, and never over a database already there.
TEST_F(DataDirectoryTest, OldConfigDatabaseMovesOnceAndNeverOverANewerOne) {
  // Each case lists files as "path=text" relative to its own case folder; old/ is always made, and
  // new/ is made only by the listed files or by the move itself.
  const struct {
    const char* name;
    std::vector<std::string> before;  // files under the root: old/..., new/...
    ConfigDatabaseMove want;
    std::vector<std::string> after;  // what each file holds afterwards ("path=text")
    std::vector<std::string> gone;
  } cases[] = {
      {"nothing to move", {}, ConfigDatabaseMove::kNothingToMove, {}, {"new/config.db"}},
      {"moved, the folder made",
       {"old/config.db=old"},
       ConfigDatabaseMove::kMoved,
       {"new/config.db=old"},
       {"old/config.db"}},
      {"moved with its journal, other files stay",
       {"old/config.db=old", "old/config.db-journal=journal", "old/other.db=other"},
       ConfigDatabaseMove::kMoved,
       {"new/config.db=old", "new/config.db-journal=journal", "old/other.db=other"},
       {"old/config.db", "old/config.db-journal"}},
      {"a newer one is kept, the old stays",
       {"old/config.db=old", "new/config.db=new"},
       ConfigDatabaseMove::kNewerKept,
       {"new/config.db=new", "old/config.db=old"},
       {}},
      {"only the new one",
       {"new/config.db=new"},
       ConfigDatabaseMove::kNothingToMove,
       {"new/config.db=new"},
       {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate folder per case keeps the cases from seeing each other's files.
    const std::string root = Path("case" + std::to_string(n++));
    ASSERT_EQ(MakeDirectory(root + "/old"), 0);
    for (const std::string& file : c.before) {
      const size_t eq = file.find('=');
      ASSERT_EQ(MakeDirectory(fs::path(root + "/" + file.substr(0, eq)).parent_path()), 0);
      std::ofstream(root + "/" + file.substr(0, eq)) << file.substr(eq + 1);
    }
    EXPECT_EQ(MoveOldConfigDatabase(root + "/old", root + "/new"), c.want);
    for (const std::string& file : c.after) {
      const size_t eq = file.find('=');
      std::ifstream in(root + "/" + file.substr(0, eq));
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text, file.substr(eq + 1)) << file;
    }
    for (const std::string& file : c.gone)
      EXPECT_FALSE(fs::exists(root + "/" + file)) << file;
    // Once: a second call finds nothing more to do, or keeps the newer one.
    const ConfigDatabaseMove again = MoveOldConfigDatabase(root + "/old", root + "/new");
    // A second call must not move anything again: after a move old/config.db is gone (nothing to
    // move), and in the newer-kept case both files are still there (newer kept).
    EXPECT_TRUE(again == ConfigDatabaseMove::kNothingToMove ||
                again == ConfigDatabaseMove::kNewerKept);
    // The mode of new/ is checked only in the cases where the move created it.
    if (c.want == ConfigDatabaseMove::kMoved) {
      EXPECT_EQ(static_cast<int>(fs::status(root + "/new").permissions() & fs::perms::all), 0700);
    }
  }
}

// When new/ cannot be made because a file occupies that path, the move reports kFailed and
// old/config.db stays where it was.
TEST_F(DataDirectoryTest, AConfigDatabaseThatCannotMoveIsReported) {
  ASSERT_EQ(MakeDirectory(Path("old")), 0);
  WriteFile(Path("old/config.db"));
  // The program's folder cannot be made: a file stands in its place.
  WriteFile(Path("new"));
  EXPECT_EQ(MoveOldConfigDatabase(Path("old"), Path("new")), ConfigDatabaseMove::kFailed);
  EXPECT_TRUE(fs::exists(Path("old/config.db")));
}

}  // namespace
}  // namespace quorvale
