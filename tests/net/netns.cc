/*
 * Runs test work inside private network namespaces. Each NetNamespace starts a thread that
 * unshares its network namespace and publishes the outcome and its kernel thread id. The
 * constructor waits for that, and the thread then runs queued tasks in order until told to quit.
 * Run queues a task, checks the namespace again on that thread, and waits with a time limit. Ip
 * and WaitRunning are built on Run. SetUpMulticastLoopback and JoinWithVeth chain ip steps and
 * stop at the first failure. The machine's namespace is identified by the inode of its /proc
 * namespace link.
 */
#include "tests/net/netns.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <sstream>
#include <vector>

// posix_spawnp is given the process's environment, so `ip` is found on the same PATH.
extern char** environ;

namespace quorvale::test {

namespace {

// The inode number identifies a namespace; 0 means stat failed.
ino_t NamespaceInode(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 ? st.st_ino : 0;
}

// The machine's own namespace, as the process had it before any test thread left it.
ino_t OwnNamespace() {
  // The static is read once, on the first call. NamespaceTestsUnavailable and the NetNamespace
  // constructor call this first, so it is read before any namespace thread unshares.
  static const ino_t own = NamespaceInode("/proc/self/ns/net");
  return own;
}

}  // namespace

bool InOwnNamespace() {
  // thread-self is needed because after unshare each thread can be in a different namespace.
  const ino_t here = NamespaceInode("/proc/thread-self/ns/net");
  const ino_t init = NamespaceInode("/proc/1/ns/net");  // unreadable in some containers
  // An unreadable namespace (0) counts as the machine's own, so doubt makes Run refuse.
  return here == 0 || here == OwnNamespace() || (init != 0 && here == init);
}

namespace {

// Splits on whitespace with no quoting, so no single argument may contain a space.
std::vector<std::string> Split(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

// Spawned from the calling thread, so the child shares that thread's namespace.
int RunProgram(const std::vector<std::string>& argv) {
  // The pointers point into argv's strings, which outlive the spawn. posix_spawnp needs the final
  // null.
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The programs' own output would only clutter the test log.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only stdout is discarded; stderr from `ip` still reaches the test output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal gives -1, the same as a failed spawn.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string NamespaceTestsUnavailable() {
  // Sets the static on the calling thread before anything unshares.
  OwnNamespace();
  if (::geteuid() != 0)
    return "network namespaces need root";
  // `ip -V` exits 0 when installed. A failed spawn returns -1 and reports `ip` as missing.
  if (RunProgram({"ip", "-V"}) != 0)
    return "iproute2 (ip) is missing";
  return {};
}

NetNamespace::NetNamespace() {
  OwnNamespace();  // read on this thread, before the new one leaves
  // Main sets ok_, error_ and tid_ before ready_ and never changes them afterwards. Because the
  // constructor waits for ready_, ok() and tid() can be read without the lock.
  thread_ = std::thread([this] { Main(); });
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return ready_; });
}

NetNamespace::~NetNamespace() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // quit_ is set under the lock so Main's wait cannot miss it.
    quit_ = true;
  }
  cv_.notify_all();
  // Main returns only once the queue is empty, so tasks already queued still run before join
  // returns.
  thread_.join();
}

void NetNamespace::Main() {
  bool ok = false;
  std::string error;
  // unshare changes only the calling thread's namespace, and it needs root, as
  // NamespaceTestsUnavailable checks.
  if (::unshare(CLONE_NEWNET) != 0)
    error = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  else if (InOwnNamespace())
    error = "still in the machine's own network namespace";
  else
    ok = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ok_ = ok;
    error_ = error;
    // The kernel thread id, which JoinWithVeth passes to `ip ... netns` to place the far veth end
    // in this namespace.
    tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
    ready_ = true;
  }
  cv_.notify_all();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
      if (tasks_.empty())
        return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs outside the lock, so Run can queue more work while a task is running.
    task();
  }
}

