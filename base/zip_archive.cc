/*
 * Holds a zip file's bytes, indexes its central directory once, and extracts members on demand.
 * FromBytes caps the file size and runs Index, which finds the end record and walks the directory
 * entries. Index fills members_ (exact name to sizes, CRC and local header offset) and folded_
 * (ASCII lower-cased name to exact name). Read resolves a name through members_ and then folded_
 * and calls Extract, which finds the data past the local header, copies or inflates it, and checks
 * its length and CRC-32. CheckAll bounds the total output before extracting every member.
 */
#include "base/zip_archive.h"

#include <zlib.h>

#include <algorithm>

namespace quorvale {

namespace {

// Zip fields are little-endian: bytes 0x34 0x12 give 0x1234.
uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Lower-cases ASCII only and keeps bytes from 0x80 up, so "ReadMe.TXT" becomes "readme.txt" and
// UTF-8 names keep their other letters unchanged.
std::string Fold(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return c < 0x80 ? std::tolower(c) : c; });
  return out;
}

// Deflate gives at most 1032 bytes for one: a larger claim is a lie, and refusing it spares
// the allocation it asks for.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Always returns false, so a bool method can report and fail in one statement; `why` may be null.
bool Fault(std::string* why, std::string text) {
  if (why)
    *why = std::move(text);
  return false;
}

}  // namespace

std::unique_ptr<ZipArchive> ZipArchive::FromBytes(std::vector<uint8_t> bytes, std::string* why) {
  if (bytes.size() > kMaxFileSize) {
    Fault(why, "larger than " + std::to_string(kMaxFileSize) + " bytes");
    return nullptr;
  }
  std::unique_ptr<ZipArchive> zip(new ZipArchive(std::move(bytes)));
  if (!zip->Index(why))
    return nullptr;
  return zip;
}

