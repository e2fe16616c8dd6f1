// The installation secret over an in-memory credential store and a temporary data folder:
// one secret per installation, kept in a file only the user reads, an earlier version's
// secret moved there from the store, a corrupt file set aside, a file that is not safe
// refused, and the secret never in the log.
#include "shell/installation_secret.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "rtc_base/logging.h"
#include "tests/shell/scoped_temp_dir.h"

namespace quorvale {
namespace {

namespace fs = std::filesystem;

// Every log line while it lives.
class LogRecord : public rtc::LogSink {
 public:
  LogRecord() { rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE); }
  ~LogRecord() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += message;
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

std::string Read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const fs::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

mode_t Mode(const fs::path& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A well-formed secret that no run made.
const std::string kPlanted(InstallationSecret::kTextLength - 1, 'Q');
const std::string kPlantedSecret = kPlanted + "A";

class InstallationSecretTest : public ::testing::Test {
 protected:
  std::string Run(CredentialStore* store) {
    return InstallationSecret(store, folder_.path().string()).Get();
  }
  fs::path file() const { return folder_.path() / InstallationSecret::kFileName; }

  ScopedTempDir folder_{"installation-secret"};
  InMemoryCredentialStore store_;
  LogRecord log_;
};

TEST_F(InstallationSecretTest, MadeOnceAndKeptInItsFileEvenWhereAStoreAnswers) {
  const std::string secret = Run(&store_);
  ASSERT_TRUE(InstallationSecret::IsWellFormed(secret)) << secret;
  EXPECT_EQ(Read(file()), secret + "\n");
  EXPECT_EQ(Mode(file()), 0600u);
  EXPECT_TRUE(store_.items().empty()) << "a locked keyring at a later start must not matter";
  store_.set_available(false);
  EXPECT_EQ(Run(&store_), secret) << "a later run with a locked keyring";
  EXPECT_EQ(InstallationSecret(&store_, "").Get(), "") << "no folder, no secret";
  EXPECT_EQ(log_.text().find(secret), std::string::npos) << log_.text();
  // Nothing but the file: the temporary one went.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 1);
}

TEST_F(InstallationSecretTest, WithoutACredentialStoreAFileOfMode0600KeepsIt) {
  const mode_t old_umask = umask(0);  // the mode must not depend on the caller's umask
  store_.set_available(false);
  for (CredentialStore* store :
       {static_cast<CredentialStore*>(&store_), static_cast<CredentialStore*>(nullptr)}) {
    SCOPED_TRACE(store ? "store unavailable" : "no store");
    fs::remove(file());
    const std::string secret = Run(store);
    ASSERT_TRUE(InstallationSecret::IsWellFormed(secret)) << secret;
    EXPECT_EQ(Read(file()), secret + "\n");
    EXPECT_EQ(Mode(file()), 0600u);
    EXPECT_EQ(Run(store), secret) << "a later run";
    EXPECT_EQ(log_.text().find(secret), std::string::npos) << log_.text();
  }
  umask(old_umask);
  // The store answers again: the file's secret stays the one, and no second is made.
  const std::string kept = Read(file()).substr(0, InstallationSecret::kTextLength);
  store_.set_available(true);
  EXPECT_EQ(Run(&store_), kept);
  EXPECT_TRUE(store_.items().empty());
}

// An earlier version kept the secret in the store, with the mark in the file (or without it,
// when the mark could not be written): it moves into the file at the first start whose
// store answers, and from then on a locked store does not matter.
TEST_F(InstallationSecretTest, ASecretInTheStoreMovesToItsFileOnceTheStoreAnswers) {
  for (bool marked : {true, false}) {
    SCOPED_TRACE(marked ? "with the mark" : "without the mark");
    fs::remove(file());
    store_.set_available(true);
    store_.Set("installation", kPlantedSecret);
    if (marked) {
      Write(file(), "keyring\n", 0600);
      store_.set_available(false);
      EXPECT_EQ(Run(&store_), "") << "another secret would lose the id's binding";
      EXPECT_NE(log_.text().find("the secret is in the credential store, which does not answer"),
                std::string::npos)
          << log_.text();
      EXPECT_EQ(Read(file()), "keyring\n");
    }
    store_.set_available(true);
    EXPECT_EQ(Run(&store_), kPlantedSecret);
    EXPECT_EQ(Read(file()), kPlantedSecret + "\n");
    EXPECT_EQ(Mode(file()), 0600u);
    EXPECT_TRUE(store_.items().empty()) << "the store's item stays after the move";
    store_.set_available(false);
    EXPECT_EQ(Run(&store_), kPlantedSecret) << "the keyring locked at a later start";
  }
  EXPECT_NE(log_.text().find("moved from the credential store to its file"), std::string::npos);
  // An emptied keyring behind the mark: its secret is gone, a new one goes to the file.
  Write(file(), "keyring\n", 0600);
  store_.set_available(true);
  const std::string fresh = Run(&store_);
  EXPECT_TRUE(InstallationSecret::IsWellFormed(fresh));
  EXPECT_NE(fresh, kPlantedSecret);
  EXPECT_EQ(Read(file()), fresh + "\n");
  EXPECT_EQ(log_.text().find(kPlantedSecret), std::string::npos);
}

// What a crash or a full disk left under an earlier version's in-place write, or any other
// damage: never readable again. The file is set aside (not lost, not overwritten) and a new
// secret serves, so the id is not refused for good; a damaged mark waits for the store.
TEST_F(InstallationSecretTest, ACorruptFileIsSetAsideAndANewSecretServes) {
  struct Case {
    const char* name;
    std::string content;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"empty", "", "(empty)"},
      {"truncated", kPlantedSecret.substr(0, 20), "(short)"},
      {"truncated to its newline", kPlantedSecret.substr(0, 42) + "\n", "(short)"},
      {"malformed", kPlanted + "=\n", "(malformed)"},
      {"not canonical", kPlanted + "B\n", "(malformed)"},
      {"two lines", kPlantedSecret + "\n" + kPlantedSecret + "\n", "(too large)"},
      {"too large", std::string(100, 'A'), "(too large)"},
      {"zero bytes", std::string(43, '\0'), "(malformed)"},
  };
  const fs::path aside = file().string() + InstallationSecret::kSetAsideSuffix;
  for (const Case& c : cases) {
    for (bool store_answers : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (store_answers ? ", store answers" : ", no store"));
      fs::remove(aside);
      Write(file(), c.content, 0600);
      store_.set_available(store_answers);
      const std::string before = log_.text();
      const std::string secret = Run(&store_);
      ASSERT_TRUE(InstallationSecret::IsWellFormed(secret)) << secret;
      EXPECT_NE(secret, kPlantedSecret);
      EXPECT_EQ(Read(file()), secret + "\n");
      EXPECT_EQ(Mode(file()), 0600u);
      EXPECT_EQ(Read(aside), c.content) << "the damaged file is kept as it was";
      const std::string lines = log_.text().substr(before.size());
      EXPECT_NE(lines.find(std::string("file corrupt ") + c.reason + ", set aside as "),
                std::string::npos)
          << lines;
      EXPECT_EQ(Run(&store_), secret) << "a later run";
    }
  }
  // A damaged mark may point to a secret in a store that is locked now: nothing is made.
  fs::remove(aside);
  store_.Set("installation", kPlantedSecret);
  Write(file(), "keyr", 0600);
  store_.set_available(false);
  EXPECT_EQ(Run(&store_), "");
  EXPECT_EQ(Read(file()), "keyr");
  EXPECT_FALSE(fs::exists(aside));
  store_.set_available(true);
  EXPECT_EQ(Run(&store_), kPlantedSecret) << "the store's secret, moved to the file";
  EXPECT_EQ(Read(file()), kPlantedSecret + "\n");
  EXPECT_EQ(log_.text().find(kPlantedSecret), std::string::npos);
}

TEST_F(InstallationSecretTest, AFileThatIsNotSafeIsRefusedAndLeftAlone) {
  const fs::path elsewhere = folder_.path() / "elsewhere";
  Write(elsewhere, kPlantedSecret + "\n", 0600);
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"a link", [&] { fs::create_symlink(elsewhere, file()); }, "(a symbolic link)"},
      {"readable by others", [&] { Write(file(), kPlantedSecret + "\n", 0644); },
       "(open to others, mode 0644)"},
      {"writable by the group", [&] { Write(file(), kPlantedSecret + "\n", 0620); },
       "(open to others, mode 0620)"},
      {"a folder", [&] { fs::create_directory(file()); }, "(not a regular file)"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(file().c_str(), 0600), 0); }, "(not a regular file)"},
      {"not the user's own",
       [&] {
         Write(file(), kPlantedSecret + "\n", 0600);
         ASSERT_EQ(chown(file().c_str(), 65534, 65534), 0);
       },
       "(not the user's own)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "not the user's own" && geteuid() != 0) {
      ADD_FAILURE() << "needs root to give the file away; case not run";
      continue;
    }
    fs::remove_all(file());
    c.plant();
    for (bool store_answers : {false, true}) {
      store_.set_available(store_answers);
      const std::string before = log_.text();
      EXPECT_EQ(Run(&store_), "") << "store answers: " << store_answers;
      const std::string lines = log_.text().substr(before.size());
      EXPECT_NE(lines.find(std::string("file refused ") + c.reason), std::string::npos) << lines;
      EXPECT_NE(lines.find("logging in without a secret"), std::string::npos) << lines;
      EXPECT_TRUE(store_.items().empty()) << "a second secret beside the file";
    }
    EXPECT_TRUE(fs::is_symlink(file()) || fs::exists(file())) << "the planted file was removed";
  }
  EXPECT_EQ(Read(elsewhere), kPlantedSecret + "\n");
  EXPECT_EQ(log_.text().find(kPlantedSecret), std::string::npos);
}

