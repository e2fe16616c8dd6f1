// A zip file held in memory: the user's ui.zip, which replaces the built-in documents.
#ifndef BASE_ZIP_ARCHIVE_H_
#define BASE_ZIP_ARCHIVE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvale {

// Stored and deflated members; no Zip64, no encryption. Every size and offset is checked
// against the bytes, and every member's CRC-32 whenever it is extracted.
class ZipArchive {
 public:
  static constexpr size_t kMaxFileSize = 256u << 20;
  static constexpr size_t kMaxMemberSize = 256u << 20;
  // What CheckAll may unpack in all: members may share their data, so their sum is not
  // bounded by the file's size.
  static constexpr uint64_t kMaxCheckedSize = 1ull << 30;

  // None when the bytes hold no zip directory this reader can read; `why` says why.
  static std::unique_ptr<ZipArchive> FromBytes(std::vector<uint8_t> bytes,
                                               std::string* why = nullptr);

  // The member's bytes: an exact name first, else one that differs only in ASCII case
  // (the documents name their files in any case). None when missing or damaged.
  std::optional<std::vector<uint8_t>> Read(std::string_view name, std::string* why = nullptr) const;
  // Extracts every member once. False, with the first fault in `why`, when one is damaged.
  bool CheckAll(std::string* why) const;
  size_t size() const { return members_.size(); }

 private:
  struct Member {
    uint16_t method;
    uint32_t crc;
    uint32_t compressed_size;
    uint32_t size;
    uint32_t local_offset;
  };
  explicit ZipArchive(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool Index(std::string* why);
  std::optional<std::vector<uint8_t>> Extract(const Member& m, std::string* why) const;

  std::vector<uint8_t> bytes_;
  std::map<std::string, Member> members_;
  std::map<std::string, std::string> folded_;  // lower-cased name -> name
};

}  // namespace quorvale

#endif  // BASE_ZIP_ARCHIVE_H_
