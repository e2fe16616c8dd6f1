// Local documents: files, and files inside a zip file (a ui.zip that replaces
// the built-in UI), addressed as "this://local/<path>" so that they load like
// the built-in ones (ES modules, the engine's modules) where file: would not.
// They run with every native method, so a file is served only when it, or the
// zip file that holds it, and its folder are the user's own and nobody else
// may write them (see base/owned_file.h), and a zip only when every member's
// CRC-32 matches: checked again at each read, on the descriptor that is read.
#ifndef PLATFORM_ENGINE_ZIP_DOCUMENTS_H_
#define PLATFORM_ENGINE_ZIP_DOCUMENTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sciter::engine {

constexpr std::string_view kLocalPrefix = "this://local/";

// The "this://local/..." address of an absolute path, percent-encoded from its
// raw bytes: a zip file or a folder opens at its index.htm, a path inside a
// zip file ("<x>.zip/a/b.htm") names that member. None for a relative path.
std::optional<std::string> LocalAddressForPath(const std::string& path);

// Answers a "this://local/..." address: a zip member or a regular file; none
// when it names nothing readable or nothing of the user's own (logged).
std::optional<std::vector<uint8_t>> ReadLocalAddress(std::string_view url);

}  // namespace sciter::engine

#endif  // PLATFORM_ENGINE_ZIP_DOCUMENTS_H_