bool ZipArchive::Index(std::string* why) {
  const size_t n = bytes_.size();
  if (n < 22)
    return Fault(why, "too short for a zip file");
  // The end record sits in the last 22 + 65535 bytes (its comment may follow).
  size_t eocd = std::string::npos;
  const size_t lowest = n > 22 + 65535 ? n - 22 - 65535 : 0;
  // Scans backwards from the last place a 22-byte record fits, so the signature nearest the end
  // wins. The `i-- > lowest` form tests `lowest` itself without wrapping below zero: for n = 100
  // it tries 78 down to 0.
  for (size_t i = n - 22 + 1; i-- > lowest;) {
    if (U32(&bytes_[i]) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string::npos)
    return Fault(why, "no end of central directory");
  // Offsets within the end record: entry count at 10, directory size at 12, directory offset at
  // 16.
  const uint16_t count = U16(&bytes_[eocd + 10]);
  const uint32_t dir_size = U32(&bytes_[eocd + 12]);
  const uint32_t dir_offset = U32(&bytes_[eocd + 16]);
  // Summed in 64 bits so a large offset cannot wrap; the directory must end at or before the end
  // record.
  if (static_cast<uint64_t>(dir_offset) + dir_size > eocd)
    return Fault(why, "central directory outside the file");
  size_t p = dir_offset;
  const size_t end = dir_offset + static_cast<size_t>(dir_size);
  for (uint16_t i = 0; i < count; ++i) {
    // Each entry has a 46-byte fixed part before its variable fields.
    if (p + 46 > end || U32(&bytes_[p]) != 0x02014b50)
      return Fault(why, "central directory entry " + std::to_string(i) + " is damaged");
    const uint16_t flags = U16(&bytes_[p + 8]);
    Member m;
    m.method = U16(&bytes_[p + 10]);
    m.crc = U32(&bytes_[p + 16]);
    m.compressed_size = U32(&bytes_[p + 20]);
    m.size = U32(&bytes_[p + 24]);
    const uint16_t name_len = U16(&bytes_[p + 28]);
    const uint16_t extra_len = U16(&bytes_[p + 30]);
    const uint16_t comment_len = U16(&bytes_[p + 32]);
    m.local_offset = U32(&bytes_[p + 42]);
    // The name, extra field and comment follow the fixed part and must also fit inside the
    // directory.
    if (p + 46 + name_len + extra_len + comment_len > end)
      return Fault(why, "central directory entry " + std::to_string(i) + " is damaged");
    std::string name(reinterpret_cast<const char*>(&bytes_[p + 46]), name_len);
    p += 46 + name_len + extra_len + comment_len;
    if (flags & 1)
      continue;  // encrypted: never served
    if (name.empty() || name.back() == '/')
      continue;  // a folder entry
    // emplace keeps the first name for a folded key, so of "ReadMe" and "README" the earlier in
    // the directory answers a case-blind lookup; an exact duplicate name overwrites its Member.
    folded_.emplace(Fold(name), name);
    members_[name] = m;
  }
  return true;
}

std::optional<std::vector<uint8_t>> ZipArchive::Extract(const Member& m, std::string* why) const {
  const size_t n = bytes_.size();
  if (m.size > kMaxMemberSize) {
    Fault(why, "larger than " + std::to_string(kMaxMemberSize) + " bytes");
    return std::nullopt;
  }
  // A local header is 30 bytes and must carry its own signature.
  if (static_cast<uint64_t>(m.local_offset) + 30 > n ||
      U32(&bytes_[m.local_offset]) != 0x04034b50) {
    Fault(why, "no local header at its offset");
    return std::nullopt;
  }
  // The data starts after the local header's own name and extra lengths, at offsets 26 and 28,
  // which can differ from the central directory's.
  const size_t data = static_cast<size_t>(m.local_offset) + 30 + U16(&bytes_[m.local_offset + 26]) +
                      U16(&bytes_[m.local_offset + 28]);
  // Compares against `n - data` so the sum cannot overflow.
  if (data > n || m.compressed_size > n - data) {
    Fault(why, "data outside the file");
    return std::nullopt;
  }
  const uint8_t* src = &bytes_[data];
  std::vector<uint8_t> out;
  if (m.method == 0) {
    if (m.compressed_size != m.size) {
      Fault(why, "stored with two different sizes");
      return std::nullopt;
    }
    out.assign(src, src + m.size);
  } else if (m.method == 8) {
    // With 1000 compressed bytes, a claim above 1,032,064 bytes is refused before allocating
    // anything.
    if (m.size > static_cast<uint64_t>(m.compressed_size) * kMaxDeflateRatio + 64) {
      Fault(why, "claims more than its compressed data can hold");
      return std::nullopt;
    }
    // One spare byte: output beyond the recorded size is a damaged member.
    out.resize(static_cast<size_t>(m.size) + 1);
    z_stream z{};
    // Negative window bits select raw deflate, with no zlib header, as zip members store it.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
      Fault(why, "cannot start inflating");
      return std::nullopt;
    }
    z.next_in = const_cast<Bytef*>(src);
    z.avail_in = m.compressed_size;
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // One call suffices because all input and the whole output buffer are given; with the spare
    // byte, excess output makes `produced` differ from the recorded size.
    const int r = inflate(&z, Z_FINISH);
    const uLong produced = z.total_out;
    inflateEnd(&z);
    if (r != Z_STREAM_END || produced != m.size) {
      Fault(why, r == Z_DATA_ERROR ? "its deflate stream is damaged"
                                   : "does not inflate to its recorded size");
      return std::nullopt;
    }
    out.resize(m.size);
  } else {
    Fault(why, "compressed with method " + std::to_string(m.method));
    return std::nullopt;
  }
  // crc32_z with a null buffer yields the initial CRC value.
  const uint32_t crc =
      static_cast<uint32_t>(crc32_z(crc32_z(0, Z_NULL, 0), out.data(), out.size()));
  if (crc != m.crc) {
    Fault(why, "CRC-32 mismatch");
    return std::nullopt;
  }
  return out;
}

std::optional<std::vector<uint8_t>> ZipArchive::Read(std::string_view name,
                                                     std::string* why) const {
  auto it = members_.find(std::string(name));
  if (it == members_.end()) {
    auto f = folded_.find(Fold(name));
    if (f == folded_.end()) {
      Fault(why, "no member " + std::string(name));
      return std::nullopt;
    }
    // Every folded_ entry was inserted together with its members_ entry, so this lookup finds it.
    it = members_.find(f->second);
  }
  std::string fault;
  auto bytes = Extract(it->second, &fault);
  // The fault is prefixed with the member's exact name.
  if (!bytes)
    Fault(why, it->first + ": " + fault);
  return bytes;
}

bool ZipArchive::CheckAll(std::string* why) const {
  uint64_t total = 0;
  for (const auto& [name, m] : members_) {
    // A compressed size beyond the file is the member's own fault, found when it is read.
    total += static_cast<uint64_t>(m.size) + std::min<uint64_t>(m.compressed_size, bytes_.size());
    if (total > kMaxCheckedSize)
      return Fault(
          why, "its members hold more than " + std::to_string(kMaxCheckedSize) + " bytes in all");
  }
  for (const auto& [name, m] : members_) {
    std::string fault;
    if (!Extract(m, &fault))
      return Fault(why, name + ": " + fault);
  }
  return true;
}

}  // namespace quorvale
