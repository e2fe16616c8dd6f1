/*
 * Connects the UI archive to the engine: a loader closure turns each answered load request into an
 * engine resource, and installation opens the archive and then registers that loader.
 */
#include "shell/app_archive_loader.h"

#include "shell/app_resource.h"

namespace quorvale {

sciter::ResourceLoader ArchiveResourceLoader(UiArchive* archive) {
  return [archive](std::string_view url) -> std::optional<sciter::Resource> {
    const LoadAnswer answer = AnswerLoadRequest(archive, url);
    if (!answer.resource)
      return std::nullopt;
    const AppResource& r = *answer.resource;
    sciter::Resource resource;
    resource.bytes.assign(r.bytes.begin(), r.bytes.end());
    resource.mime_type = std::string(r.mime_type);
    // Without it a document that names no charset would be read as Latin-1.
    if (!r.charset.empty())
      resource.mime_type += "; charset=" + std::string(r.charset);
    return resource;
  };
}

bool InstallAppArchive() {
  const bool opened = OpenAppArchive();
  // The archive pointer is captured here, after the open, so this loader never sees an archive
  // opened by a later successful OpenAppArchive.
  sciter::SetResourceLoader(ArchiveResourceLoader(AppArchive()));
  return opened;
}

}  // namespace quorvale
