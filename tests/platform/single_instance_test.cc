// One running installation per data folder: the lock, the hand-over to the running one,
// a crashed one's leftovers, and what the running one accepts on its socket.
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/gcd_service.h"
#include "tests/shell/scoped_temp_dir.h"

namespace quorvale {
namespace {

using namespace std::chrono_literals;
using Role = SingleInstance::Role;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(GCDService::Shared().BindMainThread()); }

  std::string folder() const { return dir_.path().string(); }
  std::string socket_path() const { return folder() + "/" + SingleInstance::kSocketName; }

  // Without a runtime folder: the lock and the socket in the data folder itself.
  SingleInstance::Options Options(std::chrono::milliseconds bound = 5000ms) const {
    SingleInstance::Options options = SingleInstance::DefaultOptions();
    options.answer_bound = bound;
    options.runtime_folder.clear();
    return options;
  }
  SingleInstance::Options RuntimeOptions() const {
    SingleInstance::Options options = Options();
    options.runtime_folder = runtime_.path().string();
    return options;
  }

  // A later start's Claim on another thread, the main queue served meanwhile (bounded).
  Role ClaimServing(SingleInstance& later) {
    auto role = std::async(std::launch::async, [&] { return later.Claim(); });
    GCDService::Shared().WaitServingMainQueue(
        [&] { return role.wait_for(0s) == std::future_status::ready; }, 20s);
    return role.get();
  }

  // A raw connection to the running one: sends `bytes`, returns what comes back before it
  // closes (bounded), the main queue served meanwhile. A connection the running one refuses,
  // or cuts once it has read too much, may be closed before all the bytes go out (`refused`).
  std::string Exchange(const std::string& bytes, bool refused = false) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path().c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    if (!bytes.empty()) {
      const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (!refused)
        EXPECT_EQ(sent, static_cast<ssize_t>(bytes.size()));
      else if (sent < 0)
        EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
      else
        EXPECT_LE(sent, static_cast<ssize_t>(bytes.size()));
    }
    std::string answer;
    auto reader = std::async(std::launch::async, [&] {
      char buffer[64];
      for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
          return;
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0)
          return;
        answer.append(buffer, static_cast<size_t>(n));
      }
    });
    GCDService::Shared().WaitServingMainQueue(
        [&] { return reader.wait_for(0s) == std::future_status::ready; }, 20s);
    reader.get();
    close(fd);
    return answer;
  }

  ScopedTempDir dir_{"quorvale-instance"};
  ScopedTempDir runtime_{"quorvale-runtime"};
};

