/*
 * Scans the arguments for the options answered before start-up: it prints help or the version, or
 * rejects an unknown option with a usage error.
 */
#include "shell/command_line.h"

#include <string_view>

#include "shell/version.h"

namespace quorvale {

namespace {

constexpr char kHelp[] =
    "Usage: quorvale [OPTION] [TEXT]\n"
    "Remote control of another computer's desktop, and of this one by others.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "A TEXT is noted in the log at start (at log_severity info). Settings come from the\n"
    "environment and the settings file (see the README). One quorvale runs for a user\n"
    "and home folder: starting it again brings its main window to the front. It needs an\n"
    "X11 session (under Wayland: Xwayland, which serves X11 programs only).\n";

}  // namespace

std::optional<int> HandleCommandLine(int argc, const char* const* argv, FILE* out, FILE* err) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--")
      return std::nullopt;
    // Plain words such as TEXT, and a lone "-", are not options and are skipped, so "quorvale hi
    // --version" still prints the version.
    if (arg.size() < 2 || arg[0] != '-')
      continue;
    if (arg == "--help" || arg == "-h") {
      fputs(kHelp, out);
      return 0;
    }
    if (arg == "--version") {
      fprintf(out, "quorvale %s\n", kVersion);
      return 0;
    }
    // Any other dash word ends the scan: "quorvale -x --help" reports '-x' and never reaches
    // --help.
    fprintf(err, "quorvale: unknown option '%s'\nTry 'quorvale --help'.\n", argv[i]);
    return kUsageError;
  }
  return std::nullopt;
}

}  // namespace quorvale
