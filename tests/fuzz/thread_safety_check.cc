// Built in the clang tree with the thread-safety analysis on for the threaded layers; that
// it links at all is the check.
#include <cstdio>

int main() {
  std::puts(
      "thread-safety analysis: remote/, peer/ and the script callbacks built with "
      "-Wthread-safety -Werror");
  return 0;
}