bool NetNamespace::Run(std::function<void()> fn, std::chrono::milliseconds limit) {
  // A namespace that failed to form never queues any work.
  if (!ok_)
    return false;
  // The promise is shared with the task so it stays alive if Run gives up first.
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> result = done->get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back([fn = std::move(fn), done] {
      // The guard: nothing that a test hands in runs in the machine's own namespace.
      if (InOwnNamespace()) {
        done->set_value(false);
        return;
      }
      fn();
      done->set_value(true);
    });
  }
  cv_.notify_all();
  // On timeout the task remains queued or running; only the wait ends.
  if (result.wait_for(limit) != std::future_status::ready)
    return false;
  return result.get();
}

bool NetNamespace::Ip(const std::string& args) {
  int rc = -1;
  std::vector<std::string> argv = Split(args);
  argv.insert(argv.begin(), "ip");
  // Example: "link set lo up" becomes {"ip", "link", "set", "lo", "up"}. The result is true only
  // when the task ran and ip exited 0.
  return Run([&] { rc = RunProgram(argv); }) && rc == 0;
}

bool NetNamespace::WaitRunning(const std::string& interface, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    bool running = false;
    Run([&] {
      // The socket is created on the namespace thread, so the ioctl asks about this namespace's
      // interface.
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ifreq request = {};
      // Copies at most IFNAMSIZ-1 bytes; the zeroed request keeps the name terminated.
      std::strncpy(request.ifr_name, interface.c_str(), IFNAMSIZ - 1);
      running = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                (request.ifr_flags & IFF_RUNNING) != 0;
      if (fd >= 0)
        ::close(fd);
    });
    // A refused or timed-out Run leaves running false and is retried every 20 ms until the
    // deadline.
    if (running)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool SetUpMulticastLoopback(NetNamespace& ns, std::string* error) {
  if (!ns.ok()) {
    *error = ns.error();
    return false;
  }
  // The steps run in order; the first failure is named in error.
  for (const char* step :
       {"link set lo up", "link set lo multicast on", "route add 224.0.0.0/4 dev lo"}) {
    if (!ns.Ip(step)) {
      *error = std::string("ip ") + step + " failed";
      return false;
    }
  }
  return true;
}

bool JoinWithVeth(NetNamespace& a, NetNamespace& b, std::string* error) {
  // When both namespaces failed, a's error is the one reported.
  if (!a.ok() || !b.ok()) {
    *error = a.ok() ? b.error() : a.error();
    return false;
  }
  // Made from inside `a` with the far end placed straight into `b`: no interface ever
  // appears in the machine's own namespace.
  const std::string add = "link add qva type veth peer name qvb netns " + std::to_string(b.tid());
  struct Step {
    NetNamespace* ns;
    std::string args;
  };
  // Addresses and routes come after the link exists, and the routes come last, after both ends are
  // up.
  const Step steps[] = {
      {&a, add},
      {&a, "link set lo up"},
      {&b, "link set lo up"},
      {&a, std::string("addr add ") + kAddressA + "/24 dev qva"},
      {&b, std::string("addr add ") + kAddressB + "/24 dev qvb"},
      {&a, "link set qva up"},
      {&b, "link set qvb up"},
      {&a, "route add 224.0.0.0/4 dev qva"},
      {&b, "route add 224.0.0.0/4 dev qvb"},
  };
  for (const Step& step : steps) {
    if (!step.ns->Ip(step.args)) {
      *error = "ip " + step.args + " failed";
      return false;
    }
  }
  // An interface set up need not be running yet, so each end gets up to 5 s to report IFF_RUNNING.
  if (!a.WaitRunning("qva", std::chrono::seconds(5)) ||
      !b.WaitRunning("qvb", std::chrono::seconds(5))) {
    *error = "veth link did not come up";
    return false;
  }
  return true;
}

}  // namespace quorvale::test
