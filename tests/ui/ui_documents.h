// The real documents of ui/ for tests in the real engine: served under
// "this://test/" beside the test's own pages.
#ifndef TESTS_UI_UI_DOCUMENTS_H_
#define TESTS_UI_UI_DOCUMENTS_H_

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/platform/engine_test_support.h"

namespace quorvale::testing {

inline std::string ReadUiFile(const std::string& name) {
  const char* root = std::getenv("QUORVALE_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/ui/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void PutUiFiles(MemoryDocuments& docs, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    std::string text = ReadUiFile(n);
    EXPECT_FALSE(text.empty()) << n;
    docs.Put(n, std::move(text));
  }
}

inline constexpr char kImportMap[] =
    R"(<script type="importmap">{"imports": {"@env": "this://engine/env.js", "@sys": "this://engine/sys.js"}}</script>)";

}  // namespace quorvale::testing

#endif  // TESTS_UI_UI_DOCUMENTS_H_
