// The installation's own secret, sent with every login so that the signaling server keeps
// the device id for this installation alone. Made once from a secure random source and kept
// for good: in the credential store, or, where none answers, in a file of the data folder
// that only the user can read. It never reaches a log line.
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
  // What the file holds once the secret went to the credential store: a later run whose
  // store does not answer must not make a second secret.
  static constexpr char kInStoreMark[] = "keyring";
  static constexpr size_t kBytes = 32;
  static constexpr size_t kTextLength = 43;  // base64url of kBytes, no padding

  // `store` may be null (none at all); `folder` is the data folder, empty when there is none.
  // Neither is owned; both outlive the object.
  InstallationSecret(CredentialStore* store, std::string folder);

  // The secret as base64url text, made when there is none yet; empty when it cannot be had
  // safely (the log says why): the installation then logs in without one. Blocks for the
  // store's round trips; one thread at a time.
  std::string Get();

  // 43 characters of base64url that encode 32 bytes exactly.
  static bool IsWellFormed(std::string_view text);
  static std::string Encode(const unsigned char (&bytes)[kBytes]);

 private:
  enum class FileState { kMissing, kSecret, kInStore, kRefused };
  FileState ReadFile(std::string* secret);
  // Creates the file with `content`; false when it exists already or cannot be written.
  bool CreateFile(const std::string& content, bool* exists);
  std::string path() const;

  CredentialStore* const store_;
  const std::string folder_;
};

}  // namespace quorvale

#endif  // SHELL_INSTALLATION_SECRET_H_
