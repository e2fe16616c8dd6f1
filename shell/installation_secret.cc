/*
 * Keeps a per-installation secret in a user-only file in the data folder and creates it on first
 * use. Get reads the file; a mark in it, or a missing file, sends the lookup to a credential
 * store, whose item is moved into the file and then removed from the store. A corrupt file is set
 * aside and replaced unless the store may still hold the secret. Files are written through a
 * temporary that is synced and then linked (first writer wins) or renamed over the old file; when
 * no secret can be had, the result is empty and the reason is logged.
 */
#include "shell/installation_secret.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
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
  // The null check matters because strchr finds the terminating '\0' of kAlphabet, which would
  // give index 64 and pass as a valid character.
  const char* at = c ? strchr(kAlphabet, c) : nullptr;
  return at ? static_cast<int>(at - kAlphabet) : -1;
}

bool RandomBytes(unsigned char* out, size_t size) {
  while (size > 0) {
    // getrandom may return fewer bytes than asked or be interrupted; the loop resumes after EINTR
    // and advances by what it got, and a zero or any other failure gives up.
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
    // Each three bytes make four characters of six bits each: 10 groups cover bytes 0 to 29 with
    // 40 characters.
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6)
      text.push_back(kAlphabet[(v >> shift) & 63]);
  }
  // 32 = 30 + 2: two bytes left, three characters.
  const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
  // The last group stops at shift 6: bits 6 and 7 of v are zero, so the 43rd character's index
  // always has its two low bits clear, which IsWellFormed checks.
  for (int shift = 18; shift >= 6; shift -= 6)
    text.push_back(kAlphabet[(v >> shift) & 63]);
  return text;
}

std::string InstallationSecret::path() const {
  return folder_ + "/" + kFileName;
}

std::string InstallationSecret::Get() {
  if (folder_.empty()) {
    LogNone("no data folder for its file");
    return {};
  }
  std::string secret, why;
  bool mark_prefix = false;
  const FileState file = ReadFile(&secret, &why, &mark_prefix);
  switch (file) {
    case FileState::kSecret:
      return secret;
    case FileState::kRefused:
      return {};
    case FileState::kMissing:
    case FileState::kInStore:
      return FromStore(file);
    case FileState::kCorrupt:
      break;
  }
  // Unreadable for good. The store may still hold the secret that a damaged mark pointed
  // to; else the file's secret is lost, and a new one serves once the server's binding of
  // the lost one lapses (or its operator frees the id).
  const CredentialStore::Lookup found =
      store_ ? store_->Get(kItem)
             : CredentialStore::Lookup{Status::kUnavailable, {}, "no credential store"};
  // A damaged mark shows as a corrupt file whose text is a prefix of the mark; in that case even a
  // store that does not answer is trusted to hold the secret, rather than a new one being made.
  if (found.status == Status::kOk || (found.status == Status::kUnavailable && mark_prefix)) {
    RTC_LOG(LS_ERROR) << "installation_secret"
                      << ", file corrupt (" << why << "), file=" << path()
                      << ", it may have pointed to the credential store";
    // kInStore makes FromStore rename over the corrupt file instead of failing on it; the store is
    // queried a second time there.
    return FromStore(FileState::kInStore);
  }
  // Setting the file aside frees the name, so MakeNew's link can succeed; if the rename fails,
  // nothing is made.
  if (!SetAside(why))
    return {};
  return MakeNew(false);
}

std::string InstallationSecret::FromStore(FileState file) {
  const bool marked = file == FileState::kInStore;
  const CredentialStore::Lookup found =
      store_ ? store_->Get(kItem)
             : CredentialStore::Lookup{Status::kUnavailable, {}, "no credential store"};
  switch (found.status) {
    case Status::kOk: {
      if (!IsWellFormed(found.secret)) {
        LogNone("the credential store's item is malformed");
        return {};
      }
      bool exists = false;
      // When the file was missing, the write links and loses to any file made meanwhile; when it
      // held the mark, the write renames over the mark.
      if (!WriteFile(found.secret + "\n", marked, &exists)) {
        // Another start of this installation moved or made it meanwhile: its file wins.
        std::string secret, why;
        bool mark_prefix = false;
        if (exists && ReadFile(&secret, &why, &mark_prefix) == FileState::kSecret)
          return secret;
        RTC_LOG(LS_WARNING) << "installation_secret"
                            << ", not moved from the credential store to its file, file=" << path();
        return found.secret;
      }
      // The store item is removed only after the file is durable, so a crash in between leaves
      // both copies rather than none.
      const CredentialStore::Outcome removed = store_->Remove(kItem);
      RTC_LOG(LS_INFO) << "installation_secret"
                       << ", moved from the credential store to its file, file=" << path()
                       << (removed.status == Status::kOk
                               ? ""
                               : ", the store's item stays (" + removed.error + ")");
      return found.secret;
    }
    case Status::kUnavailable:
      if (marked) {
        // Making another would lose the installation's secret for good: this start logs in
        // without it, and the first start whose store answers moves it into the file.
        LogNone("the secret is in the credential store, which does not answer (" + found.error +
                "); it moves to its file at the first start the store answers");
        return {};
      }
      return MakeNew(false);
    case Status::kNotFound:
      // With the mark, an emptied keyring: its secret is gone all the same.
      return MakeNew(marked);
  }
  return {};
}

