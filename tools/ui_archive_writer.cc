/*
 * Packs named UI files into one archive image, or returns nullopt with error set. Each name
 * becomes a UTF-16 key, and the keys go into a ternary search tree kept as a flat array of nodes;
 * a key's terminator node holds its item number, which is the entry index plus 1. Item bytes are
 * LZF-packed unless they are empty, end in .png or .gif, or would not shrink. The image is a
 * 4-byte header, then the node count and 8-byte nodes, then the item count and a 12-byte index per
 * item (offset, stored size, unpacked size or 0), then the item bytes in entry order. All integers
 * are little-endian.
 */
#include "tools/ui_archive_writer.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "base/lzf.h"
#include "shell/ui_archive.h"

namespace quorvale {
namespace {

constexpr uint16_t kNone = 0xFFFF;
// Node indices must stay below 0xFFFF, which means "no node".
constexpr size_t kMaxNodes = 0xFFFF;
// Item numbers run from 1 to 0xFFFE, so none can equal kNone.
constexpr size_t kMaxItems = 0xFFFE;

// lo and hi lead to nodes whose unit is smaller or larger, and eq leads to the key's next unit. On
// a node with ch 0, eq holds the item number instead.
struct TreeNode {
  uint16_t ch;
  uint16_t lo = kNone;
  uint16_t eq = kNone;
  uint16_t hi = kNone;
  bool has_item = false;
};

class TreeBuilder {
 public:
  // `key` without its terminating 0.
  bool Insert(const std::u16string& key, uint16_t item, std::string* error) {
    std::u16string units = key;
    units.push_back(0);
    // The root is made from the first key's first unit.
    if (nodes_.empty() && !NewNode(units[0], error))
      return false;
    size_t node = 0;
    size_t pos = 0;
    while (true) {
      const char16_t unit = units[pos];
      uint16_t TreeNode::*link;
      if (unit < nodes_[node].ch) {
        link = &TreeNode::lo;
      } else if (unit > nodes_[node].ch) {
        link = &TreeNode::hi;
      } else if (unit == 0) {
        // A second key reaching an occupied terminator is a duplicate and fails.
        if (nodes_[node].has_item) {
          *error = "two names are the same in lower case";
          return false;
        }
        nodes_[node].eq = item;
        nodes_[node].has_item = true;
        return true;
      } else {
        link = &TreeNode::eq;
        ++pos;
      }
      if (nodes_[node].*link == kNone) {
        // For an eq link pos has already advanced, so the new node takes the next unit, not the
        // one just matched.
        if (!NewNode(units[pos], error))
          return false;
        // NewNode caps the array below 0xFFFF, so the new index fits and never equals kNone.
        nodes_[node].*link = static_cast<uint16_t>(nodes_.size() - 1);
      }
      node = nodes_[node].*link;
    }
  }

  const std::vector<TreeNode>& nodes() const { return nodes_; }

 private:
  bool NewNode(char16_t ch, std::string* error) {
    if (nodes_.size() >= kMaxNodes) {
      *error = "too many name-tree nodes";
      return false;
    }
    nodes_.push_back(TreeNode{ch});
    return true;
  }

  std::vector<TreeNode> nodes_;
};

// Rejects an empty name, an empty segment, ".", and "..". So "css/a.css" passes, while
// "css//a.css", "/a", "a/" and "../a" fail.
bool ValidName(std::string_view name) {
  if (name.empty())
    return false;
  size_t start = 0;
  while (true) {
    const size_t slash = name.find('/', start);
    const std::string_view segment = name.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..")
      return false;
    if (slash == std::string_view::npos)
      return true;
    start = slash + 1;
  }
}

// Writes least significant byte first: 0x01020304 becomes 04 03 02 01.
void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

// The suffix test ignores ASCII case, so "Logo.PNG" is stored as is.
bool IsStoredAsIs(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + ('a' - 'A'));
  }
  return lower.ends_with(".png") || lower.ends_with(".gif");
}

