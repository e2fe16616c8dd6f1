// Answers the documents' load requests for "this://app/" from the UI archive. Which
// document a window loads is base/document_address.h's choice.
#ifndef SHELL_APP_RESOURCE_H_
#define SHELL_APP_RESOURCE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/document_address.h"
#include "shell/ui_archive.h"

namespace quorvale {

struct AppResource {
  std::span<const uint8_t> bytes;  // valid for the archive's life (the program's, when embedded)
  std::string_view mime_type;      // e.g. "text/javascript", which ES modules need
  std::string_view charset;        // "utf-8" for text types, empty for binary ones
};

// MIME type by the path's extension (case-insensitive); "application/octet-stream" when
// the extension is unknown.
std::string_view MimeTypeForPath(std::string_view path);

enum class LoadAction {
  kLoad,     // answered with `resource`, or left to the engine when there is none
  kDiscard,  // the request is dropped
};

struct LoadAnswer {
  LoadAction action;
  std::optional<AppResource> resource;
};

// The load-request rule, in order: "res:*" is discarded; "this://app/<path>" is answered
// from `archive` (a leading "//" of the path dropped; query and fragment ignored; the path
// percent-decoded) or discarded when there is no such item; anything else is left to the
// engine. Both patterns are case-sensitive. `archive` may be null (a failed open).
LoadAnswer AnswerLoadRequest(UiArchive* archive, std::string_view url);

// Opens the embedded archive into the program-wide holder; a second call keeps the first
// handle, which is never closed. False when the embedded bytes are corrupt.
bool OpenAppArchive();

// The embedded archive, or null before OpenAppArchive() or after it failed.
UiArchive* AppArchive();

// The engine's answer for a "this://app/" request from the embedded archive: none when the
// request is to be discarded (no such item, no archive, or not a "this://app/" address).
std::optional<AppResource> LoadAppResource(std::string_view url);

}  // namespace quorvale

#endif  // SHELL_APP_RESOURCE_H_
