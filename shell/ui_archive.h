// Reader of the UI resource archive: "SAr\0", a ternary search tree over the lower-cased
// UTF-16 item names, an item table, then the item runs (stored as they are or LZF).
#ifndef SHELL_UI_ARCHIVE_H_
#define SHELL_UI_ARCHIVE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvale {

// The archive's form of a name: UTF-8 converted to UTF-16, every code unit folded to lower
// case. None for text that is not valid UTF-8 or that holds a zero byte.
std::optional<std::u16string> ArchiveKey(std::string_view utf8_name);

// Cuts at every "/", drops ".", lets ".." remove the segment before it (never more than
// there is, so the result stays inside the archive) and joins the rest with "/".
std::string NormaliseArchivePath(std::string_view path);

class UiArchive {
 public:
  struct Node {
    uint16_t ch;
    uint16_t lo;
    uint16_t eq;
    uint16_t hi;
  };
  struct Item {
    uint32_t offset;
    uint32_t stored_size;
    uint32_t unpacked_size;  // 0: the stored bytes are the item
  };

  // Refuses an item larger than this: a corrupt table must not make us allocate gigabytes.
  static constexpr uint32_t kMaxUnpackedSize = 256u << 20;

  // Checks the header, the tree's bounds and the item table; none for a corrupt archive.
  // `bytes` must outlive the archive.
  static std::unique_ptr<UiArchive> Open(std::span<const uint8_t> bytes);

  UiArchive(const UiArchive&) = delete;
  UiArchive& operator=(const UiArchive&) = delete;

  // Item number (from 1) of a path, after normalising it; 0 when the archive has none.
  int Find(std::string_view path) const;

  // The item's bytes: the stored run itself, or its LZF expansion, made once and kept for
  // the archive's life. None when there is no such item or its data is corrupt.
  std::optional<std::span<const uint8_t>> Get(std::string_view path);
  std::optional<std::span<const uint8_t>> GetItem(int item);

  int item_count() const { return static_cast<int>(items_.size()); }
  const Item& item(int number) const { return items_[number - 1]; }

 private:
  UiArchive(std::span<const uint8_t> bytes, std::vector<Node> nodes, std::vector<Item> items);

  int FindKey(const std::u16string& key) const;

  const std::span<const uint8_t> bytes_;
  const std::vector<Node> nodes_;
  const std::vector<Item> items_;

  std::mutex mutex_;
  std::map<int, std::vector<uint8_t>> unpacked_;  // guarded by mutex_
};

}  // namespace quorvale

#endif  // SHELL_UI_ARCHIVE_H_
