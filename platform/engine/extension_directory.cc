#include "platform/engine/extension_directory.h"

#include <filesystem>
#include <iterator>
#include <system_error>

namespace sciter::engine {

namespace {

bool Inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    // A trailing separator leaves an empty last element.
    if (f->empty() && std::next(f) == folder.end())
      break;
    if (p == path.end() || *p != *f)
      return false;
  }
  return p != path.end();
}

}  // namespace

std::string ExtensionDirectoryFor(const std::string& program,
                                  const std::string& build_tree,
                                  const std::string& tree_extension_dir,
                                  const std::string& installed_relative) {
  if (program.empty())
    return std::string();
  const std::filesystem::path exe = std::filesystem::path(program).lexically_normal();
  if (!build_tree.empty() && Inside(exe, std::filesystem::path(build_tree).lexically_normal()))
    return tree_extension_dir;
  return (exe.parent_path() / installed_relative).lexically_normal().string();
}

std::string RunningProgram() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.string();
}

}  // namespace sciter::engine
