// Hands the UI archive to the engine: its "this://app/" requests are answered from it.
#ifndef SHELL_APP_ARCHIVE_LOADER_H_
#define SHELL_APP_ARCHIVE_LOADER_H_

#include "platform/engine/sciter_engine.h"
#include "shell/ui_archive.h"

namespace quorvale {

// The engine's document provider over `archive` (which must outlive it; null answers
// nothing): each item with its MIME type, text types marked as UTF-8.
sciter::ResourceLoader ArchiveResourceLoader(UiArchive* archive);

// Start-up's archive step: opens the embedded archive once and makes the engine answer
// from it. A failed open is not fatal: every "this://app/" request then finds nothing.
bool InstallAppArchive();

}  // namespace quorvale

#endif  // SHELL_APP_ARCHIVE_LOADER_H_
