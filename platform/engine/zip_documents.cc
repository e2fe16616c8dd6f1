#include "platform/engine/zip_documents.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "base/owned_file.h"
#include "base/zip_archive.h"
#include "rtc_base/logging.h"

namespace sciter::engine {

namespace {

// Lowercases ASCII letters only; bytes of 0x80 and above pass unchanged, so multibyte UTF-8
// sequences are left intact.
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

// The size check keeps substr in range; "ui.ZIP" and "ui.zip" both match.
bool EndsWithZip(std::string_view s) {
  return s.size() >= 4 && Fold(s.substr(s.size() - 4)) == ".zip";
}

// Splits "<zip file>/<member>" at the first component that is a zip file.
std::optional<std::pair<std::string, std::string>> SplitZipPath(const std::string& path) {
  // The search starts at index 1, so the leading slash does not make an empty head. For
  // "/home/u/ui.zip/a/b.htm" the heads tried are "/home", "/home/u", then "/home/u/ui.zip", which
  // yields ("/home/u/ui.zip", "a/b.htm").
  size_t at = 0;
  while (true) {
    size_t slash = path.find('/', at + 1);
    // When no slash remains, substr(0, npos) takes the whole path, so the last component is tested
    // too.
    std::string head = path.substr(0, slash);
    if (EndsWithZip(head) && IsRegularFile(head))
      return std::make_pair(head,
                            slash == std::string::npos ? std::string() : path.substr(slash + 1));
    if (slash == std::string::npos)
      return std::nullopt;
    at = slash;
  }
}

// Only "/" is left unescaped and non-ASCII bytes are escaped as well, so "a b.htm" becomes
// "a%20b.htm".
std::string PercentEncodePath(const std::string& path) {
  char* e = g_uri_escape_string(path.c_str(), "/", FALSE);
  std::string out(e);
  g_free(e);
  return out;
}

}  // namespace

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
  // The leading slash is dropped because the prefix ends in one; ReadLocalAddress adds it back.
  return std::string(kLocalPrefix) + PercentEncodePath(target.substr(1));
}

namespace {

// A refusal is logged with its reason, while an absent file stays silent. The return after the
// switch covers results outside the enumeration.
std::optional<quorvale::OwnedFile> OpenOwned(const std::string& path) {
  quorvale::OwnedFile file;
  std::string why;
  switch (quorvale::OpenOwnedFile(path, &file, &why)) {
    case quorvale::OwnedFileResult::kOpened:
      return file;
    case quorvale::OwnedFileResult::kAbsent:
      return std::nullopt;
    case quorvale::OwnedFileResult::kRefused:
      RTC_LOG(LS_WARNING) << "local document refused, " << why;
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> ReadZipMember(const std::string& zip_path,
                                                  const std::string& member) {
  // The last zip read stays open until its file changes (main thread only).
  struct Cached {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    int64_t mtime_ns = -1;
    int64_t size = -1;
    std::unique_ptr<quorvale::ZipArchive> zip;
  };
  // Allocated once and never deleted, so the cache is not destroyed at exit.
  static Cached* cache = new Cached();
  // The stat used as the cache key comes from the descriptor just opened, so it describes the file
  // being read.
  std::optional<quorvale::OwnedFile> file = OpenOwned(zip_path);
  if (!file || !S_ISREG(file->info.st_mode))
    return std::nullopt;
  const struct stat& st = file->info;
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // A change in any field reparses the archive; for example, a zip replaced at the same path has a
  // new inode.
  if (cache->path != zip_path || cache->device != st.st_dev || cache->inode != st.st_ino ||
      cache->mtime_ns != mtime || cache->size != st.st_size) {
    cache->zip.reset();
    std::vector<uint8_t> bytes;
    std::string why;
    if (quorvale::ReadOwnedFile(*file, zip_path, quorvale::ZipArchive::kMaxFileSize, &bytes,
                                &why)) {
      cache->zip = quorvale::ZipArchive::FromBytes(std::move(bytes), &why);
      // Whole or not at all: a damaged member refuses the zip.
      if (cache->zip && !cache->zip->CheckAll(&why))
        cache->zip.reset();
    }
    if (!cache->zip)
      RTC_LOG(LS_WARNING) << "local document refused, " << zip_path << ": " << why;
    // The key is stored even when parsing fails, so a refused zip keeps answering none without
    // being reparsed until its file changes.
    cache->path = zip_path;
    cache->device = st.st_dev;
    cache->inode = st.st_ino;
    cache->mtime_ns = mtime;
    cache->size = st.st_size;
  }
  if (!cache->zip)
    return std::nullopt;
  return cache->zip->Read(member);
}

std::optional<std::vector<uint8_t>> ReadRegularFile(const std::string& path) {
  std::optional<quorvale::OwnedFile> file = OpenOwned(path);
  if (!file || !S_ISREG(file->info.st_mode))
    return std::nullopt;
  std::vector<uint8_t> bytes;
  std::string why;
  // A plain file gets the same size limit as one zip member.
  if (!quorvale::ReadOwnedFile(*file, path, quorvale::ZipArchive::kMaxMemberSize, &bytes, &why)) {
    RTC_LOG(LS_WARNING) << "local document refused, " << why;
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadLocalAddress(std::string_view url) {
  if (url.substr(0, kLocalPrefix.size()) != kLocalPrefix)
    return std::nullopt;
  std::string rest(url.substr(kLocalPrefix.size()));
  // The query and fragment are cut before decoding, so an encoded "%3F" stays part of the name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  char* decoded = g_uri_unescape_string(rest.c_str(), nullptr);
  if (!decoded)
    return std::nullopt;
  std::string path = std::string("/") + decoded;
  g_free(decoded);
  if (auto split = SplitZipPath(path)) {
    // Only the zip itself, with no member, is named here; LocalAddressForPath never makes such an
    // address.
    if (split->second.empty())
      return std::nullopt;
    return ReadZipMember(split->first, split->second);
  }
  return ReadRegularFile(path);
}

}  // namespace sciter::engine
