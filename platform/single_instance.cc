#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/data_directory.h"
#include "base/owned_file.h"
#include "platform/gcd_service.h"
#include "rtc_base/logging.h"

namespace quorvale {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A request that has not arrived whole by then is dropped.
constexpr milliseconds kRequestReadBound{1000};
// How long the listener waits for the main queue to bring the window up.
constexpr milliseconds kActivateBound{3000};
constexpr milliseconds kRetryPause{50};

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on `fd` until the deadline: true when they came.
bool PollUntil(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p = {fd, events, 0};
    int n = poll(&p, 1, RemainingMs(deadline));
    if (n > 0)
      return (p.revents & events) != 0;
    if (n == 0 || errno != EINTR)
      return false;
  }
}

// At most `limit` bytes, up to a newline, EOF or the deadline.
std::string ReadBounded(int fd, size_t limit, Clock::time_point deadline) {
  std::string text;
  char buffer[64];
  while (text.size() < limit) {
    if (!PollUntil(fd, POLLIN, deadline))
      break;
    ssize_t n = read(fd, buffer, std::min(sizeof(buffer), limit - text.size()));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.back() == '\n')
      break;
  }
  return text;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool PeerIs(int fd, uid_t owner) {
  ucred cred = {};
  socklen_t size = sizeof(cred);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && size == sizeof(cred) &&
         cred.uid == owner;
}

// A socket address for `path`. One too long for sun_path is reached through the folder's
// descriptor, whose /proc name is short.
class SocketAddress {
 public:
  SocketAddress(const std::string& folder, ScopedFd* folder_fd) {
    std::string path = folder + "/" + SingleInstance::kSocketName;
    if (path.size() >= sizeof(address_.sun_path) && folder_fd->valid())
      path =
          "/proc/self/fd/" + std::to_string(folder_fd->get()) + "/" + SingleInstance::kSocketName;
    valid_ = path.size() < sizeof(address_.sun_path);
    address_.sun_family = AF_UNIX;
    if (valid_)
      memcpy(address_.sun_path, path.c_str(), path.size() + 1);
  }
  bool valid() const { return valid_; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof(address_); }
  const char* path() const { return address_.sun_path; }

 private:
  sockaddr_un address_ = {};
  bool valid_ = false;
};

// What the listener and the blocks it queued share; the blocks may outlive the object.
struct ActivateState {
  std::function<void()> handler;  // main thread only
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t ran = 0;  // blocks run, in the order they were queued
  bool stopping = false;
};

class SingleInstanceLinux : public SingleInstance {
 public:
  SingleInstanceLinux(std::string folder, Options options)
      : folder_(InstanceFolder(folder, options.runtime_folder)),
        own_folder_(!options.runtime_folder.empty()),
        options_(options),
        queue_(options.main_queue ? options.main_queue : &GCDService::Shared()),
        state_(std::make_shared<ActivateState>()) {}

  ~SingleInstanceLinux() override {
    {
      // A listener waiting for this (main) thread gives up at once.
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->stopping = true;
      state_->changed.notify_all();
    }
    if (listener_.joinable()) {
      uint64_t one = 1;
      ssize_t ignored = write(wake_.get(), &one, sizeof(one));
      (void)ignored;
      listener_.join();
    }
    state_->handler = nullptr;
    // While the lock is still held: no later first has bound its own socket yet.
    if (listening_.valid())
      unlink(socket_path_.c_str());
  }

