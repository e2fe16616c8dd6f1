// The scripts' Keychain object over an in-memory credential store: its rules for
// a store that works, one that cannot be read, and one that comes back.
#include "shell/keychain_script.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "rtc_base/logging.h"

namespace quorvale {
namespace {

using sciter::value;

// Keeps a pointer to the in-memory store before handing it to the Keychain, so each test can read
// its items and switch its availability under the Keychain's feet.
class Fixture : public ::testing::Test {
 protected:
  Fixture() {
    auto store = std::make_unique<InMemoryCredentialStore>();
    // Taken before the move: once moved, the unique_ptr is empty and get() would give null.
    store_ = store.get();
    keychain_ = std::make_unique<Keychain>(std::move(store));
  }
  // Not owned; it stays valid only while keychain_ holds the store.
  InMemoryCredentialStore* store_;
  std::unique_ptr<Keychain> keychain_;
};

TEST_F(Fixture, WorkingStore) {
  Keychain& k = *keychain_;
  EXPECT_TRUE(k.get(value("access")).is_null());
  // keep stores its value only when nothing is kept yet; afterwards it returns the kept value, so
  // "zzzzzz" below gets "A1b2C3" back and the store is unchanged.
  EXPECT_EQ(k.keep(value("access"), value("A1b2C3")), value("A1b2C3"));
  EXPECT_EQ(k.keep(value("access"), value("zzzzzz")), value("A1b2C3"));
  EXPECT_EQ(store_->items().at("access"), "A1b2C3");
  EXPECT_EQ(k.set(value("device:7"), value("seven")), value(true));
  EXPECT_EQ(k.get(value("device:7")), value("seven"));
  EXPECT_EQ(k.remove(value("device:7")), value(true));
  // A second remove finds nothing and answers false, not an error.
  EXPECT_EQ(k.remove(value("device:7")), value(false));
  EXPECT_TRUE(k.get(value("device:7")).is_null());
}

TEST_F(Fixture, BadArgumentsAreErrors) {
  Keychain& k = *keychain_;
  // Undefined, null, a number, empty, one byte over kMaxNameBytes, and a name with an embedded NUL
  // byte.
  const value bad[] = {value(),
                       value::null(),
                       value(5),
                       value(""),
                       value(std::string(Keychain::kMaxNameBytes + 1, 'n')),
                       value(std::string("a\0b", 3))};
  for (const value& name : bad) {
    EXPECT_TRUE(k.get(name).is_error_string()) << name.to_string();
    EXPECT_TRUE(k.set(name, value("s")).is_error_string()) << name.to_string();
    EXPECT_TRUE(k.remove(name).is_error_string()) << name.to_string();
    EXPECT_TRUE(k.keep(name, value("s")).is_error_string()) << name.to_string();
  }
  EXPECT_TRUE(
      k.set(value("x"), value(std::string(Keychain::kMaxSecretBytes + 1, 's'))).is_error_string());
  // keep with an undefined secret is refused just as a bad name is.
  EXPECT_TRUE(k.keep(value("x"), value()).is_error_string());
  // No refused call may have reached the store.
  EXPECT_TRUE(store_->items().empty());
}

// The installation secret beside the access password is not the scripts' to read or change.
TEST_F(Fixture, TheInstallationSecretIsOutOfReach) {
  Keychain& k = *keychain_;
  store_->Set("installation", "native");
  const value name("installation");
  // The name is refused outright, whatever the store holds under it.
  EXPECT_TRUE(k.get(name).is_error_string());
  EXPECT_TRUE(k.set(name, value("s")).is_error_string());
  EXPECT_TRUE(k.keep(name, value("s")).is_error_string());
  EXPECT_TRUE(k.remove(name).is_error_string());
  EXPECT_EQ(store_->items().at("installation"), "native");
  // No other item was made beside it either.
  EXPECT_EQ(store_->items().size(), 1u);
}

TEST_F(Fixture, UnreadableStoreKeepsThePasswordOfTheRunAndWritesNothing) {
  Keychain& k = *keychain_;
  ASSERT_EQ(k.set(value("access"), value("stored")), value(true));
  store_->set_available(false);
  // The stored password may still be there: no new one replaces it.
  EXPECT_EQ(k.keep(value("access"), value("run001")), value("run001"));
  EXPECT_EQ(k.keep(value("access"), value("run002")), value("run001"));
  EXPECT_EQ(k.get(value("access")), value("run001"));
  // set answers false when it cannot write, and the item is not remembered for the run.
  EXPECT_EQ(k.set(value("device:1"), value("pw")), value(false));
  EXPECT_TRUE(k.get(value("device:1")).is_null());
  store_->set_available(true);
  EXPECT_EQ(store_->items().at("access"), "stored");
  EXPECT_EQ(store_->items().count("device:1"), 0u);
  // Back again: the password shown all run stays for the rest of it.
  EXPECT_EQ(k.keep(value("access"), value("run003")), value("run001"));
  EXPECT_EQ(store_->items().at("access"), "stored");
}

TEST_F(Fixture, StoreThatComesBackTakesThePasswordOfTheRun) {
  Keychain& k = *keychain_;
  store_->set_available(false);
  EXPECT_EQ(k.keep(value("access"), value("first1")), value("first1"));
  store_->set_available(true);
  // The password given while the store was down is written to it on the first keep that finds it
  // answering.
  EXPECT_EQ(k.keep(value("access"), value("other2")), value("first1"));
  EXPECT_EQ(store_->items().at("access"), "first1");
}

TEST_F(Fixture, SetOfTheAccessPasswordWithoutStoreLastsTheRun) {
  Keychain& k = *keychain_;
  store_->set_available(false);
  // set answers false, yet the value serves get and keep for the run, and remove clears it.
  EXPECT_EQ(k.set(value("access"), value("given1")), value(false));
  EXPECT_EQ(k.get(value("access")), value("given1"));
  EXPECT_EQ(k.keep(value("access"), value("zzzzzz")), value("given1"));
  EXPECT_EQ(k.remove(value("access")), value(true));
  EXPECT_TRUE(k.get(value("access")).is_null());
}

TEST(KeychainNoBus, NoSessionBusIsUnavailableWithoutStartingOne) {
  // These changes stay in the process environment for every later test in this binary.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", "/nonexistent-quorvale", 1);
  auto store = CredentialStore::Create();
  CredentialStore::Lookup r = store->Get("access");
  EXPECT_EQ(r.status, CredentialStore::Status::kUnavailable);
  EXPECT_EQ(r.error, "no D-Bus session bus");
}

}  // namespace
}  // namespace quorvale
