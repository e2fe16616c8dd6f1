// Where a window's document is loaded from: the embedded archive under "this://app/", or
// the user's own ui.zip in the base folder when there is one. The main window and the
// video window choose the same way.
//
// A ui.zip's documents get every native method (the password, accepting calls), so one is
// taken only when nobody else could have written it: it and the base folder belong to the
// user, neither is a link, neither is writable by group or others (for a folder ui.zip,
// everything in it too), and every member of a zip file is whole (its CRC-32 matches).
// Otherwise one error line says why and the built-in documents load. With no home the base
// is the temporary folder, which everybody may write: a ui.zip there is never taken.
#ifndef BASE_DOCUMENT_ADDRESS_H_
#define BASE_DOCUMENT_ADDRESS_H_

#include <string>
#include <string_view>

namespace quorvale {

inline constexpr std::string_view kAppBaseUrl = "this://app/";

// A file:// URL for an absolute path, every byte outside [A-Za-z0-9-._~/] percent-encoded,
// so a path that is not valid UTF-8 still names exactly that file.
std::string FileUrlFromPath(std::string_view path);

// The main window's document: a file:// URL of <home>/ui.zip when that exists (a folder
// of that name counts) and may be used, else "this://app/index.htm".
std::string MainWindowDocumentAddress(std::string_view home);

// A video window's document: <home>/ui.zip + "/video_window.htm" as a file:// URL when the
// zip exists and may be used, else "this://app/video_window.htm".
std::string VideoWindowDocumentAddress(std::string_view home);

}  // namespace quorvale

#endif  // BASE_DOCUMENT_ADDRESS_H_
