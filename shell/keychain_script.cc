/*
 * Exposes a credential store to scripts as the object "Keychain" with get, set, remove and keep.
 * Each method checks the item name, and any secret, before it touches the store, and refuses the
 * installation item outright. run_ holds secrets for this run while the store cannot be used: set
 * keeps only the access item there, while keep keeps whatever candidate it was given. get and keep
 * prefer a run value over the store. NoteUnavailable logs a store failure once per object through
 * told_.
 */
#include "shell/keychain_script.h"

#include <utility>

#include "rtc_base/logging.h"

namespace quorvale {
namespace {

using Status = CredentialStore::Status;

// Names and secrets are texts of bounded size; anything else is refused.
bool ReadText(const sciter::value& v, size_t max, std::string* out) {
  // A value that is not a string is refused. An empty text, one over `max` bytes or one with an
  // embedded NUL byte is refused too: a 4097-byte secret fails against kMaxSecretBytes of 4096.
  if (!v.is_string())
    return false;
  const std::string& s = v.get_chars();
  if (s.empty() || s.size() > max || s.find('\0') != std::string::npos)
    return false;
  *out = s;
  return true;
}

}  // namespace

Keychain::Keychain(std::unique_ptr<CredentialStore> store) : store_(std::move(store)) {}

const sciter::om::passport_t* Keychain::asset_get_passport() const {
  // Built on the first call and never freed, so the same pointer serves every later call and every
  // Keychain.
  static const sciter::om::passport_t* passport =
      new sciter::om::passport_t(sciter::om::passport_builder<Keychain>("Keychain")
                                     .method("get", &Keychain::get)
                                     .method("set", &Keychain::set)
                                     .method("remove", &Keychain::remove)
                                     .method("keep", &Keychain::keep)
                                     .build());
  return passport;
}

void Keychain::NoteUnavailable(const std::string& error) {
  // told_ limits the error line to one per Keychain, even when every call fails.
  if (told_)
    return;
  told_ = true;
  RTC_LOG(LS_ERROR) << "Keychain, credential store unavailable, err=" << error
                    << ", the access password is kept for this run only and device passwords"
                       " are not remembered";
}

sciter::value Keychain::InstallationItemRefused() {
  RTC_LOG(LS_WARNING) << "Keychain, the installation secret is not the scripts', refused";
  return sciter::value::make_error("Keychain: the installation secret is not the scripts'");
}

sciter::value Keychain::RunValue(const std::string& name) const {
  auto it = run_.find(name);
  // Null when the run holds nothing under the name, the same answer as an item that is not stored.
  return it == run_.end() ? sciter::value::null() : sciter::value(it->second);
}

sciter::value Keychain::get(sciter::value name_value) {
  std::string name;
  if (!ReadText(name_value, kMaxNameBytes, &name))
    return sciter::value::make_error("Keychain: bad item name");
  if (name == kInstallationItem)
    return InstallationItemRefused();
  // A secret this run already uses wins over the store for the rest of the run.
  if (run_.count(name))
    return RunValue(name);
  // Reached only when run_ has no entry, so the store's answer decides.
  CredentialStore::Lookup r = store_->Get(name);
  switch (r.status) {
    case Status::kOk:
      return sciter::value(std::move(r.secret));
    case Status::kNotFound:
      return sciter::value::null();
    case Status::kUnavailable:
      // Logs the failure once and answers from the run map.
      NoteUnavailable(r.error);
      return RunValue(name);
  }
  return sciter::value::null();
}

sciter::value Keychain::set(sciter::value name_value, sciter::value secret_value) {
  std::string name, secret;
  if (!ReadText(name_value, kMaxNameBytes, &name))
    return sciter::value::make_error("Keychain: bad item name");
  if (name == kInstallationItem)
    return InstallationItemRefused();
  if (!ReadText(secret_value, kMaxSecretBytes, &secret))
    return sciter::value::make_error("Keychain: bad secret");
  CredentialStore::Outcome r = store_->Set(name, secret);
  if (r.status == Status::kOk) {
    // The run copy is dropped on success, so later get calls read the store and not a stale run
    // value.
    run_.erase(name);
    return sciter::value(true);
  }
  // Any status other than kOk counts as unavailable here.
  NoteUnavailable(r.error);
  // Only the access item survives a failed write for the run; any other item is lost, and false
  // tells the script so.
  if (name == kAccessItem)
    run_[name] = secret;
  return sciter::value(false);
}

sciter::value Keychain::remove(sciter::value name_value) {
  std::string name;
  if (!ReadText(name_value, kMaxNameBytes, &name))
    return sciter::value::make_error("Keychain: bad item name");
  if (name == kInstallationItem)
    return InstallationItemRefused();
  // Erased before the store is asked, so a run-only secret goes even when the store cannot be
  // reached. With an unavailable store and a run value for "access", the result is still true; a
  // store answering kNotFound with no run value gives false.
  bool had_run_value = run_.erase(name) > 0;
  CredentialStore::Outcome r = store_->Remove(name);
  if (r.status == Status::kUnavailable)
    NoteUnavailable(r.error);
  return sciter::value(r.status == Status::kOk || had_run_value);
}

sciter::value Keychain::keep(sciter::value name_value, sciter::value candidate_value) {
  std::string name, candidate;
  if (!ReadText(name_value, kMaxNameBytes, &name))
    return sciter::value::make_error("Keychain: bad item name");
  if (name == kInstallationItem)
    return InstallationItemRefused();
  if (!ReadText(candidate_value, kMaxSecretBytes, &candidate))
    return sciter::value::make_error("Keychain: bad secret");
  // Looked up before run_ is checked, so that a store that answers again can take over the secret
  // kept for the run.
  CredentialStore::Lookup found = store_->Get(name);
  if (auto it = run_.find(name); it != run_.end()) {
    // The password shown so far stays; a store that came back takes it.
    if (found.status == Status::kNotFound && store_->Set(name, it->second).status == Status::kOk) {
      std::string secret = std::move(it->second);
      run_.erase(it);
      return sciter::value(std::move(secret));
    }
    return sciter::value(it->second);
  }
  // With no run value, a stored secret wins over the candidate.
  if (found.status == Status::kOk)
    return sciter::value(std::move(found.secret));
  if (found.status == Status::kNotFound) {
    // Nothing is stored yet, so the candidate is written. On success the candidate is returned.
    CredentialStore::Outcome stored = store_->Set(name, candidate);
    if (stored.status == Status::kOk) {
      run_.erase(name);
      return sciter::value(candidate);
    }
    NoteUnavailable(stored.error);
  } else {
    // A store that cannot be read may hold the password: a new one must not
    // replace it.
    NoteUnavailable(found.error);
  }
  // The candidate becomes this run's secret. Later keep calls return it, and write it once the
  // store answers kNotFound.
  auto [it, inserted] = run_.try_emplace(name, candidate);
  if (inserted) {
    RTC_LOG(LS_ERROR) << "Keychain::keep, the credential store cannot be read, this run uses"
                         " a password of its own, item="
                      << name;
  }
  return sciter::value(it->second);
}

}  // namespace quorvale