TEST_F(InstallationSecretTest, AMalformedItemInTheStoreIsNotUsed) {
  store_.Set("installation", "short");
  Write(file(), "keyring\n", 0600);
  EXPECT_EQ(Run(&store_), "");
  EXPECT_NE(log_.text().find("the credential store's item is malformed"), std::string::npos);
  EXPECT_EQ(store_.items().at("installation"), "short");
  EXPECT_EQ(InstallationSecret(&store_, "").Get(), "");
}

// Locks the session's default keyring as an automatic login or a screen lock leaves it.
bool LockDefaultKeyring() {
  return system(
             "gdbus call --session --dest org.freedesktop.secrets --object-path "
             "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
             "\"['/org/freedesktop/secrets/aliases/default']\" >/dev/null") == 0;
}

// With the real Secret Service in a private session (keyring_session.sh keyring), or a bus
// without one (keyring_session.sh bus); QUORVALE_SECRET_SESSION names which. Skipped
// elsewhere: the test never touches the user's own keyring. An earlier version's secret in
// the keyring moves to the file, and once the keyring is locked the file still serves it.
TEST(InstallationSecretSession, KeptInItsFileAndServedWithTheKeyringLocked) {
  const char* session = getenv("QUORVALE_SECRET_SESSION");
  if (!session)
    GTEST_SKIP() << "runs in a private session only";
  const bool keyring = std::string(session) == "keyring";
  ScopedTempDir folder("installation-secret-session");
  const fs::path file = folder.path() / InstallationSecret::kFileName;
  if (keyring) {
    // As an earlier version left it.
    const std::unique_ptr<CredentialStore> store = CredentialStore::Create();
    ASSERT_EQ(store->Set(InstallationSecret::kItem, kPlantedSecret).status,
              CredentialStore::Status::kOk);
    Write(file, "keyring\n", 0600);
  }
  std::string first;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    if (keyring && run == 2) {
      ASSERT_TRUE(LockDefaultKeyring());
    }
    const std::unique_ptr<CredentialStore> store = CredentialStore::Create();
    const std::string secret = InstallationSecret(store.get(), folder.path().string()).Get();
    ASSERT_TRUE(InstallationSecret::IsWellFormed(secret)) << secret;
    if (run == 0)
      first = secret;
    EXPECT_EQ(secret, first);
    if (keyring) {
      EXPECT_EQ(secret, kPlantedSecret) << "the keyring's secret, moved";
    }
    EXPECT_EQ(Read(file), secret + "\n");
    EXPECT_EQ(Mode(file), 0600u);
    const CredentialStore::Lookup item = store->Get(InstallationSecret::kItem);
    if (keyring && run < 2) {
      EXPECT_EQ(item.status, CredentialStore::Status::kNotFound) << item.error;
    } else {
      EXPECT_EQ(item.status, CredentialStore::Status::kUnavailable);
    }
  }
}

