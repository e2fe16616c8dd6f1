// A fresh folder below the temporary folder, removed with everything in it
// when the object goes.
#ifndef TESTS_SHELL_SCOPED_TEMP_DIR_H_
#define TESTS_SHELL_SCOPED_TEMP_DIR_H_

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quorvale {

class ScopedTempDir {
 public:
  explicit ScopedTempDir(const std::string& name_prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (name_prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
  }
  ~ScopedTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvale

#endif  // TESTS_SHELL_SCOPED_TEMP_DIR_H_
