#include "shell/app_resource.h"

#include <atomic>
#include <mutex>

#include "shell/embedded_ui_archive.h"

namespace quorvale {
namespace {

constexpr std::string_view kResPattern = "res:";

struct MimeEntry {
  std::string_view extension;
  std::string_view mime_type;
  bool text;
};

// Searched in order with the lower-cased extension; a text entry makes the answer carry the UTF-8
// charset.
constexpr MimeEntry kMimeTypes[] = {
    {"htm", "text/html", true},          {"html", "text/html", true},
    {"js", "text/javascript", true},     {"mjs", "text/javascript", true},
    {"css", "text/css", true},           {"json", "application/json", true},
    {"svg", "image/svg+xml", true},      {"txt", "text/plain", true},
    {"xml", "application/xml", true},    {"png", "image/png", false},
    {"gif", "image/gif", false},         {"jpg", "image/jpeg", false},
    {"jpeg", "image/jpeg", false},       {"webp", "image/webp", false},
    {"ico", "image/x-icon", false},      {"bmp", "image/bmp", false},
    {"woff", "font/woff", false},        {"woff2", "font/woff2", false},
    {"ttf", "font/ttf", false},          {"otf", "font/otf", false},
    {"wasm", "application/wasm", false},
};
constexpr std::string_view kDefaultMimeType = "application/octet-stream";

const MimeEntry* FindMimeEntry(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name: "v1.2/readme" has no extension, while
  // "img/Logo.PNG" gives "png" and so image/png.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return nullptr;
  std::string extension(path.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + ('a' - 'A'));
  }
  for (const MimeEntry& entry : kMimeTypes) {
    if (entry.extension == extension)
      return &entry;
  }
  return nullptr;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // An escape needs two characters after the percent sign: in "a%4" (size 3, i=1), 1+2>=3, so
    // the whole path is rejected rather than kept literally.
    if (i + 2 >= in.size())
      return std::nullopt;
    const int high = HexValue(in[i + 1]);
    const int low = HexValue(in[i + 2]);
    if (high < 0 || low < 0)
      return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::optional<AppResource> ResourceFromArchive(UiArchive* archive, std::string_view url) {
  if (!archive || !url.starts_with(kAppBaseUrl))
    return std::nullopt;
  std::string_view path = url.substr(kAppBaseUrl.size());
  // find_first_of gives npos when there is neither '?' nor '#', and substr then keeps the whole
  // path.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.starts_with("//"))
    path.remove_prefix(2);
  const std::optional<std::string> decoded = PercentDecode(path);
  if (!decoded)
    return std::nullopt;
  const std::string normalised = NormaliseArchivePath(*decoded);
  const std::optional<std::span<const uint8_t>> bytes = archive->Get(normalised);
  if (!bytes)
    return std::nullopt;
  const MimeEntry* entry = FindMimeEntry(normalised);
  // The bytes are a view into the archive; an unknown extension is served as
  // application/octet-stream with no charset.
  return AppResource{*bytes, entry ? entry->mime_type : kDefaultMimeType,
                     entry && entry->text ? std::string_view("utf-8") : std::string_view()};
}

// The program-wide holder: written once at start-up, never freed, so nothing of it runs
// from a static destructor.
std::atomic<UiArchive*> g_app_archive{nullptr};
std::mutex g_app_archive_mutex;

}  // namespace

std::string_view MimeTypeForPath(std::string_view path) {
  const MimeEntry* entry = FindMimeEntry(path);
  return entry ? entry->mime_type : kDefaultMimeType;
}

LoadAnswer AnswerLoadRequest(UiArchive* archive, std::string_view url) {
  if (url.starts_with(kResPattern))
    return {LoadAction::kDiscard, std::nullopt};
  if (!url.starts_with(kAppBaseUrl))
    return {LoadAction::kLoad, std::nullopt};
  std::optional<AppResource> resource = ResourceFromArchive(archive, url);
  if (!resource)
    return {LoadAction::kDiscard, std::nullopt};
  return {LoadAction::kLoad, resource};
}

bool OpenAppArchive() {
  std::lock_guard<std::mutex> lock(g_app_archive_mutex);
  // Returns at once when an earlier call succeeded; a failed call stores nothing, so a later call
  // tries the embedded bytes again.
  if (g_app_archive.load())
    return true;
  std::unique_ptr<UiArchive> archive =
      UiArchive::Open(std::span<const uint8_t>(kEmbeddedUiArchive, kEmbeddedUiArchiveSize));
  if (!archive)
    return false;
  // Ownership leaves the unique_ptr, so the archive lives until the program ends.
  g_app_archive.store(archive.release());
  return true;
}

UiArchive* AppArchive() {
  return g_app_archive.load();
}

std::optional<AppResource> LoadAppResource(std::string_view url) {
  return ResourceFromArchive(AppArchive(), url);
}

}  // namespace quorvale
