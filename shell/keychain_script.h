// The scripts' credential store: the global object "Keychain". The settings
// store keeps the access password ("access") and one item per device there.
// When the credential store cannot be read or written, nothing secret goes to
// disk: the access password is kept for this run only and device passwords
// are not remembered; the log says so once. Main thread only.
#ifndef SHELL_KEYCHAIN_SCRIPT_H_
#define SHELL_KEYCHAIN_SCRIPT_H_

#include <map>
#include <memory>
#include <string>

#include "platform/credential_store.h"
#include "platform/engine/sciter_om.h"
#include "platform/engine/sciter_value.h"

namespace quorvale {

class Keychain : public sciter::om::asset<Keychain> {
 public:
  // The one item that outlives an unavailable store for the run.
  static constexpr char kAccessItem[] = "access";
  // The installation secret beside it (shell/installation_secret.h) is native code's alone: a
  // script could leak it or replace it and lose the installation its id.
  static constexpr char kInstallationItem[] = "installation";
  static constexpr size_t kMaxNameBytes = 1024;
  static constexpr size_t kMaxSecretBytes = 4096;

  explicit Keychain(std::unique_ptr<CredentialStore> store);

  const sciter::om::passport_t* asset_get_passport() const override;

  // The secret, or null when none is stored.
  sciter::value get(sciter::value name);
  // True when the credential store holds it now.
  sciter::value set(sciter::value name, sciter::value secret);
  // True when an item was removed.
  sciter::value remove(sciter::value name);
  // The stored secret; when there is none, `candidate` is stored and returned.
  // When the store cannot be read, nothing is written: the secret kept for this
  // run is returned (the candidate the first time).
  sciter::value keep(sciter::value name, sciter::value candidate);

 private:
  void NoteUnavailable(const std::string& error);
  sciter::value RunValue(const std::string& name) const;
  static sciter::value InstallationItemRefused();

  std::unique_ptr<CredentialStore> store_;
  std::map<std::string, std::string> run_;
  bool told_ = false;
};

}  // namespace quorvale

#endif  // SHELL_KEYCHAIN_SCRIPT_H_
