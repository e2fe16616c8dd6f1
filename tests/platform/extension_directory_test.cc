// The web extension is found from the running program's own file: in the tree that built it
// while it runs from there, beside it once installed, and never from the current folder.
#include "platform/engine/extension_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace sciter::engine {
namespace {

TEST(ExtensionDirectory, FollowsWhereTheProgramLies) {
  const struct {
    const char* program;
    const char* want;
  } cases[] = {
      {"/src/build/shell/quorvale", "/src/build/webext"},
      {"/src/build/tests/platform/test_platform_engine_video", "/src/build/webext"},
      {"/usr/bin/quorvale", "/usr/lib/quorvale/webext"},
      {"/tmp/prefix/bin/quorvale", "/tmp/prefix/lib/quorvale/webext"},
      // A sibling folder whose name starts like the tree's is not the tree.
      {"/src/build-asan/shell/quorvale", "/src/build-asan/lib/quorvale/webext"},
      {"/src/build/../stage/bin/quorvale", "/src/stage/lib/quorvale/webext"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(ExtensionDirectoryFor(c.program, "/src/build", "/src/build/webext",
                                    "../lib/quorvale/webext"),
              c.want);
  }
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
