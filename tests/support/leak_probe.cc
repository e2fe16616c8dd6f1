// Leaks on purpose, for the check that a leak of ours fails a test of the AddressSanitizer
// tree even where the suppressions name the library that allocated for us:
//   leak_probe none|new|glib
#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Kept where the leak checker does not look, so that the compiler cannot drop the
// allocation and the checker still sees nothing pointing at it.
volatile uintptr_t g_hidden;

void Drop(const void* p) {
  g_hidden = reinterpret_cast<uintptr_t>(p) ^ 0x5a5a5a5a;
}

}  // namespace

int main(int argc, char** argv) {
  const char* what = argc > 1 ? argv[1] : "";
  if (std::strcmp(what, "none") == 0) {
    // The same allocations, freed: the suppressions file must load and nothing is reported.
    int* plain = new int[16];
    Drop(plain);
    delete[] plain;
    char* copy = g_strdup("probe");
    Drop(copy);
    g_free(copy);
  } else if (std::strcmp(what, "new") == 0) {
    Drop(new int[16]);
  } else if (std::strcmp(what, "glib") == 0) {
    Drop(g_strdup("probe"));
  } else {
    std::fprintf(stderr, "usage: leak_probe none|new|glib\n");
    return 2;
  }
  return 0;
}
