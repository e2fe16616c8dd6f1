// Files whose contents the program runs as its own (the ui.zip documents get every native
// method): opened only when nobody but the user running the program could have written
// them, and read from the descriptor that was checked.
#ifndef BASE_OWNED_FILE_H_
#define BASE_OWNED_FILE_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvale {

// A file descriptor, closed with the object.
class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd();
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ScopedFd& operator=(ScopedFd&& other) noexcept;
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A file or folder open for reading, with what fstat said of that descriptor.
struct OwnedFile {
  ScopedFd fd;
  struct stat info {};
};

enum class OwnedFileResult { kOpened, kAbsent, kRefused };

// Opens the absolute `path` when it and the folder it lies in are the user's own: owned by
// the effective user, neither of them a link, neither writable by group or others, and the
// path a regular file or a folder. The last part is opened relative to the checked folder,
// so a name swapped in between is never the one read. kAbsent: nothing lies at `path` (or
// its folder is missing); kRefused: `why` says what is wrong, naming the path.
OwnedFileResult OpenOwnedFile(const std::string& path, OwnedFile* out, std::string* why);

// The same for `name`, one part of a path, inside an own folder opened above; `path` is
// that entry's full path for the messages.
OwnedFileResult OpenOwnedFileAt(const OwnedFile& folder,
                                const std::string& name,
                                const std::string& path,
                                OwnedFile* out,
                                std::string* why);

// Every entry below an own folder, as OpenOwnedFileAt would find it, at most `max_entries`
// of them and `max_depth` folders deep. False, with the first fault in `why`, otherwise.
bool CheckOwnedTree(const OwnedFile& folder,
                    const std::string& path,
                    size_t max_entries,
                    int max_depth,
                    std::string* why);

// A regular file's bytes, read from its descriptor; false, with `why`, when it holds more
// than `limit` bytes or a read fails.
bool ReadOwnedFile(const OwnedFile& file,
                   const std::string& path,
                   size_t limit,
                   std::vector<uint8_t>* out,
                   std::string* why);

}  // namespace quorvale

#endif  // BASE_OWNED_FILE_H_