std::string InstallationSecret::MakeNew(bool replace) {
  unsigned char bytes[kBytes];
  if (!RandomBytes(bytes, sizeof(bytes))) {
    LogNone("the random source failed");
    return {};
  }
  std::string secret = Encode(bytes);
  explicit_bzero(bytes, sizeof(bytes));
  bool exists = false;
  if (WriteFile(secret + "\n", replace, &exists)) {
    RTC_LOG(LS_INFO) << "installation_secret"
                     << ", made, kept in the file " << path();
    return secret;
  }
  // Another start of this installation made it meanwhile: its secret is the one.
  std::string why;
  bool mark_prefix = false;
  // exists is true only when the link failed with EEXIST; the other start's file is then read, and
  // its secret is returned instead of this one.
  if (exists && ReadFile(&secret, &why, &mark_prefix) == FileState::kSecret)
    return secret;
  if (exists)
    LogNone("the file appeared meanwhile and holds no secret, file=" + path());
  return {};
}

bool InstallationSecret::SetAside(const std::string& why) {
  const std::string file = path();
  const std::string aside = file + kSetAsideSuffix;
  if (rename(file.c_str(), aside.c_str()) != 0) {
    LogNone("file corrupt (" + why + ") and not set aside (" + strerror(errno) + "), file=" + file);
    return false;
  }
  RTC_LOG(LS_ERROR) << "installation_secret"
                    << ", file corrupt (" << why << "), set aside as " << aside
                    << "; a new secret is made: the server refuses the id (bound to the lost "
                       "one) until that binding lapses or the server's operator frees it";
  return true;
}

InstallationSecret::FileState InstallationSecret::ReadFile(std::string* secret,
                                                           std::string* why_out,
                                                           bool* mark_prefix) {
  *mark_prefix = false;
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
  // The file is refused unless fstat succeeds and it is a regular file owned by the effective user
  // with no group or other permission bits; for example, mode 0640 is refused as "open to others,
  // mode 0640".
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
    // Reading one byte beyond kMaxFileBytes lets a single read tell a 64-byte file from a longer
    // one.
    got = read(fd, buffer, sizeof(buffer));
    if (got < 0)
      why = strerror(errno);
  }
  close(fd);
  if (!why.empty()) {
    LogNone("file refused (" + why + "), file=" + file);
    return FileState::kRefused;
  }
  std::string_view text(buffer, static_cast<size_t>(got));
  FileState state = FileState::kCorrupt;
  if (static_cast<size_t>(got) > kMaxFileBytes) {
    why = "too large";
  } else {
    // Only one trailing newline is dropped, the form WriteFile writes; a file ending in "\r\n" or
    // in two newlines does not match the mark or a secret.
    if (!text.empty() && text.back() == '\n')
      text.remove_suffix(1);
    if (text == kInStoreMark) {
      state = FileState::kInStore;
    } else if (IsWellFormed(text)) {
      secret->assign(text);
      state = FileState::kSecret;
    } else {
      // "short" means fewer than 43 characters; "malformed" covers a text of the right length with
      // bad characters, or a longer one.
      why = text.empty() ? "empty" : text.size() < kTextLength ? "short" : "malformed";
      *mark_prefix = !text.empty() && std::string_view(kInStoreMark).substr(0, text.size()) == text;
    }
  }
  explicit_bzero(buffer, sizeof(buffer));
  *why_out = why;
  return state;
}

bool InstallationSecret::WriteFile(const std::string& content, bool replace, bool* exists) {
  *exists = false;
  const std::string file = path();
  std::string temp = file + ".XXXXXX";
  // Made 0600 whatever the umask.
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    LogNone(std::string("file not created (") + strerror(errno) + "), file=" + file);
    return false;
  }
  size_t done = 0;
  // write may be partial or interrupted; the loop continues after EINTR and stops on other
  // failures, which leave done short.
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  // The data is flushed before the name appears, so the final name never points at unwritten
  // bytes.
  bool ok = done == content.size() && fsync(fd) == 0;
  int saved = errno;
  close(fd);
  if (ok) {
    // A link never replaces: of two starts that make one at once, the first one's stays.
    ok = replace ? rename(temp.c_str(), file.c_str()) == 0 : link(temp.c_str(), file.c_str()) == 0;
    saved = errno;
    *exists = !ok && !replace && saved == EEXIST;
  }
  // The temporary name is removed in every case: after a link the content lives on under the final
  // name, and after a rename this unlink finds nothing.
  unlink(temp.c_str());
  if (!ok) {
    if (!*exists)
      LogNone(std::string("file not written (") + strerror(saved) + "), file=" + file);
    return false;
  }
  // The new name lasts only once the folder is synced too.
  const int dir = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failed folder sync only warns; the file is already in place, so true is still returned.
  if (dir < 0 || fsync(dir) != 0) {
    RTC_LOG(LS_WARNING) << "installation_secret"
                        << ", the data folder was not synced (" << strerror(errno) << ")";
  }
  if (dir >= 0)
    close(dir);
  return true;
}

}  // namespace quorvale
