/*
 * Finds a program's extension folder by normalising the program path and taking its parent folder.
 * The relative path read from the build-tree mark there, or else the installed relative path, is
 * joined to that folder and normalised again. RunningProgram supplies the path to pass in.
 */
#include "platform/engine/extension_directory.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace sciter::engine {

namespace {

// The mark's one line, a relative path; empty when there is no mark or it names none.
std::string ReadMark(const std::filesystem::path& folder) {
  std::ifstream mark(folder / kBuildTreeMark);
  std::string line;
  // A line starting with '/' is refused, so only relative paths are taken; a mark line "../ext"
  // beside /b/out/prog gives /b/ext.
  if (!mark || !std::getline(mark, line) || line.empty() || line.front() == '/')
    return std::string();
  return line;
}

}  // namespace

std::string ExtensionDirectoryFor(const std::string& program,
                                  const std::string& installed_relative) {
  if (program.empty())
    return std::string();
  const std::filesystem::path folder =
      std::filesystem::path(program).lexically_normal().parent_path();
  const std::string tree_relative = ReadMark(folder);
  return (folder / (tree_relative.empty() ? installed_relative : tree_relative))
      .lexically_normal()
      .string();
}

std::string RunningProgram() {
  std::error_code error;
  // The kernel's link to the running executable; a failed read gives an empty string.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.string();
}

}  // namespace sciter::engine
