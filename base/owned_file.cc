/*
 * Opens files and folders without following a link at the last part. Each is accepted only when
 * fstat on that very descriptor shows a regular file or folder owned by the effective user and not
 * writable by group or others. OpenOwnedFile checks the parent folder first, then opens the last
 * part relative to that folder's descriptor through OpenOwnedFileAt. CheckOwnedTree applies the
 * same check to every entry below a folder, and ReadOwnedFile reads the bytes from the checked
 * descriptor.
 */
#include "base/owned_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorvale {

namespace {

std::string Octal(mode_t mode) {
  char text[8];
  // Only the permission bits, as four octal digits; e.g. mode 0100664 gives "0664".
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Returns false, so that a caller can refuse in one statement.
bool Refuse(std::string* why, std::string text) {
  if (why)
    *why = std::move(text);
  return false;
}

// The one rule for a checked descriptor: the user's, and only the user may write it.
bool IsOwn(const struct stat& info, const std::string& path, std::string* why) {
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
    return Refuse(why, path + " is neither a file nor a folder");
  if (info.st_uid != geteuid())
    return Refuse(why, path + " belongs to user " + std::to_string(info.st_uid) +
                           ", not to this user (" + std::to_string(geteuid()) + ")");
  if (info.st_mode & (S_IWGRP | S_IWOTH))
    return Refuse(why, path + " may be written by others (mode " + Octal(info.st_mode) + ")");
  return true;
}

OwnedFileResult Opened(int fd, const std::string& path, OwnedFile* out, std::string* why) {
  // Wrapped first, so the descriptor is closed on every refusal path.
  ScopedFd owned(fd);
  struct stat info;
  if (fstat(owned.get(), &info) != 0) {
    Refuse(why, path + ": " + strerror(errno));
    return OwnedFileResult::kRefused;
  }
  if (!IsOwn(info, path, why))
    return OwnedFileResult::kRefused;
  out->fd = std::move(owned);
  out->info = info;
  return OwnedFileResult::kOpened;
}

OwnedFileResult Failed(int error, const std::string& path, std::string* why) {
  // ENOENT, for the entry or its folder, is the only error reported as kAbsent.
  if (error == ENOENT)
    return OwnedFileResult::kAbsent;
  // O_NOFOLLOW reports a link as ELOOP; a link to a file where a folder is asked for as
  // ENOTDIR.
  struct stat info;
  if (error == ELOOP || (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)))
    Refuse(why, path + " is a link");
  else
    Refuse(why, path + ": " + strerror(error));
  return OwnedFileResult::kRefused;
}

// Read-only, no link followed at the last part, not inherited by child processes, no controlling
// terminal, and O_NONBLOCK so that opening a FIFO does not wait for a writer.
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

}  // namespace

ScopedFd::~ScopedFd() {
  if (fd_ >= 0)
    close(fd_);
}

ScopedFd& ScopedFd::operator=(ScopedFd&& other) noexcept {
  // A self-move changes nothing; otherwise the held descriptor is closed before the other's is
  // taken over.
  if (this != &other) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

namespace {

// Depth first, so that only the folders on the way down are open at a time.
bool WalkOwnedTree(const OwnedFile& folder,
                   const std::string& path,
                   size_t* budget,
                   int depth_left,
                   std::string* why) {
  // fdopendir takes over the descriptor it is given: a new one of the same folder.
  const int fd = openat(folder.fd.get(), ".", kOpenFlags | O_DIRECTORY);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  // fdopendir took the descriptor over only if it succeeded, so here it is closed by hand.
  if (!dir) {
    if (fd >= 0)
      close(fd);
    return Refuse(why, path + ": cannot list it");
  }
  std::vector<std::string> names;
  bool within = true;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    // The budget is shared by the whole walk; e.g. max_entries 3 with four entries in all is
    // refused at the fourth.
    if (*budget == 0) {
      within = false;
      break;
    }
    --*budget;
    names.push_back(name);
  }
  closedir(dir);
  if (!within)
    return Refuse(why, path + ": too many entries to check");
  for (const std::string& name : names) {
    OwnedFile entry;
    const std::string entry_path = path + "/" + name;
    // An entry gone since the listing is no fault: nothing of it can be read.
    const OwnedFileResult r = OpenOwnedFileAt(folder, name, entry_path, &entry, why);
    if (r == OwnedFileResult::kRefused)
      return false;
    // Only opened folders are descended into; opening has already checked files.
    if (r != OwnedFileResult::kOpened || !S_ISDIR(entry.info.st_mode))
      continue;
    // depth_left counts the folder levels still allowed below this one: max_depth 0 refuses any
    // subfolder of the top folder.
    if (depth_left == 0)
      return Refuse(why, entry_path + ": too many folders deep to check");
    if (!WalkOwnedTree(entry, entry_path, budget, depth_left - 1, why))
      return false;
  }
  return true;
}

}  // namespace