TEST_F(SingleInstanceTest, DefaultRuntimeFolderIsXdgRuntimeDir) {
  const char* old = getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  EXPECT_EQ(SingleInstance::DefaultOptions().runtime_folder, "/run/user/4242");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(SingleInstance::DefaultOptions().runtime_folder, "");
  if (old)
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST_F(SingleInstanceTest, TheInstanceFolderStandsForTheDataFolder) {
  const std::string a = SingleInstance::InstanceFolder("/home/a/.quorvale/data", "/run/user/1");
  EXPECT_EQ(a.rfind("/run/user/1/quorvale-", 0), 0u) << a;
  EXPECT_EQ(a.size(), std::string("/run/user/1/quorvale-").size() + 16) << a;
  EXPECT_EQ(SingleInstance::InstanceFolder("/home/a/.quorvale/data", "/run/user/1"), a);
  EXPECT_NE(SingleInstance::InstanceFolder("/home/b/.quorvale/data", "/run/user/1"), a);
  EXPECT_EQ(SingleInstance::InstanceFolder("/home/a/.quorvale/data", ""), "/home/a/.quorvale/data");
}

// With a runtime folder the socket and the lock lie there, in a folder of the user's alone;
// the data folder (an NFS home another machine shares) holds neither.
TEST_F(SingleInstanceTest, TheSocketAndTheLockLieInTheRuntimeFolder) {
  const std::string instance = SingleInstance::InstanceFolder(folder(), runtime_.path().string());
  auto first = SingleInstance::Create(folder(), RuntimeOptions());
  ASSERT_EQ(first->Claim(), Role::kFirst);
  int activations = 0;
  first->SetActivateHandler([&] { ++activations; });
  struct stat st;
  ASSERT_EQ(lstat(instance.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((instance + "/" + SingleInstance::kSocketName).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(access((instance + "/" + SingleInstance::kLockName).c_str(), F_OK), 0);
  EXPECT_NE(access(socket_path().c_str(), F_OK), 0);
  EXPECT_NE(access((folder() + "/" + SingleInstance::kLockName).c_str(), F_OK), 0);

  auto later = SingleInstance::Create(folder(), RuntimeOptions());
  EXPECT_EQ(ClaimServing(*later), Role::kHandedOver);
  EXPECT_EQ(activations, 1);
  later.reset();
  // Another home folder of the same user (./run --two): a first start of its own.
  ScopedTempDir other_home("quorvale-instance-other");
  auto other = SingleInstance::Create(other_home.path().string(), RuntimeOptions());
  EXPECT_EQ(other->Claim(), Role::kFirst);
  EXPECT_EQ(activations, 1);
  first.reset();
  EXPECT_NE(access((instance + "/" + SingleInstance::kSocketName).c_str(), F_OK), 0);
}

// A folder in its place that is not the user's own (open to others, or a link) is not used:
// nothing is known of other starts, and nothing is written there.
TEST_F(SingleInstanceTest, AnInstanceFolderNotTheUsersOwnIsRefused) {
  const std::string instance = SingleInstance::InstanceFolder(folder(), runtime_.path().string());
  ASSERT_EQ(mkdir(instance.c_str(), 0777), 0);
  ASSERT_EQ(chmod(instance.c_str(), 0777), 0);
  auto open_folder = SingleInstance::Create(folder(), RuntimeOptions());
  EXPECT_EQ(open_folder->Claim(), Role::kFailed);
  EXPECT_NE(access((instance + "/" + SingleInstance::kLockName).c_str(), F_OK), 0);
  ASSERT_EQ(rmdir(instance.c_str()), 0);

  ScopedTempDir elsewhere("quorvale-instance-elsewhere");
  ASSERT_EQ(chmod(elsewhere.path().c_str(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere.path().c_str(), instance.c_str()), 0);
  auto linked = SingleInstance::Create(folder(), RuntimeOptions());
  EXPECT_EQ(linked->Claim(), Role::kFailed);
  EXPECT_NE(access((elsewhere.path().string() + "/" + SingleInstance::kLockName).c_str(), F_OK), 0);
}

TEST_F(SingleInstanceTest, ALaterStartHandsOverToTheRunningOne) {
  auto first = SingleInstance::Create(folder(), Options());
  ASSERT_EQ(first->Claim(), Role::kFirst);
  int activations = 0;
  first->SetActivateHandler([&] { ++activations; });

  struct stat st;
  ASSERT_EQ(stat(socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  for (int i = 1; i <= 2; ++i) {
    auto later = SingleInstance::Create(folder(), Options());
    EXPECT_EQ(ClaimServing(*later), Role::kHandedOver);
    EXPECT_EQ(later->holder(), getpid());
    EXPECT_EQ(activations, i);
  }
}

TEST_F(SingleInstanceTest, TheNextStartIsFirstOnceTheRunningOneHasGone) {
  auto first = SingleInstance::Create(folder(), Options());
  ASSERT_EQ(first->Claim(), Role::kFirst);
  first.reset();
  auto next = SingleInstance::Create(folder(), Options());
  EXPECT_EQ(next->Claim(), Role::kFirst);
}

// What a crashed run leaves: its lock file and its bound socket, nobody listening.
TEST_F(SingleInstanceTest, ACrashedRunsLeftoversDoNotBlock) {
  {
    int lock = open((folder() + "/" + SingleInstance::kLockName).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(write(lock, "999999\n", 7), 7);
    close(lock);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path().c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
  }
  auto first = SingleInstance::Create(folder(), Options());
  ASSERT_EQ(first->Claim(), Role::kFirst);
  EXPECT_EQ(first->holder(), getpid());
  int activations = 0;
  first->SetActivateHandler([&] { ++activations; });
  auto later = SingleInstance::Create(folder(), Options());
  EXPECT_EQ(ClaimServing(*later), Role::kHandedOver);
  EXPECT_EQ(activations, 1);
}

// The lock held, but nothing answers: a holder that has no socket, and one whose main
// thread does not serve its queue (here: the later start runs on that very thread).
TEST_F(SingleInstanceTest, AHolderThatDoesNotAnswerEndsTheWaitWithinTheBound) {
  {
    int lock = open((folder() + "/" + SingleInstance::kLockName).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    auto later = SingleInstance::Create(folder(), Options(300ms));
    EXPECT_EQ(later->Claim(), Role::kUnanswered);
    close(lock);
  }
  auto first = SingleInstance::Create(folder(), Options());
  ASSERT_EQ(first->Claim(), Role::kFirst);
  bool activated = false;
  first->SetActivateHandler([&] { activated = true; });
  auto later = SingleInstance::Create(folder(), Options(4000ms));
  EXPECT_EQ(later->Claim(), Role::kUnanswered);
  // Its activation still runs once the queue is served again; harmless.
  GCDService::Shared().WaitServingMainQueue([&] { return activated; }, 10s);
}

// Only the one fixed request, whole, activates; the rest is dropped unanswered.
TEST_F(SingleInstanceTest, OnlyTheActivateRequestIsServed) {
  auto first = SingleInstance::Create(folder(), Options());
  ASSERT_EQ(first->Claim(), Role::kFirst);
  int activations = 0;
  first->SetActivateHandler([&] { ++activations; });
  const std::string request = SingleInstance::kActivateRequest;
  struct Case {
    const char* what;
    std::string bytes;
    bool served;
    bool cut = false;  // read up to the bound, then closed: the rest may not go out
  } cases[] = {
      {"nothing, then silence", "", false},
      {"a part of it, then silence", request.substr(0, 8), false},
      {"another request", "quorvale quit\n", false},
      {"the request without its newline", request.substr(0, request.size() - 1), false},
      {"a long line", std::string(100000, 'x') + "\n", false, true},
      {"a zero byte in it", std::string("quorvale\0activate\n", 18), false},
      {"the request", request, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = activations;
    EXPECT_EQ(Exchange(c.bytes, c.cut), c.served ? SingleInstance::kActivatedReply : "");
    EXPECT_EQ(activations - before, c.served ? 1 : 0);
  }
}

TEST_F(SingleInstanceTest, AnotherUsersConnectionIsRefused) {
  SingleInstance::Options options = Options();
  options.owner = getuid() + 1;
  auto first = SingleInstance::Create(folder(), options);
  ASSERT_EQ(first->Claim(), Role::kFirst);
  int activations = 0;
  first->SetActivateHandler([&] { ++activations; });
  EXPECT_EQ(Exchange(SingleInstance::kActivateRequest, /*refused=*/true), "");
  EXPECT_EQ(activations, 0);
}

// A home folder deeper than a socket address can name.
TEST_F(SingleInstanceTest, ALongFolderPathStillWorks) {
  std::string deep = folder();
  while (deep.size() < 200) {
    deep += "/a-long-folder-name";
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  auto first = SingleInstance::Create(deep, Options());
  ASSERT_EQ(first->Claim(), Role::kFirst);
  int activations = 0;
  first->SetActivateHandler([&] { ++activations; });
  auto later = SingleInstance::Create(deep, Options());
  EXPECT_EQ(ClaimServing(*later), Role::kHandedOver);
  EXPECT_EQ(activations, 1);
}

}  // namespace
}  // namespace quorvale
