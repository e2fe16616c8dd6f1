/*
 * Stores secrets through libsecret's blocking password calls, with a map-backed store for tests
 * beside it. Each Secret Service operation first runs UnlockedDefault, which needs a configured
 * session bus, caches the SecretService on first success, and then requires the default collection
 * to exist and be unlocked. Only after that do Get, Set and Remove build the one-attribute table
 * for the item name and make their single call. GError, GObject and GHashTable results are held in
 * unique_ptrs with GLib deleters, so every early return releases them. A call that fails, or that
 * reports a GError, maps to kUnavailable with the error's message.
 */
#include "platform/credential_store.h"

#include <libsecret/secret.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

namespace quorvale {
namespace {

constexpr char kItemAttribute[] = "item";
constexpr char kLabelPrefix[] = "quorvale: ";

// The schema has a single string attribute, "item", holding the name; Get, Set and Remove with
// equal names therefore address the same stored item. The null entry ends the attribute list.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "org.quorvale.Password",
      SECRET_SCHEMA_NONE,
      {{kItemAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// Deleters that call the matching GLib release, so the unique_ptrs below free errors, objects and
// tables on every return path.
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
struct HashUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;

// secret_attributes_build takes name/value pairs ending in nullptr; the returned table is owned by
// the HashPtr.
HashPtr Attributes(const std::string& name) {
  return HashPtr(secret_attributes_build(Schema(), kItemAttribute, name.c_str(), nullptr));
}

// Without a configured session bus GDBus would autolaunch one (and with it a
// keyring daemon that sees the display): not for a lookup.
bool SessionBusConfigured() {
  // A non-empty explicit bus address is enough, and no socket is checked.
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address)
    return true;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime)
    return false;
  // Otherwise the per-user socket "bus" under XDG_RUNTIME_DIR must exist and be a socket; an unset
  // or empty XDG_RUNTIME_DIR means no bus.
  struct stat st;
  return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class SecretServiceStore : public CredentialStore {
 public:
  Lookup Get(std::string_view name) override {
    std::string error;
    if (!UnlockedDefault(&error))
      return {Status::kUnavailable, {}, error};
    GError* raw = nullptr;
    std::string key(name);
    HashPtr attrs = Attributes(key);
    // With no matching item, the lookup returns null and no error, which becomes kNotFound below.
    gchar* secret = secret_password_lookupv_sync(Schema(), attrs.get(), nullptr, &raw);
    ErrorPtr err(raw);
    if (err)
      return {Status::kUnavailable, {}, err->message};
    if (!secret)
      return {Status::kNotFound, {}, {}};
    // The secret is copied into the std::string before secret_password_free releases libsecret's
    // buffer.
    Lookup found{Status::kOk, secret, {}};
    secret_password_free(secret);
    return found;
  }

  Outcome Set(std::string_view name, std::string_view secret) override {
    std::string error;
    if (!UnlockedDefault(&error))
      return {Status::kUnavailable, error};
    std::string key(name);
    std::string text(secret);
    // The label is the text keyring tools display: the prefix followed by the item name.
    std::string label = kLabelPrefix + key;
    HashPtr attrs = Attributes(key);
    GError* raw = nullptr;
    gboolean ok = secret_password_storev_sync(Schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                              label.c_str(), text.c_str(), nullptr, &raw);
    ErrorPtr err(raw);
    if (!ok)
      return {Status::kUnavailable, err ? err->message : "store failed"};
    return {Status::kOk, {}};
  }

  Outcome Remove(std::string_view name) override {
    std::string error;
    if (!UnlockedDefault(&error))
      return {Status::kUnavailable, error};
    std::string key(name);
    HashPtr attrs = Attributes(key);
    GError* raw = nullptr;
    // FALSE with no GError means that nothing matched, so Remove reports kNotFound.
    gboolean removed = secret_password_clearv_sync(Schema(), attrs.get(), nullptr, &raw);
    ErrorPtr err(raw);
    if (err)
      return {Status::kUnavailable, err->message};
    return {removed ? Status::kOk : Status::kNotFound, {}};
  }

 private:
  // A locked collection answers lookups as if empty and opens an unlock prompt
  // on a store that never returns without a user: both are refused here.
  bool UnlockedDefault(std::string* error) {
    if (!SessionBusConfigured()) {
      *error = "no D-Bus session bus";
      return false;
    }
    // The service is fetched once and kept. SECRET_SERVICE_NONE asks for no session and no loaded
    // collections.
    if (!service_) {
      GError* raw = nullptr;
      SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
      ErrorPtr err(raw);
      if (!service) {
        *error = err ? err->message : "no Secret Service";
        return false;
      }
      service_.reset(service);
    }
    GError* raw = nullptr;
    // The default collection is looked up on every call, because it can be locked or unlocked
    // between calls.
    SecretCollection* collection = secret_collection_for_alias_sync(
        service_.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
    ErrorPtr err(raw);
    // held owns the collection reference, so each return below drops it.
    ObjectPtr<SecretCollection> held(collection);
    if (!collection) {
      *error = err ? err->message : "no default keyring";
      // The service may have gone; look it up again next time.
      if (err)
        service_.reset();
      return false;
    }
    // A locked collection is refused, never unlocked.
    if (secret_collection_get_locked(collection)) {
      *error = "the default keyring is locked";
      return false;
    }
    return true;
  }

  // Null until the first successful lookup, and reset after a collection lookup that ends in an
  // error.
  ObjectPtr<SecretService> service_;
};

}  // namespace

// Creation never touches D-Bus; an absent service first shows as kUnavailable on a call.
std::unique_ptr<CredentialStore> CredentialStore::Create() {
  return std::make_unique<SecretServiceStore>();
}

CredentialStore::Lookup InMemoryCredentialStore::Get(std::string_view name) {
  // While available_ is false, every call returns kUnavailable and the map is left untouched.
  if (!available_)
    return {Status::kUnavailable, {}, "unavailable"};
  // The std::less<> comparator lets find take the string_view without building a std::string.
  auto it = items_.find(name);
  if (it == items_.end())
    return {Status::kNotFound, {}, {}};
  return {Status::kOk, it->second, {}};
}

CredentialStore::Outcome InMemoryCredentialStore::Set(std::string_view name,
                                                      std::string_view secret) {
  if (!available_)
    return {Status::kUnavailable, "unavailable"};
  // An existing name is overwritten, as Set promises.
  items_.insert_or_assign(std::string(name), std::string(secret));
  return {Status::kOk, {}};
}

CredentialStore::Outcome InMemoryCredentialStore::Remove(std::string_view name) {
  if (!available_)
    return {Status::kUnavailable, "unavailable"};
  // A name that was never stored gives kNotFound and leaves the map unchanged.
  auto it = items_.find(name);
  if (it == items_.end())
    return {Status::kNotFound, {}};
  items_.erase(it);
  return {Status::kOk, {}};
}

}  // namespace quorvale
