#include "shell/installation_secret.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "rtc_base/logging.h"

namespace quorvale {
namespace {

using Status = CredentialStore::Status;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// The file holds the secret or the mark and a newline; anything longer is not ours.
constexpr size_t kMaxFileBytes = 64;

int AlphabetIndex(char c) {
  const char* at = c ? strchr(kAlphabet, c) : nullptr;
  return at ? static_cast<int>(at - kAlphabet) : -1;
}

bool RandomBytes(unsigned char* out, size_t size) {
  while (size > 0) {
    const ssize_t got = getrandom(out, size, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

void LogNone(const std::string& why) {
  RTC_LOG(LS_ERROR) << "installation_secret"
                    << ", " << why << ", logging in without a secret";
}

}  // namespace

InstallationSecret::InstallationSecret(CredentialStore* store, std::string folder)
    : store_(store), folder_(std::move(folder)) {}

bool InstallationSecret::IsWellFormed(std::string_view text) {
  if (text.size() != kTextLength)
    return false;
  for (char c : text) {
    if (AlphabetIndex(c) < 0)
      return false;
  }
  // 43 characters carry 258 bits: the last one's two spare bits are zero.
  return (AlphabetIndex(text.back()) & 3) == 0;
}

std::string InstallationSecret::Encode(const unsigned char (&bytes)[kBytes]) {
  std::string text;
  text.reserve(kTextLength);
  size_t i = 0;
  for (; i + 3 <= kBytes; i += 3) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6)
      text.push_back(kAlphabet[(v >> shift) & 63]);
  }
  // 32 = 30 + 2: two bytes left, three characters.
  const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
  for (int shift = 18; shift >= 6; shift -= 6)
    text.push_back(kAlphabet[(v >> shift) & 63]);
  return text;
}

std::string InstallationSecret::path() const {
  return folder_ + "/" + kFileName;
}

std::string InstallationSecret::Get() {
  const CredentialStore::Lookup found =
      store_ ? store_->Get(kItem)
             : CredentialStore::Lookup{Status::kUnavailable, {}, "no credential store"};
  if (found.status == Status::kOk) {
    if (IsWellFormed(found.secret))
      return found.secret;
    LogNone("the credential store's item is malformed");
    return {};
  }
  std::string secret;
  const FileState file = ReadFile(&secret);
  switch (file) {
    case FileState::kSecret:
      return secret;
    case FileState::kRefused:
      return {};
    case FileState::kInStore:
      if (found.status == Status::kUnavailable) {
        LogNone("the secret is in the credential store, which does not answer (" + found.error +
                ")");
        return {};
      }
      // The store answers and has lost it (an emptied keyring): a new one goes there.
      break;
    case FileState::kMissing:
      break;
  }

  unsigned char bytes[kBytes];
  if (!RandomBytes(bytes, sizeof(bytes))) {
    LogNone("the random source failed");
    return {};
  }
  secret = Encode(bytes);
  explicit_bzero(bytes, sizeof(bytes));

  if (found.status == Status::kNotFound) {
    const CredentialStore::Outcome stored = store_->Set(kItem, secret);
    if (stored.status == Status::kOk) {
      bool exists = false;
      if (file == FileState::kMissing && !CreateFile(std::string(kInStoreMark) + "\n", &exists) &&
          !exists) {
        RTC_LOG(LS_WARNING) << "installation_secret"
                            << ", the mark beside it could not be written, file=" << path();
      }
      RTC_LOG(LS_INFO) << "installation_secret"
                       << ", made, kept in the credential store";
      return secret;
    }
    RTC_LOG(LS_WARNING) << "installation_secret"
                        << ", the credential store did not keep it (" << stored.error
                        << "), a file keeps it";
  }
  bool exists = false;
  if (CreateFile(secret + "\n", &exists)) {
    RTC_LOG(LS_INFO) << "installation_secret"
                     << ", made, kept in the file " << path();
    return secret;
  }
  // Another process of this installation made it meanwhile: its secret is the one.
  if (exists && ReadFile(&secret) == FileState::kSecret)
    return secret;
  if (exists)
    LogNone("the file appeared meanwhile and holds no secret, file=" + path());
  return {};
}

InstallationSecret::FileState InstallationSecret::ReadFile(std::string* secret) {
  if (folder_.empty()) {
    LogNone("no data folder for its file");
    return FileState::kRefused;
  }
  const std::string file = path();
  // A planted FIFO must not block the open; a link is never followed.
  const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return FileState::kMissing;
    LogNone(std::string("file refused (") + (errno == ELOOP ? "a symbolic link" : strerror(errno)) +
            "), file=" + file);
    return FileState::kRefused;
  }
  struct stat info;
  std::string why;
  char buffer[kMaxFileBytes + 1];
  ssize_t got = 0;
  if (fstat(fd, &info) != 0) {
    why = strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    why = "not a regular file";
  } else if (info.st_uid != geteuid()) {
    why = "not the user's own";
  } else if ((info.st_mode & 077) != 0) {
    char mode[8];
    snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
    why = std::string("open to others, mode ") + mode;
  } else {
    got = read(fd, buffer, sizeof(buffer));
    if (got < 0)
      why = strerror(errno);
    else if (static_cast<size_t>(got) > kMaxFileBytes)
      why = "too large";
  }
  close(fd);
  if (why.empty()) {
    std::string_view text(buffer, static_cast<size_t>(got));
    if (!text.empty() && text.back() == '\n')
      text.remove_suffix(1);
    if (text == kInStoreMark)
      return FileState::kInStore;
    if (IsWellFormed(text)) {
      secret->assign(text);
      explicit_bzero(buffer, sizeof(buffer));
      return FileState::kSecret;
    }
    why = "malformed";
  }
  explicit_bzero(buffer, sizeof(buffer));
  LogNone("file refused (" + why + "), file=" + file);
  return FileState::kRefused;
}

bool InstallationSecret::CreateFile(const std::string& content, bool* exists) {
  *exists = false;
  if (folder_.empty())
    return false;
  const std::string file = path();
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *exists = errno == EEXIST;
    if (!*exists)
      LogNone(std::string("file not created (") + strerror(errno) + "), file=" + file);
    return false;
  }
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  const bool ok = done == content.size() && fsync(fd) == 0;
  const int saved = errno;
  close(fd);
  if (!ok) {
    unlink(file.c_str());
    LogNone(std::string("file not written (") + strerror(saved) + "), file=" + file);
  }
  return ok;
}

}  // namespace quorvale