TEST(InstallationSecretText, Base64UrlOf32BytesWithoutPadding) {
  unsigned char zeros[InstallationSecret::kBytes] = {};
  unsigned char ones[InstallationSecret::kBytes];
  memset(ones, 0xff, sizeof(ones));
  unsigned char counting[InstallationSecret::kBytes];
  for (size_t i = 0; i < sizeof(counting); ++i)
    counting[i] = static_cast<unsigned char>(i * 37 + 11);
  EXPECT_EQ(InstallationSecret::Encode(zeros), std::string(43, 'A'));
  EXPECT_EQ(InstallationSecret::Encode(ones), std::string(42, '_') + "8");
  // The same as any base64url encoder gives (Node's Buffer.toString('base64url')).
  EXPECT_EQ(InstallationSecret::Encode(counting), "CzBVep_E6Q4zWH2ix-wRNluApcrvFDleg6jN8hc8YYY");
  for (const auto* bytes : {&zeros, &ones, &counting})
    EXPECT_TRUE(InstallationSecret::IsWellFormed(InstallationSecret::Encode(*bytes)));
  for (const std::string& bad :
       {std::string(), std::string(42, 'A'), std::string(44, 'A'), std::string(42, 'A') + "=",
        std::string(42, 'A') + "+", std::string(42, 'A') + "/", std::string(42, 'A') + "B",
        std::string(42, 'A') + std::string(1, '\0')}) {
    EXPECT_FALSE(InstallationSecret::IsWellFormed(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvale
