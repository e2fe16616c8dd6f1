// Local documents: files, and files inside a zip file (a ui.zip that replaces
// the built-in UI), addressed as "this://local/<path>" so that they load like
// the built-in ones (ES modules, the engine's modules) where file: would not.
#ifndef PLATFORM_ENGINE_ZIP_DOCUMENTS_H_
#define PLATFORM_ENGINE_ZIP_DOCUMENTS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sciter::engine {

// A zip file read whole into memory (stored and deflated members; no Zip64,
// no encryption). Every size and offset is checked against the file.
class ZipArchive {
 public:
  static constexpr size_t kMaxFileSize = 256u << 20;
  static constexpr size_t kMaxMemberSize = 256u << 20;

  // None when the file cannot be read or is no zip file we can read.
  static std::unique_ptr<ZipArchive> Open(const std::string& path);
  static std::unique_ptr<ZipArchive> FromBytes(std::vector<uint8_t> bytes);

  // The member's bytes: an exact name first, else one that differs only in
  // ASCII case (the documents name their files in any case). None when
  // missing or corrupt.
  std::optional<std::vector<uint8_t>> Read(std::string_view name) const;
  size_t size() const { return members_.size(); }

 private:
  struct Member {
    uint16_t method;
    uint32_t compressed_size;
    uint32_t size;
    uint32_t local_offset;
  };
  explicit ZipArchive(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool Index();
  std::optional<std::vector<uint8_t>> Extract(const Member& m) const;

  std::vector<uint8_t> bytes_;
  std::map<std::string, Member> members_;
  std::map<std::string, std::string> folded_;  // lower-cased name -> name
};

constexpr std::string_view kLocalPrefix = "this://local/";

// The "this://local/..." address of an absolute path, percent-encoded from its
// raw bytes: a zip file or a folder opens at its index.htm, a path inside a
// zip file ("<x>.zip/a/b.htm") names that member. None for a relative path.
std::optional<std::string> LocalAddressForPath(const std::string& path);

// Answers a "this://local/..." address: a zip member or a regular file; none
// when it names nothing readable.
std::optional<std::vector<uint8_t>> ReadLocalAddress(std::string_view url);

}  // namespace sciter::engine

#endif  // PLATFORM_ENGINE_ZIP_DOCUMENTS_H_
