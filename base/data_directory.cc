#include "base/data_directory.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace quorvale {
namespace {

// Leaked on purpose: process-wide state must never run a destructor at exit.
struct BaseDirectory {
  std::mutex mutex;
  std::string path;
};

BaseDirectory& Base() {
  static BaseDirectory* const base = new BaseDirectory();
  return *base;
}

std::string DataPath(const char* leaf) {
  return GetBaseDirectory() + "/.quorvale/data/" + leaf;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

const char* NonEmptyEnv(const char* name) {
  const char* value = getenv(name);
  return value && value[0] ? value : nullptr;
}

}  // namespace

std::string DefaultBaseDirectory() {
  if (const char* home = NonEmptyEnv("HOME"))
    return home;
  if (const char* temp = NonEmptyEnv("TMPDIR"))
    return temp;
  return "/tmp";
}

int InitDataDirectory(const char* base) {
  {
    BaseDirectory& state = Base();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.path = base && base[0] ? std::string(base) : DefaultBaseDirectory();
  }
  for (const std::string& folder : {GetLogDirectory(), GetConfigDirectory(), GetFileDirectory()}) {
    if (MakeDirectory(folder) != 0)
      return -1;
  }
  return 0;
}

std::string GetBaseDirectory() {
  BaseDirectory& state = Base();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.path;
}

std::string GetDataDirectory() {
  return GetBaseDirectory() + "/.quorvale/data";
}

std::string GetLogDirectory() {
  return DataPath("log");
}

std::string GetConfigDirectory() {
  return DataPath("config");
}

std::string GetFileDirectory() {
  return DataPath("file");
}

int MakeDirectory(const std::string& path) {
  if (path.empty())
    return -1;
  // Each prefix ending before a '/' is a parent to create first.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string parent = path.substr(0, slash);
    if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
      return -1;
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return -1;
  return IsDirectory(path) ? 0 : -1;
}

bool FileExists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

bool RemoveFile(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0)
    return errno == ENOENT;
  if (S_ISDIR(info.st_mode))
    return false;
  return unlink(path.c_str()) == 0;
}

}  // namespace quorvale
