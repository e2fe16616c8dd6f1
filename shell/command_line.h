// The options the program answers before it makes any window or folder. Every other
// argument is kept in the program's argument list as it stands.
#ifndef SHELL_COMMAND_LINE_H_
#define SHELL_COMMAND_LINE_H_

#include <cstdio>
#include <optional>

namespace quorvale {

inline constexpr int kUsageError = 2;

// --help (-h) and --version print to `out` and give 0; an unknown option is named on
// `err` and gives kUsageError; nothing (go on) otherwise. The first option decides; after
// "--" nothing is an option, and neither is a lone "-".
std::optional<int> HandleCommandLine(int argc, const char* const* argv, FILE* out, FILE* err);

}  // namespace quorvale

#endif  // SHELL_COMMAND_LINE_H_
