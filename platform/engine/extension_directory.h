// Where the web-process extension of a running program lies.
#ifndef PLATFORM_ENGINE_EXTENSION_DIRECTORY_H_
#define PLATFORM_ENGINE_EXTENSION_DIRECTORY_H_

#include <string>

namespace sciter::engine {

// The mark beside each program of a build tree: one line, the tree's extension folder
// relative to the program's folder.
inline constexpr char kBuildTreeMark[] = "quorvale-build-tree";

// For a program with the build tree's mark beside it: the folder the mark names. For any
// other (an installed one): `installed_relative` taken from the program's own folder. Empty
// when `program` is empty.
std::string ExtensionDirectoryFor(const std::string& program,
                                  const std::string& installed_relative);

// The running program's file, links resolved; empty when it cannot be read.
std::string RunningProgram();

}  // namespace sciter::engine

#endif  // PLATFORM_ENGINE_EXTENSION_DIRECTORY_H_
