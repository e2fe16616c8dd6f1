#include "base/document_address.h"

#include <sys/stat.h>

#include <vector>

#include "base/owned_file.h"
#include "base/zip_archive.h"
#include "rtc_base/logging.h"

namespace quorvale {
namespace {

constexpr std::string_view kUiZipName = "/ui.zip";
// Far above the built-in UI (37 documents in 3 folders), and a bound on the walk.
constexpr size_t kMaxFolderEntries = 10000;
constexpr int kMaxFolderDepth = 16;

// Whether `zip` may replace the built-in documents; a refusal is logged with its reason.
// The zip file is read from the descriptor that was checked.
bool UiZipUsable(const std::string& zip) {
  OwnedFile file;
  std::string why;
  const OwnedFileResult opened = OpenOwnedFile(zip, &file, &why);
  if (opened == OwnedFileResult::kAbsent)
    return false;  // the ordinary case
  bool usable = false;
  if (opened == OwnedFileResult::kOpened) {
    if (S_ISDIR(file.info.st_mode)) {
      usable = CheckOwnedTree(file, zip, kMaxFolderEntries, kMaxFolderDepth, &why);
    } else {
      std::vector<uint8_t> bytes;
      if (ReadOwnedFile(file, zip, ZipArchive::kMaxFileSize, &bytes, &why)) {
        std::unique_ptr<ZipArchive> archive = ZipArchive::FromBytes(std::move(bytes), &why);
        usable = archive && archive->CheckAll(&why);
        if (!usable)
          why = zip + " is damaged: " + why;
      }
    }
  }
  if (!usable)
    RTC_LOG(LS_ERROR) << "ui.zip not used, " << why << "; the built-in documents load";
  return usable;
}

std::string WindowDocument(std::string_view home, std::string_view document, bool inside_zip) {
  std::string zip(home);
  zip += kUiZipName;
  // A file URL needs an absolute path; anything else falls back to the embedded documents.
  const bool absolute = home.starts_with('/') && home.find('\0') == std::string_view::npos;
  if (!absolute || !UiZipUsable(zip)) {
    std::string address(kAppBaseUrl);
    address += document;
    return address;
  }
  if (inside_zip) {
    zip += '/';
    zip += document;
  }
  return FileUrlFromPath(zip);
}

}  // namespace

std::string FileUrlFromPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : path) {
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~' || b == '/') {
      url += c;
    } else {
      url += '%';
      url += kHex[b >> 4];
      url += kHex[b & 15];
    }
  }
  return url;
}

std::string MainWindowDocumentAddress(std::string_view home) {
  return WindowDocument(home, "index.htm", false);
}

std::string VideoWindowDocumentAddress(std::string_view home) {
  return WindowDocument(home, "video_window.htm", true);
}

}  // namespace quorvale
