// The web extension is found from the running program's own file: in the tree that built it
// while it runs from there (the mark beside it says so), beside it once installed, and never
// from the current folder.
#include "platform/engine/extension_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/shell/scoped_temp_dir.h"

namespace sciter::engine {
namespace {

// Real folders: a build tree's program has the mark beside it, an installed one has none.
TEST(ExtensionDirectory, FollowsWhereTheProgramLies) {
  const quorvale::ScopedTempDir root("quorvale-extension");
  const std::filesystem::path r = root.path();
  const auto mark = [&](const std::string& folder, const std::string& text) {
    std::filesystem::create_directories(r / folder);
    std::ofstream(r / folder / kBuildTreeMark) << text;
  };
  mark("src/build/shell", "../webext\n");
  mark("src/build/tests", "../webext\n");
  // A mark that names an absolute folder, or nothing, is no mark.
  mark("odd/bin", "/somewhere/else\n");
  mark("empty/bin", "");
  std::filesystem::create_directories(r / "prefix/bin");
  const struct {
    std::string program;
    std::string want;
  } cases[] = {
      {"src/build/shell/quorvale", "src/build/webext"},
      {"src/build/tests/test_platform_engine_video", "src/build/webext"},
      {"prefix/bin/quorvale", "prefix/lib/quorvale/webext"},
      {"src/build/../../prefix/bin/quorvale", "prefix/lib/quorvale/webext"},
      {"odd/bin/quorvale", "odd/lib/quorvale/webext"},
      {"empty/bin/quorvale", "empty/lib/quorvale/webext"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(ExtensionDirectoryFor((r / c.program).string(), "../lib/quorvale/webext"),
              (r / c.want).string());
  }
  EXPECT_EQ(ExtensionDirectoryFor("", "../lib/quorvale/webext"), "");
}

// This test lies in the tree that built it: its mark names the tree's extension folder.
TEST(ExtensionDirectory, ATreesProgramFindsTheTreesExtension) {
  const char* tree = getenv("QUORVALE_BINARY_DIR");
  if (!tree)
    GTEST_SKIP() << "run through CTest, which names the tree";
  EXPECT_EQ(ExtensionDirectoryFor(RunningProgram(), "../lib/quorvale/webext"),
            (std::filesystem::path(tree) / "webext").lexically_normal().string());
}

TEST(ExtensionDirectory, TheRunningProgramIsThisTestsOwnFile) {
  const std::string program = RunningProgram();
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(program.front(), '/');
  EXPECT_NE(program.find("test_platform_extension_directory"), std::string::npos) << program;
  // The current folder plays no part.
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(RunningProgram(), program);
}

}  // namespace
}  // namespace sciter::engine
