// The user's credential store: secrets by item name, kept out of every file the
// program writes. Backed by the Secret Service (libsecret over D-Bus) here.
#ifndef PLATFORM_CREDENTIAL_STORE_H_
#define PLATFORM_CREDENTIAL_STORE_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace quorvale {

class CredentialStore {
 public:
  enum class Status {
    kOk,
    kNotFound,
    // No Secret Service, no unlocked default collection, or a failed call. The
    // store never asks the user to unlock anything.
    kUnavailable,
  };
  struct Lookup {
    Status status = Status::kUnavailable;
    std::string secret;  // set with kOk
    std::string error;   // set with kUnavailable
  };
  struct Outcome {
    Status status = Status::kUnavailable;
    std::string error;
  };

  // The Secret Service of the session bus. Every call blocks the calling thread
  // for one D-Bus round trip or a few (milliseconds); use it from one thread.
  static std::unique_ptr<CredentialStore> Create();
  virtual ~CredentialStore() = default;

  virtual Lookup Get(std::string_view name) = 0;
  // Replaces an item of the same name.
  virtual Outcome Set(std::string_view name, std::string_view secret) = 0;
  // kOk when an item was removed, kNotFound when there was none.
  virtual Outcome Remove(std::string_view name) = 0;
};

// A store in memory, for tests; `available(false)` makes it act as a missing
// Secret Service.
class InMemoryCredentialStore : public CredentialStore {
 public:
  Lookup Get(std::string_view name) override;
  Outcome Set(std::string_view name, std::string_view secret) override;
  Outcome Remove(std::string_view name) override;

  void set_available(bool available) { available_ = available; }
  const std::map<std::string, std::string, std::less<>>& items() const { return items_; }

 private:
  bool available_ = true;
  std::map<std::string, std::string, std::less<>> items_;
};

}  // namespace quorvale

#endif  // PLATFORM_CREDENTIAL_STORE_H_