OwnedFileResult OpenOwnedFile(const std::string& path, OwnedFile* out, std::string* why) {
  const size_t slash = path.rfind('/');
  // An embedded NUL is refused too, since the C string passed to open would end there.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
    Refuse(why, "\"" + path + "\" is no absolute path");
    return OwnedFileResult::kRefused;
  }
  // E.g. "/etc/x" gives folder "/etc" and name "x"; "/x" gives folder "/".
  const std::string folder_path = slash == 0 ? "/" : path.substr(0, slash);
  OwnedFile folder;
  const int fd = open(folder_path.c_str(), kOpenFlags | O_DIRECTORY);
  if (fd < 0)
    return Failed(errno, folder_path, why);
  if (OwnedFileResult r = Opened(fd, folder_path, &folder, why); r != OwnedFileResult::kOpened)
    return r;
  // A trailing slash leaves an empty name, which OpenOwnedFileAt refuses.
  return OpenOwnedFileAt(folder, path.substr(slash + 1), path, out, why);
}

OwnedFileResult OpenOwnedFileAt(const OwnedFile& folder,
                                const std::string& name,
                                const std::string& path,
                                OwnedFile* out,
                                std::string* why) {
  // Only one path part is accepted, so openat cannot leave the checked folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    Refuse(why, path + " names no entry of its folder");
    return OwnedFileResult::kRefused;
  }
  const int fd = openat(folder.fd.get(), name.c_str(), kOpenFlags);
  if (fd < 0)
    return Failed(errno, path, why);
  return Opened(fd, path, out, why);
}

bool CheckOwnedTree(const OwnedFile& folder,
                    const std::string& path,
                    size_t max_entries,
                    int max_depth,
                    std::string* why) {
  size_t budget = max_entries;
  return WalkOwnedTree(folder, path, &budget, max_depth, why);
}

bool ReadOwnedFile(const OwnedFile& file,
                   const std::string& path,
                   size_t limit,
                   std::vector<uint8_t>* out,
                   std::string* why) {
  if (!S_ISREG(file.info.st_mode))
    return Refuse(why, path + " is no file");
  // The size is checked here against fstat's value and again during reading.
  if (static_cast<uint64_t>(file.info.st_size) > limit)
    return Refuse(why, path + " is larger than " + std::to_string(limit) + " bytes");
  out->clear();
  out->reserve(static_cast<size_t>(file.info.st_size));
  uint8_t buffer[65536];
  while (true) {
    // pread at the count read so far leaves the descriptor's offset alone; a read of 0 ends the
    // file, and EINTR is retried.
    const ssize_t got =
        pread(file.fd.get(), buffer, sizeof buffer, static_cast<off_t>(out->size()));
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return Refuse(why, path + ": " + strerror(errno));
    }
    if (got == 0)
      return true;
    // The size may have grown since fstat.
    if (out->size() + static_cast<size_t>(got) > limit)
      return Refuse(why, path + " is larger than " + std::to_string(limit) + " bytes");
    out->insert(out->end(), buffer, buffer + got);
  }
}

}  // namespace quorvale
