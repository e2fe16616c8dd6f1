// The UI archive, read from a file: opened, every item fetched (stored or LZF), and a few
// names looked up, "." and ".." among them.
#include <cstdint>
#include <span>

#include "shell/ui_archive.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Names in different letter case, with "." and ".." parts, non-ASCII, empty, a bare slash and one
// ending in a lone high byte.
constexpr const char* kPaths[] = {
    "index.htm",
    "INDEX.HTM",
    "js/main.js",
    "css/../index.htm",
    "../../index.htm",
    "sub/./a/b.txt",
    "图片/图标.png",
    "",
    "/",
    "a\xff",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvale::fuzz::QuietLogs();
  std::unique_ptr<quorvale::UiArchive> archive =
      quorvale::UiArchive::Open(std::span<const uint8_t>(data, size));
  if (!archive)
    return 0;
  // Items are numbered from 1 to item_count inclusive; 0 and item_count + 1 are fetched afterwards
  // as out-of-range probes.
  for (int item = 1; item <= archive->item_count(); ++item) {
    std::optional<std::span<const uint8_t>> bytes = archive->GetItem(item);
    // An item whose table gives unpacked_size 0 is not checked against the size of what was
    // fetched.
    if (bytes && archive->item(item).unpacked_size != 0 &&
        bytes->size() != archive->item(item).unpacked_size)
      quorvale::fuzz::Fail("item expands to another size than its table says");
  }
  (void)archive->GetItem(0);
  (void)archive->GetItem(archive->item_count() + 1);
  for (const char* path : kPaths) {
    const int found = archive->Find(path);
    // Any result from 0 to item_count passes; only a negative result or one past the table fails.
    if (found < 0 || found > archive->item_count())
      quorvale::fuzz::Fail("lookup gives an item outside the table");
    (void)archive->Get(path);
  }
  return 0;
}
