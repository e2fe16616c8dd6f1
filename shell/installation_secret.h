// The installation's own secret, from which the login proves to each signaling server that
// the device id is this installation's. Made once from a secure random source and kept for
// good in a file of the data folder that only the user can read, as SSH keeps its host keys:
// every start can read it, also with a locked keyring or before any login session. A secret
// that an earlier version kept in the credential store moves into the file once the store
// answers. It never reaches a log line.
#ifndef SHELL_INSTALLATION_SECRET_H_
#define SHELL_INSTALLATION_SECRET_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/credential_store.h"

namespace quorvale {

class InstallationSecret {
 public:
  static constexpr char kItem[] = "installation";
  static constexpr char kFileName[] = "installation_secret";
  // Where a file that cannot be read as a secret is set aside, for its owner to look at.
  static constexpr char kSetAsideSuffix[] = ".corrupt";
  // What the file held while an earlier version kept the secret in the credential store.
  static constexpr char kInStoreMark[] = "keyring";
  static constexpr size_t kBytes = 32;
  static constexpr size_t kTextLength = 43;  // base64url of kBytes, no padding

  // `store` may be null (none at all); `folder` is the data folder, empty when there is none.
  // Neither is owned; both outlive the object.
  InstallationSecret(CredentialStore* store, std::string folder);

  // The secret as base64url text, made when there is none yet; empty when it cannot be had
  // safely (the log says why): the installation then logs in without one. Blocks for the
  // file and, only while a secret is still to move, the store's round trips; one thread at
  // a time.
  std::string Get();

  // 43 characters of base64url that encode 32 bytes exactly.
  static bool IsWellFormed(std::string_view text);
  static std::string Encode(const unsigned char (&bytes)[kBytes]);

 private:
  // kCorrupt: the user's own regular file, but not a secret (short, empty, malformed, too
  // large): what a crash or a full disk left, never readable again. kRefused: not safe to
  // read at all (a link, another owner, open to others), left as it is.
  enum class FileState { kMissing, kSecret, kInStore, kCorrupt, kRefused };
  FileState ReadFile(std::string* secret, std::string* why, bool* mark_prefix);
  // What the credential store holds from an earlier version, moved into the file.
  std::string FromStore(FileState file);
  std::string MakeNew(bool replace);
  bool SetAside(const std::string& why);
  // Writes `content` to a temporary file, syncs it and puts it in place (over the old file
  // with `replace`, else only where there is none: `*exists` then tells).
  bool WriteFile(const std::string& content, bool replace, bool* exists);
  std::string path() const;

  CredentialStore* const store_;
  const std::string folder_;
};

}  // namespace quorvale

#endif  // SHELL_INSTALLATION_SECRET_H_
