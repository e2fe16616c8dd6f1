#include "base/data_directory.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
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

// One step that fails with EEXIST instead of replacing `to`. A file system without
// RENAME_NOREPLACE gets a hard link, which never replaces either, and then the unlink.
bool MoveWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS)
    return false;
  if (link(from.c_str(), to.c_str()) != 0)
    return false;
  unlink(from.c_str());
  return true;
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
  const std::string base = GetBaseDirectory();
  return base.empty() ? std::string() : base + "/.quorvale/data";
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

std::string RuntimeDirectory() {
  const char* runtime = NonEmptyEnv("XDG_RUNTIME_DIR");
  return runtime ? runtime : std::string();
}

std::string AppDataDirectory(const std::string& user_data) {
  return user_data + "/quorvale";
}

ConfigDatabaseMove MoveOldConfigDatabase(const std::string& from, const std::string& to) {
  const std::string old_db = from + "/config.db";
  const std::string new_db = to + "/config.db";
  if (!FileExists(old_db))
    return ConfigDatabaseMove::kNothingToMove;
  if (FileExists(new_db))
    return ConfigDatabaseMove::kNewerKept;
  if (MakeDirectory(to) != 0)
    return ConfigDatabaseMove::kFailed;
  // The database in one rename that fails, rather than replaces, when a newer one came
  // meanwhile (another start); then its journals, which exist only after a crash in the
  // middle of a write and must stay with it.
  if (!MoveWithoutReplacing(old_db, new_db))
    return errno == EEXIST ? ConfigDatabaseMove::kNewerKept : ConfigDatabaseMove::kFailed;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::string source = old_db + suffix;
    if (FileExists(source))
      MoveWithoutReplacing(source, new_db + suffix);
  }
  return ConfigDatabaseMove::kMoved;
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
