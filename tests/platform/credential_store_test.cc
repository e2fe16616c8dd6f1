// The credential store against a real gnome-keyring-daemon in a private D-Bus
// session (tests/support/keyring_session.sh "keyring"), and against a session
// bus without any Secret Service ("bus").
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/credential_store.h"
#include "rtc_base/logging.h"
#include "shell/keychain_script.h"

namespace quorvale {
namespace {

using Status = CredentialStore::Status;
using sciter::value;

class LineCounter : public rtc::LogSink {
 public:
  explicit LineCounter(std::string text) : text_(std::move(text)) {
    rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO);
  }
  ~LineCounter() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& m) override {
    if (m.find(text_) != std::string::npos)
      ++count;
  }
  int count = 0;

 private:
  std::string text_;
};

// The daemon publishes its login keyring a little after its bus name (seconds later on a
// loaded machine, where it first derives the new keyring's key); 30 s is a failure bound.
std::unique_ptr<CredentialStore> ReadyStore() {
  auto store = CredentialStore::Create();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (store->Get("probe").status == Status::kUnavailable &&
         std::chrono::steady_clock::now() < deadline)
    g_usleep(50 * 1000);
  return store;
}

TEST(SecretServiceStore, StoresReplacesAndRemovesItemsByName) {
  auto store = ReadyStore();
  ASSERT_EQ(store->Get("probe").status, Status::kNotFound) << store->Get("probe").error;

  const std::vector<std::pair<std::string, std::string>> items = {
      {"access", "Ab3dE9"},
      {"device:123456789", "密码pw"},
      {"device:1' OR '1'='1", "x\"y'z"},
      {"device:<b>x</b>", std::string(4096, 's')},
  };
  for (const auto& [name, secret] : items)
    ASSERT_EQ(store->Set(name, secret).status, Status::kOk) << name;
  for (const auto& [name, secret] : items) {
    CredentialStore::Lookup r = store->Get(name);
    EXPECT_EQ(r.status, Status::kOk) << name;
    EXPECT_EQ(r.secret, secret) << name;
  }
  // Same name: replaced, not added.
  ASSERT_EQ(store->Set("access", "second").status, Status::kOk);
  EXPECT_EQ(store->Get("access").secret, "second");

  // A new store object (as after a restart) finds the same items.
  auto again = CredentialStore::Create();
  EXPECT_EQ(again->Get("device:123456789").secret, "密码pw");

  EXPECT_EQ(store->Remove("device:1' OR '1'='1").status, Status::kOk);
  EXPECT_EQ(store->Remove("device:1' OR '1'='1").status, Status::kNotFound);
  EXPECT_EQ(store->Get("device:1' OR '1'='1").status, Status::kNotFound);
  EXPECT_EQ(store->Get("device:123456789").status, Status::kOk);
  EXPECT_EQ(store->Get("device:1").status, Status::kNotFound);
}

TEST(SecretServiceStore, KeychainKeepsOneAccessPasswordAcrossObjects) {
  ReadyStore();
  {
    Keychain k(CredentialStore::Create());
    EXPECT_TRUE(k.remove(value("access")).is_bool());
    EXPECT_EQ(k.keep(value("access"), value("first1")), value("first1"));
    EXPECT_EQ(k.keep(value("access"), value("other2")), value("first1"));
  }
  Keychain restarted(CredentialStore::Create());
  EXPECT_EQ(restarted.keep(value("access"), value("third3")), value("first1"));
  EXPECT_EQ(restarted.get(value("access")), value("first1"));
  EXPECT_EQ(restarted.set(value("device:9"), value("nine")), value(true));
  EXPECT_EQ(restarted.get(value("device:9")), value("nine"));
  EXPECT_EQ(restarted.remove(value("device:9")), value(true));
  EXPECT_TRUE(restarted.get(value("device:9")).is_null());
}

// Last in this binary: nothing here unlocks the keyring again (that would need a prompt).
TEST(SecretServiceStore, ZLockedKeyringIsUnavailableAndNeverPrompts) {
  auto store = ReadyStore();
  ASSERT_EQ(store->Set("access", "before").status, Status::kOk);
  GError* error = nullptr;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* login = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(login, nullptr);
  GList* objects = g_list_append(nullptr, login);
  ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
  g_list_free(objects);
  g_object_unref(login);
  g_object_unref(service);

  CredentialStore::Lookup r = store->Get("access");
  EXPECT_EQ(r.status, Status::kUnavailable);
  EXPECT_NE(r.error.find("locked"), std::string::npos) << r.error;
  EXPECT_EQ(store->Set("access", "new").status, Status::kUnavailable);
  EXPECT_EQ(store->Remove("access").status, Status::kUnavailable);

  // The script object: no new password is stored over the unreadable one; the run
  // keeps one of its own, and the log says so once.
  LineCounter unavailable("credential store unavailable");
  Keychain k(CredentialStore::Create());
  EXPECT_EQ(k.keep(value("access"), value("run111")), value("run111"));
  EXPECT_EQ(k.keep(value("access"), value("run222")), value("run111"));
  EXPECT_EQ(k.get(value("access")), value("run111"));
  EXPECT_EQ(k.set(value("device:1"), value("pw")), value(false));
  EXPECT_TRUE(k.get(value("device:1")).is_null());
  EXPECT_EQ(unavailable.count, 1);
}

TEST(NoSecretService, EveryCallIsUnavailableAndTheRunKeepsItsPassword) {
  auto store = CredentialStore::Create();
  auto start = std::chrono::steady_clock::now();
  CredentialStore::Lookup r = store->Get("access");
  EXPECT_EQ(r.status, Status::kUnavailable);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(store->Set("access", "x").status, Status::kUnavailable);
  EXPECT_EQ(store->Remove("access").status, Status::kUnavailable);
  // Reported, not waited for (a hang would end the test by its timeout).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  LineCounter unavailable("credential store unavailable");
  Keychain k(CredentialStore::Create());
  EXPECT_EQ(k.keep(value("access"), value("aaaaaa")), value("aaaaaa"));
  EXPECT_EQ(k.keep(value("access"), value("bbbbbb")), value("aaaaaa"));
  EXPECT_EQ(k.set(value("device:5"), value("pw")), value(false));
  EXPECT_TRUE(k.get(value("device:5")).is_null());
  EXPECT_EQ(unavailable.count, 1);
}

}  // namespace
}  // namespace quorvale
