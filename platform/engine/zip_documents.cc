#include "platform/engine/zip_documents.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace sciter::engine {

namespace {

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::string Fold(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return c < 0x80 ? std::tolower(c) : c; });
  return out;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EndsWithZip(std::string_view s) {
  return s.size() >= 4 && Fold(s.substr(s.size() - 4)) == ".zip";
}

// Splits "<zip file>/<member>" at the first component that is a zip file.
std::optional<std::pair<std::string, std::string>> SplitZipPath(const std::string& path) {
  size_t at = 0;
  while (true) {
    size_t slash = path.find('/', at + 1);
    std::string head = path.substr(0, slash);
    if (EndsWithZip(head) && IsRegularFile(head))
      return std::make_pair(head,
                            slash == std::string::npos ? std::string() : path.substr(slash + 1));
    if (slash == std::string::npos)
      return std::nullopt;
    at = slash;
  }
}

std::string PercentEncodePath(const std::string& path) {
  char* e = g_uri_escape_string(path.c_str(), "/", FALSE);
  std::string out(e);
  g_free(e);
  return out;
}

}  // namespace

std::unique_ptr<ZipArchive> ZipArchive::Open(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in)
    return nullptr;
  std::streamoff size = in.tellg();
  if (size <= 0 || static_cast<uint64_t>(size) > kMaxFileSize)
    return nullptr;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
    return nullptr;
  return FromBytes(std::move(bytes));
}

std::unique_ptr<ZipArchive> ZipArchive::FromBytes(std::vector<uint8_t> bytes) {
  std::unique_ptr<ZipArchive> zip(new ZipArchive(std::move(bytes)));
  if (!zip->Index())
    return nullptr;
  return zip;
}

bool ZipArchive::Index() {
  const size_t n = bytes_.size();
  if (n < 22)
    return false;
  // The end record sits in the last 22 + 65535 bytes (its comment may follow).
  size_t eocd = std::string::npos;
  const size_t lowest = n > 22 + 65535 ? n - 22 - 65535 : 0;
  for (size_t i = n - 22 + 1; i-- > lowest;) {
    if (U32(&bytes_[i]) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string::npos)
    return false;
  const uint16_t count = U16(&bytes_[eocd + 10]);
  const uint32_t dir_size = U32(&bytes_[eocd + 12]);
  const uint32_t dir_offset = U32(&bytes_[eocd + 16]);
  if (static_cast<uint64_t>(dir_offset) + dir_size > eocd)
    return false;
  size_t p = dir_offset;
  const size_t end = dir_offset + static_cast<size_t>(dir_size);
  for (uint16_t i = 0; i < count; ++i) {
    if (p + 46 > end || U32(&bytes_[p]) != 0x02014b50)
      return false;
    const uint16_t flags = U16(&bytes_[p + 8]);
    Member m;
    m.method = U16(&bytes_[p + 10]);
    m.compressed_size = U32(&bytes_[p + 20]);
    m.size = U32(&bytes_[p + 24]);
    const uint16_t name_len = U16(&bytes_[p + 28]);
    const uint16_t extra_len = U16(&bytes_[p + 30]);
    const uint16_t comment_len = U16(&bytes_[p + 32]);
    m.local_offset = U32(&bytes_[p + 42]);
    if (p + 46 + name_len + extra_len + comment_len > end)
      return false;
    std::string name(reinterpret_cast<const char*>(&bytes_[p + 46]), name_len);
    p += 46 + name_len + extra_len + comment_len;
    if (flags & 1)
      continue;  // encrypted: never served
    if (name.empty() || name.back() == '/')
      continue;  // a folder entry
    folded_.emplace(Fold(name), name);
    members_[name] = m;
  }
  return true;
}

std::optional<std::vector<uint8_t>> ZipArchive::Extract(const Member& m) const {
  const size_t n = bytes_.size();
  if (m.size > kMaxMemberSize || static_cast<uint64_t>(m.local_offset) + 30 > n ||
      U32(&bytes_[m.local_offset]) != 0x04034b50)
    return std::nullopt;
  const size_t data = static_cast<size_t>(m.local_offset) + 30 + U16(&bytes_[m.local_offset + 26]) +
                      U16(&bytes_[m.local_offset + 28]);
  if (data > n || m.compressed_size > n - data)
    return std::nullopt;
  const uint8_t* src = &bytes_[data];
  if (m.method == 0) {
    if (m.compressed_size != m.size)
      return std::nullopt;
    return std::vector<uint8_t>(src, src + m.size);
  }
  if (m.method != 8)
    return std::nullopt;
  std::vector<uint8_t> out(m.size);
  GZlibDecompressor* inflater = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_RAW);
  gsize in_done = 0, out_done = 0;
  bool ok = false;
  while (true) {
    gsize read = 0, written = 0;
    GError* error = nullptr;
    // One spare byte: output beyond the recorded size is a corrupt member.
    uint8_t spare;
    void* dest = out_done < out.size() ? static_cast<void*>(out.data() + out_done) : &spare;
    gsize room = out_done < out.size() ? out.size() - out_done : 1;
    GConverterResult r =
        g_converter_convert(G_CONVERTER(inflater), src + in_done, m.compressed_size - in_done, dest,
                            room, G_CONVERTER_INPUT_AT_END, &read, &written, &error);
    if (error) {
      g_error_free(error);
      break;
    }
    in_done += read;
    if (out_done >= out.size() && written > 0)
      break;
    out_done += written;
    if (r == G_CONVERTER_FINISHED) {
      ok = out_done == out.size();
      break;
    }
    if (read == 0 && written == 0)
      break;
  }
  g_object_unref(inflater);
  if (!ok)
    return std::nullopt;
  return out;
}

