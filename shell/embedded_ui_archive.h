// The archive that the build packs from ui/ (a generated source defines these).
#ifndef SHELL_EMBEDDED_UI_ARCHIVE_H_
#define SHELL_EMBEDDED_UI_ARCHIVE_H_

#include <cstddef>

namespace quorvale {

extern const unsigned char kEmbeddedUiArchive[];
extern const size_t kEmbeddedUiArchiveSize;

}  // namespace quorvale

#endif  // SHELL_EMBEDDED_UI_ARCHIVE_H_
