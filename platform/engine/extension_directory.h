// Where the web-process extension of a running program lies.
#ifndef PLATFORM_ENGINE_EXTENSION_DIRECTORY_H_
#define PLATFORM_ENGINE_EXTENSION_DIRECTORY_H_

#include <string>

namespace sciter::engine {

// For a program inside `build_tree`: `tree_extension_dir`. For any other (an installed one):
// `installed_relative` taken from the program's own folder. Empty when `program` is empty.
std::string ExtensionDirectoryFor(const std::string& program,
                                  const std::string& build_tree,
                                  const std::string& tree_extension_dir,
                                  const std::string& installed_relative);

// The running program's file, links resolved; empty when it cannot be read.
std::string RunningProgram();

}  // namespace sciter::engine

#endif  // PLATFORM_ENGINE_EXTENSION_DIRECTORY_H_
