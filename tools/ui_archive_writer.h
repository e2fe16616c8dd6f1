// Writes the UI resource archive that shell/ui_archive.h reads.
#ifndef TOOLS_UI_ARCHIVE_WRITER_H_
#define TOOLS_UI_ARCHIVE_WRITER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvale {

struct UiArchiveEntry {
  std::string name;  // relative, "/" between folders, UTF-8, any case
  std::vector<uint8_t> data;
};

// PNG and GIF pictures are compressed already and are stored as they are.
bool IsStoredAsIs(std::string_view name);

// Packs the entries, as items 1, 2, ... in the given order. Fails with a reason for a name
// that cannot be looked up (empty, not UTF-8, with empty, "." or ".." segments), for two
// names that differ only in case, and for an archive beyond the format's limits.
std::optional<std::vector<uint8_t>> WriteUiArchive(const std::vector<UiArchiveEntry>& entries,
                                                   std::string* error);

}  // namespace quorvale

#endif  // TOOLS_UI_ARCHIVE_WRITER_H_
