#include "base/document_address.h"

#include <sys/stat.h>

namespace quorvale {
namespace {

constexpr std::string_view kUiZipName = "/ui.zip";

std::string WindowDocument(std::string_view home, std::string_view document, bool inside_zip) {
  std::string zip(home);
  zip += kUiZipName;
  struct stat info;
  // A file URL needs an absolute path; anything else falls back to the embedded documents.
  const bool usable = home.starts_with('/') && home.find('\0') == std::string_view::npos;
  if (!usable || ::stat(zip.c_str(), &info) != 0) {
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