std::optional<std::vector<uint8_t>> WriteUiArchive(const std::vector<UiArchiveEntry>& entries,
                                                   std::string* error) {
  if (entries.size() > kMaxItems) {
    *error = "too many items";
    return std::nullopt;
  }
  std::vector<std::u16string> keys;
  for (const UiArchiveEntry& entry : entries) {
    std::optional<std::u16string> key = ArchiveKey(entry.name);
    // Both the name rule and ArchiveKey must accept the name.
    if (!ValidName(entry.name) || !key) {
      *error = "name cannot be looked up: " + entry.name;
      return std::nullopt;
    }
    if (entry.data.size() > UiArchive::kMaxUnpackedSize) {
      *error = "item too large: " + entry.name;
      return std::nullopt;
    }
    keys.push_back(std::move(*key));
  }

  // Inserting the sorted keys median first keeps the tree shallow.
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  TreeBuilder tree;
  std::string tree_error;
  // For five sorted keys k0 to k4, the insert order is k2, k1, k0, k4, k3.
  std::function<bool(size_t, size_t)> insert_range = [&](size_t begin, size_t end) {
    if (begin >= end)
      return true;
    const size_t mid = begin + (end - begin) / 2;
    const size_t index = order[mid];
    // The item number comes from the entry's own index, not its sorted position, so it matches the
    // index that follows.
    if (!tree.Insert(keys[index], static_cast<uint16_t>(index + 1), &tree_error)) {
      tree_error += ": " + entries[index].name;
      return false;
    }
    return insert_range(begin, mid) && insert_range(mid + 1, end);
  };
  if (!insert_range(0, order.size())) {
    *error = tree_error;
    return std::nullopt;
  }

  // A non-zero unpacked_size marks a packed item, and 0 marks one stored as is.
  struct Run {
    std::vector<uint8_t> compressed;  // empty when stored as is
    uint32_t unpacked_size = 0;
  };
  std::vector<Run> runs(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::vector<uint8_t>& data = entries[i].data;
    // Skipped items keep unpacked_size 0, so they are written unpacked.
    if (data.empty() || IsStoredAsIs(entries[i].name))
      continue;
    std::vector<uint8_t> packed = LzfCompress(data);
    // Data that LZF cannot shrink is kept as it is; the format allows either.
    if (packed.size() < data.size()) {
      runs[i].compressed = std::move(packed);
      runs[i].unpacked_size = static_cast<uint32_t>(data.size());
    }
  }

  const std::vector<TreeNode>& nodes = tree.nodes();
  std::vector<uint8_t> out = {'S', 'A', 'r', 0};
  PutU32(&out, static_cast<uint32_t>(nodes.size()));
  for (const TreeNode& node : nodes) {
    PutU16(&out, node.ch);
    PutU16(&out, node.lo);
    PutU16(&out, node.eq);
    PutU16(&out, node.hi);
  }
  PutU32(&out, static_cast<uint32_t>(entries.size()));
  // Items start right after the index. With 3 nodes and 2 entries, that is 4+4+24+4 = 36 bytes so
  // far, plus 24 for the index, so the first item sits at offset 60.
  uint64_t offset = out.size() + 12 * entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint64_t stored =
        runs[i].unpacked_size ? runs[i].compressed.size() : entries[i].data.size();
    // Each item's end must fit a signed 32-bit offset; otherwise the whole archive fails.
    if (offset + stored > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      *error = "archive larger than 2 GiB";
      return std::nullopt;
    }
    PutU32(&out, static_cast<uint32_t>(offset));
    PutU32(&out, static_cast<uint32_t>(stored));
    PutU32(&out, runs[i].unpacked_size);
    offset += stored;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    // The same packed-or-plain choice as in the index, and in the same order, so each offset
    // points at its own bytes.
    const std::vector<uint8_t>& run = runs[i].unpacked_size ? runs[i].compressed : entries[i].data;
    out.insert(out.end(), run.begin(), run.end());
  }
  return out;
}

}  // namespace quorvale
