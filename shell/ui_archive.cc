/*
 * Reads an archive held in the caller's memory. Open checks the header, the node table and the
 * item table once, so later reads stay inside the buffer. Find turns a path into a key with
 * NormaliseArchivePath and ArchiveKey, then FindKey walks the ternary tree to an item number.
 * GetItem returns the stored run directly, or expands it with LzfDecompress under the mutex and
 * caches the result in unpacked_, so every span it hands out lives as long as the archive.
 */
#include "shell/ui_archive.h"

#include <glib.h>

#include <cstring>

#include "base/lzf.h"

namespace quorvale {
namespace {

constexpr uint8_t kSignature[4] = {'S', 'A', 'r', 0};

// Little-endian: the bytes 01 02 03 04 give 0x04030201. The caller must already know that at + 3
// is inside the span.
uint32_t ReadU32(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t{bytes[at]} | (uint32_t{bytes[at + 1]} << 8) | (uint32_t{bytes[at + 2]} << 16) |
         (uint32_t{bytes[at + 3]} << 24);
}

uint16_t ReadU16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Simple case mapping of one UTF-16 code unit; a unit whose lower case would not fit in one
// unit stays as it is, on both the writing and the reading side.
char16_t FoldUnit(char16_t unit) {
  // ASCII is folded without glib, and only A to Z changes.
  if (unit < 0x80)
    return (unit >= 'A' && unit <= 'Z') ? static_cast<char16_t>(unit + ('a' - 'A')) : unit;
  // A lone surrogate has no case of its own, so it passes through unchanged.
  if (unit >= 0xD800 && unit <= 0xDFFF)
    return unit;
  const gunichar lower = g_unichar_tolower(unit);
  // Keeping the unit whenever its lower case needs two units, or lands on a surrogate, makes the
  // key exactly as long as its input.
  if (lower > 0xFFFF || (lower >= 0xD800 && lower <= 0xDFFF))
    return unit;
  return static_cast<char16_t>(lower);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool Utf8ToUtf16(std::string_view in, std::u16string* out) {
  size_t i = 0;
  while (i < in.size()) {
    const uint8_t b0 = static_cast<uint8_t>(in[i]);
    uint32_t cp;
    size_t extra;
    if (b0 < 0x80) {
      cp = b0;
      extra = 0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      cp = b0 & 0x1F;
      extra = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      cp = b0 & 0x0F;
      extra = 2;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      cp = b0 & 0x07;
      extra = 3;
    } else {
      return false;
    }
    // Written as extra > size - i - 1 so the test cannot overflow; i < size keeps the right side
    // at 0 or more. A final 0xE2 at i = size - 1 has 0 bytes left against an extra of 2 and is
    // rejected.
    if (extra > in.size() - i - 1)
      return false;
    for (size_t k = 1; k <= extra; ++k) {
      const uint8_t b = static_cast<uint8_t>(in[i + k]);
      if ((b & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // The lead ranges already reject two-byte overlongs (0xC0, 0xC1). Here three-byte forms need
    // at least 0x800, four-byte forms must fall in 0x10000 to 0x10FFFF, and encoded surrogates are
    // refused.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    // Example: U+1F600 minus 0x10000 is 0xF600, which gives the high unit 0xD800 + 0x3D = 0xD83D
    // and the low unit 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::optional<std::u16string> ArchiveKey(std::string_view utf8_name) {
  std::u16string key;
  // A zero byte is refused because FindKey treats unit 0 as the end of the key, so an embedded
  // zero would end the match early.
  if (utf8_name.find('\0') != std::string_view::npos || !Utf8ToUtf16(utf8_name, &key))
    return std::nullopt;
  for (char16_t& unit : key)
    unit = FoldUnit(unit);
  return key;
}

std::string NormaliseArchivePath(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Example: "a/./b/../c" becomes "a/c", and "../x" becomes "x". Empty segments stay, so "a//b"
    // is unchanged and "/a" keeps its leading slash.
    if (segment == "..") {
      if (!segments.empty())
        segments.pop_back();
    } else if (segment != ".") {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos)
      break;
    start = slash + 1;
  }
  std::string joined;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i)
      joined += '/';
    joined += segments[i];
  }
  return joined;
}

// Layout: 4-byte signature, 4-byte node count, 8 bytes per node, 4-byte item count, 12 bytes per
// item, then the data runs.
std::unique_ptr<UiArchive> UiArchive::Open(std::span<const uint8_t> bytes) {
  const size_t size = bytes.size();
  if (size < 8 || std::memcmp(bytes.data(), kSignature, sizeof(kSignature)) != 0)
    return nullptr;
  const int32_t node_count = static_cast<int32_t>(ReadU32(bytes, 4));
  // Node links are 16 bits wide and 0xFFFF means "none", so no valid tree is larger.
  if (node_count < 0 || node_count > 0xFFFF)
    return nullptr;
  // With at most 0xFFFF nodes this is at most 524288, so it cannot overflow.
  const size_t nodes_end = 8 + size_t{8} * node_count;
  if (nodes_end + 4 > size)
    return nullptr;
  const int32_t item_count = static_cast<int32_t>(ReadU32(bytes, nodes_end));
  // The division form avoids overflow. For example, 100 bytes after the count allow at most 8
  // items.
  if (item_count < 0 || static_cast<size_t>(item_count) > (size - nodes_end - 4) / 12)
    return nullptr;
  const size_t data_start = nodes_end + 4 + size_t{12} * item_count;

  std::vector<Node> nodes(node_count);
  for (int32_t i = 0; i < node_count; ++i) {
    const size_t at = 8 + size_t{8} * i;
    nodes[i] = {ReadU16(bytes, at), ReadU16(bytes, at + 2), ReadU16(bytes, at + 4),
                ReadU16(bytes, at + 6)};
  }
  std::vector<Item> items(item_count);
  for (int32_t i = 0; i < item_count; ++i) {
    const size_t at = nodes_end + 4 + size_t{12} * i;
    const int32_t offset = static_cast<int32_t>(ReadU32(bytes, at));
    const int32_t stored = static_cast<int32_t>(ReadU32(bytes, at + 4));
    const int32_t unpacked = static_cast<int32_t>(ReadU32(bytes, at + 8));
    // Each run must start in the data area and end inside the buffer. The offset <= size test
    // comes first so that size - offset cannot wrap.
    if (offset < 0 || stored < 0 || unpacked < 0 || static_cast<size_t>(offset) < data_start ||
        static_cast<size_t>(offset) > size || static_cast<size_t>(stored) > size - offset ||
        static_cast<uint32_t>(unpacked) > kMaxUnpackedSize)
      return nullptr;
    items[i] = {static_cast<uint32_t>(offset), static_cast<uint32_t>(stored),
                static_cast<uint32_t>(unpacked)};
  }
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<UiArchive>(new UiArchive(bytes, std::move(nodes), std::move(items)));
}

UiArchive::UiArchive(std::span<const uint8_t> bytes,
                     std::vector<Node> nodes,
                     std::vector<Item> items)
    : bytes_(bytes), nodes_(std::move(nodes)), items_(std::move(items)) {}

int UiArchive::Find(std::string_view path) const {
  const std::optional<std::u16string> key = ArchiveKey(NormaliseArchivePath(path));
  // A path that cannot become a key gives 0, the same as a missing item.
  return key ? FindKey(*key) : 0;
}

int UiArchive::FindKey(const std::u16string& key) const {
  const size_t n = nodes_.size();
  size_t node = 0;
  size_t pos = 0;
  // A valid tree meets each node at most once on one search; a corrupt one may loop.
  for (size_t visits = 0; node < n && visits < n; ++visits) {
    // Past the end of the key the unit reads as 0. A full match therefore ends at a node whose ch
    // is 0, and that node's eq holds the item number rather than a child.
    const char16_t unit = pos < key.size() ? key[pos] : 0;
    const Node& current = nodes_[node];
    // The lo and hi steps consume no key unit; only an equal unit advances pos and goes down eq. A
    // link of n or more, such as 0xFFFF, ends the loop with 0.
    if (unit < current.ch) {
      node = current.lo;
    } else if (unit > current.ch) {
      node = current.hi;
    } else if (unit == 0) {
      const int item = current.eq;
      // Open does not tie tree entries to the item table, so the number is checked here.
      return item >= 1 && item <= item_count() ? item : 0;
    } else {
      ++pos;
      node = current.eq;
    }
  }
  return 0;
}

std::optional<std::span<const uint8_t>> UiArchive::Get(std::string_view path) {
  const int item = Find(path);
  if (item == 0)
    return std::nullopt;
  return GetItem(item);
}

std::optional<std::span<const uint8_t>> UiArchive::GetItem(int number) {
  if (number < 1 || number > item_count())
    return std::nullopt;
  const Item& record = item(number);
  const std::span<const uint8_t> stored = bytes_.subspan(record.offset, record.stored_size);
  // An unpacked size of 0 means the item is stored as it is: the result is a view into the
  // caller's bytes and needs no lock.
  if (record.unpacked_size == 0)
    return stored;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = unpacked_.find(number);
  if (it == unpacked_.end()) {
    std::vector<uint8_t> out;
    // A failed expansion is not cached, so every call tries it again.
    if (!LzfDecompress(stored, record.unpacked_size, &out))
      return std::nullopt;
    it = unpacked_.emplace(number, std::move(out)).first;
  }
  // The span stays valid because std::map entries never move on insert, and nothing here erases
  // them.
  return std::span<const uint8_t>(it->second);
}

}  // namespace quorvale