std::optional<std::vector<uint8_t>> ZipArchive::Read(std::string_view name) const {
  auto it = members_.find(std::string(name));
  if (it == members_.end()) {
    auto f = folded_.find(Fold(name));
    if (f == folded_.end())
      return std::nullopt;
    it = members_.find(f->second);
  }
  return Extract(it->second);
}

std::optional<std::string> LocalAddressForPath(const std::string& path) {
  if (path.empty() || path[0] != '/')
    return std::nullopt;
  std::string target = path;
  if (auto split = SplitZipPath(path)) {
    if (split->second.empty())
      target += "/index.htm";
  } else if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    target += "/index.htm";
  }
  return std::string(kLocalPrefix) + PercentEncodePath(target.substr(1));
}

namespace {

std::optional<std::vector<uint8_t>> ReadZipMember(const std::string& zip_path,
                                                  const std::string& member) {
  // The last zip read stays open until its file changes (main thread only).
  struct Cached {
    std::string path;
    int64_t mtime_ns = -1;
    int64_t size = -1;
    std::unique_ptr<ZipArchive> zip;
  };
  static Cached* cache = new Cached();
  struct stat st;
  if (stat(zip_path.c_str(), &st) != 0)
    return std::nullopt;
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (cache->path != zip_path || cache->mtime_ns != mtime || cache->size != st.st_size) {
    cache->zip = ZipArchive::Open(zip_path);
    cache->path = zip_path;
    cache->mtime_ns = mtime;
    cache->size = st.st_size;
  }
  if (!cache->zip)
    return std::nullopt;
  return cache->zip->Read(member);
}

std::optional<std::vector<uint8_t>> ReadRegularFile(const std::string& path) {
  if (!IsRegularFile(path))
    return std::nullopt;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 0 || static_cast<uint64_t>(size) > ZipArchive::kMaxMemberSize)
    return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
    return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadLocalAddress(std::string_view url) {
  if (url.substr(0, kLocalPrefix.size()) != kLocalPrefix)
    return std::nullopt;
  std::string rest(url.substr(kLocalPrefix.size()));
  rest = rest.substr(0, rest.find_first_of("?#"));
  char* decoded = g_uri_unescape_string(rest.c_str(), nullptr);
  if (!decoded)
    return std::nullopt;
  std::string path = std::string("/") + decoded;
  g_free(decoded);
  if (auto split = SplitZipPath(path)) {
    if (split->second.empty())
      return std::nullopt;
    return ReadZipMember(split->first, split->second);
  }
  return ReadRegularFile(path);
}

}  // namespace sciter::engine