  Role Claim() override {
    if (own_folder_ && !MakeOwnFolder())
      return Role::kFailed;
    folder_fd_ = ScopedFd(open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    lock_ = ScopedFd(openat(folder_fd_.get(), kLockName, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock_.valid()) {
      RTC_LOG(LS_WARNING) << "Claim, cannot open the lock file, err=" << strerror(errno);
      return Role::kFailed;
    }
    const auto deadline = Clock::now() + options_.answer_bound;
    for (;;) {
      if (flock(lock_.get(), LOCK_EX | LOCK_NB) == 0)
        return BecomeFirst() ? Role::kFirst : Role::kFailed;
      if (errno != EWOULDBLOCK && errno != EINTR) {
        RTC_LOG(LS_WARNING) << "Claim, cannot lock, err=" << strerror(errno);
        return Role::kFailed;
      }
      // The holder may be between its lock and its socket, or on its way out.
      if (AskFirst(deadline))
        return Role::kHandedOver;
      if (RemainingMs(deadline) == 0)
        return Role::kUnanswered;
      std::this_thread::sleep_for(
          std::min<milliseconds>(kRetryPause, milliseconds(RemainingMs(deadline))));
    }
  }

  void SetActivateHandler(std::function<void()> handler) override {
    state_->handler = std::move(handler);
  }

  pid_t holder() const override {
    if (!lock_.valid())
      return 0;
    char text[24] = {};
    ssize_t n = pread(lock_.get(), text, sizeof(text) - 1, 0);
    return n > 0 ? static_cast<pid_t>(atol(text)) : 0;
  }

 private:
  // The folder in the runtime folder, this user's alone: another user's, a link or one
  // that others may write to is not used.
  bool MakeOwnFolder() {
    if (mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
      RTC_LOG(LS_WARNING) << "Claim, cannot make " << folder_ << ", err=" << strerror(errno);
      return false;
    }
    struct stat info;
    if (lstat(folder_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 077) != 0) {
      RTC_LOG(LS_WARNING) << "Claim, " << folder_ << " is not this user's own folder";
      return false;
    }
    return true;
  }

  bool BecomeFirst() {
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(lock_.get(), 0) != 0 || pwrite(lock_.get(), pid.data(), pid.size(), 0) < 0)
      RTC_LOG(LS_WARNING) << "BecomeFirst, cannot note the pid, err=" << strerror(errno);
    SocketAddress address(folder_, &folder_fd_);
    if (!address.valid())
      return false;
    socket_path_ = address.path();
    // A crashed holder's socket: ours holds the lock now.
    unlink(socket_path_.c_str());
    ScopedFd listening(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listening.valid() || bind(listening.get(), address.get(), address.size()) != 0) {
      RTC_LOG(LS_WARNING) << "BecomeFirst, cannot bind, err=" << strerror(errno);
      return true;  // the lock alone still keeps later starts out
    }
    // The peer check below turns away anyone who got in before this.
    if (chmod(socket_path_.c_str(), 0600) != 0 || listen(listening.get(), 4) != 0) {
      RTC_LOG(LS_WARNING) << "BecomeFirst, cannot listen, err=" << strerror(errno);
      unlink(socket_path_.c_str());
      return true;
    }
    wake_ = ScopedFd(eventfd(0, EFD_CLOEXEC));
    if (!wake_.valid()) {
      unlink(socket_path_.c_str());
      return true;
    }
    listening_ = std::move(listening);
    listener_ = std::thread([this] { Listen(); });
    return true;
  }

  // A later start's side: one request, one answer.
  bool AskFirst(Clock::time_point deadline) {
    SocketAddress address(folder_, &folder_fd_);
    ScopedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!address.valid() || !fd.valid())
      return false;
    if (connect(fd.get(), address.get(), address.size()) != 0 &&
        !(errno == EINPROGRESS || errno == EAGAIN))
      return false;
    if (!PollUntil(fd.get(), POLLOUT, deadline) || !PeerIs(fd.get(), options_.owner) ||
        !WriteAll(fd.get(), kActivateRequest))
      return false;
    return ReadBounded(fd.get(), sizeof(kActivatedReply), deadline) == kActivatedReply;
  }

  void Listen() {
    pthread_setname_np(pthread_self(), "instance_listen");
    for (;;) {
      pollfd p[2] = {{listening_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR)
          continue;
        return;
      }
      if (p[1].revents)
        return;
      if (p[0].revents & POLLIN) {
        ScopedFd client(accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client.valid())
          Serve(client.get());
      }
    }
  }

  void Serve(int client) {
    if (!PeerIs(client, options_.owner)) {
      RTC_LOG(LS_WARNING) << "Serve, a connection from another user, refused";
      return;
    }
    const std::string request =
        ReadBounded(client, sizeof(kActivateRequest) - 1, Clock::now() + kRequestReadBound);
    if (request != kActivateRequest) {
      RTC_LOG(LS_WARNING) << "Serve, not the activate request, size=" << request.size();
      return;
    }
    const uint64_t ticket = submitted_ + 1;
    const bool queued = queue_->SubmitToMainQueue([state = state_] {
      if (state->handler)
        state->handler();
      std::lock_guard<std::mutex> lock(state->mutex);
      ++state->ran;
      state->changed.notify_all();
    });
    if (!queued)
      return;
    submitted_ = ticket;
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (!state_->changed.wait_for(lock, kActivateBound,
                                  [&] { return state_->ran >= ticket || state_->stopping; }) ||
        state_->stopping) {
      RTC_LOG(LS_WARNING) << "Serve, the main queue did not run the activation";
      return;
    }
    lock.unlock();
    WriteAll(client, kActivatedReply);
  }

  const std::string folder_;
  const bool own_folder_;
  const Options options_;
  GCDService* const queue_;
  const std::shared_ptr<ActivateState> state_;
  ScopedFd folder_fd_;
  ScopedFd lock_;
  ScopedFd listening_;
  ScopedFd wake_;
  std::string socket_path_;
  uint64_t submitted_ = 0;  // listener thread only
  std::thread listener_;
};

}  // namespace

SingleInstance::Options SingleInstance::DefaultOptions() {
  Options options;
  options.owner = getuid();
  options.runtime_folder = RuntimeDirectory();
  return options;
}

std::string SingleInstance::InstanceFolder(const std::string& data_folder,
                                           const std::string& runtime_folder) {
  if (runtime_folder.empty())
    return data_folder;
  // FNV-1a: the same digits for the same folder in every build and every start.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : data_folder) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char digits[17];
  snprintf(digits, sizeof(digits), "%016llx", static_cast<unsigned long long>(hash));
  return runtime_folder + "/quorvale-" + digits;
}

std::unique_ptr<SingleInstance> SingleInstance::Create(const std::string& data_folder,
                                                       Options options) {
  return std::make_unique<SingleInstanceLinux>(data_folder, options);
}

}  // namespace quorvale
