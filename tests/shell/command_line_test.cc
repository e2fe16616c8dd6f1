/*
 * Tests HandleCommandLine by running it with a program path prepended and capturing what it writes
 * into in-memory streams. No result means the arguments are left for the program. Otherwise the
 * result is the exit code: 0 after printing help or the version, 2 for an unknown option.
 */
#include "shell/command_line.h"

#include "shell/version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace quorvale {
namespace {

// What the options give, and what goes to each stream.
struct Outcome {
  std::optional<int> ret;
  std::string out, err;
};

// fclose flushes the memstreams, so out_text and err_text hold the whole output before it is
// copied; the buffers are freed only after that copy.
Outcome Handle(std::vector<const char*> args) {
  args.insert(args.begin(), "/usr/bin/quorvale");
  char* out_text = nullptr;
  char* err_text = nullptr;
  size_t out_size = 0, err_size = 0;
  FILE* out = open_memstream(&out_text, &out_size);
  FILE* err = open_memstream(&err_text, &err_size);
  Outcome o;
  o.ret = HandleCommandLine(static_cast<int>(args.size()), args.data(), out, err);
  fclose(out);
  fclose(err);
  o.out = out_text;
  o.err = err_text;
  free(out_text);
  free(err_text);
  return o;
}

TEST(CommandLineTest, OptionsAnsweredAndArgumentsLeft) {
  struct Case {
    std::vector<const char*> args;
    std::optional<int> ret;
    std::string out;  // the start of it
    const char* err;  // a part of it
  };
  const std::string version = std::string("quorvale ") + kVersion + "\n";
  // "--" ends option parsing and a lone "-" counts as an argument. Plain arguments before an
  // option are skipped, and the first option decides: "--version --help" prints the version, and
  // "--bogus --help" fails with a hint to run --help.
  const Case cases[] = {
      {{}, std::nullopt, "", ""},
      {{"first", "second"}, std::nullopt, "", ""},
      {{"-"}, std::nullopt, "", ""},
      {{"--", "--help"}, std::nullopt, "", ""},
      {{"--", "--bogus"}, std::nullopt, "", ""},
      {{"--help"}, 0, "Usage: quorvale", ""},
      {{"-h"}, 0, "Usage: quorvale", ""},
      {{"text", "--help"}, 0, "Usage: quorvale", ""},
      {{"--version"}, 0, version, ""},
      {{"--version", "--help"}, 0, version, ""},
      {{"--bogus"}, 2, "", "unknown option '--bogus'"},
      {{"-x"}, 2, "", "unknown option '-x'"},
      {{"--help=yes"}, 2, "", "unknown option '--help=yes'"},
      {{"--bogus", "--help"}, 2, "", "quorvale --help"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const char* a : c.args)
      trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    Outcome o = Handle(c.args);
    EXPECT_EQ(o.ret, c.ret);
    // rfind at position 0 checks that out starts with c.out; an empty c.out always matches.
    EXPECT_EQ(o.out.rfind(c.out, 0), 0u) << o.out;
    // An empty expected error means nothing at all may reach the error stream.
    if (*c.err)
      EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    else
      EXPECT_EQ(o.err, "");
  }
}

}  // namespace
}  // namespace quorvale
