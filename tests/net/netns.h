// Network namespaces for the tests that must not touch the machine's own network: each
// NetNamespace is a thread that has unshared its network namespace and runs the work handed
// to it there. Sockets opened by that work belong to the namespace. The namespaces have no
// names, so nothing is left behind when a test fails or the process is killed: the kernel
// drops each one with its last thread and socket (a veth pair goes with either end).
#ifndef TESTS_NET_NETNS_H_
#define TESTS_NET_NETNS_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quorvale::test {

// True when the calling thread is in the machine's own network namespace.
bool InOwnNamespace();

// Why the namespace tests cannot run here (not root, no `ip`), or empty.
std::string NamespaceTestsUnavailable();

class NetNamespace {
 public:
  NetNamespace();
  ~NetNamespace();

  // False when the namespace could not be made; error() says why.
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  pid_t tid() const { return tid_; }

  // Runs `fn` on the namespace's thread and waits for it. Refuses (false, fn not run) when the
  // thread is not in a namespace of its own, or when fn has not finished within `limit`.
  bool Run(std::function<void()> fn, std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Runs `ip` with the given arguments inside the namespace; true when it exits with 0.
  bool Ip(const std::string& args);

  // Waits until `interface` in this namespace reports its link running.
  bool WaitRunning(const std::string& interface, std::chrono::milliseconds limit);

 private:
  void Main();

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  bool ready_ = false;
  bool ok_ = false;
  std::string error_;
  pid_t tid_ = 0;
};

// One namespace whose loopback carries multicast (loopback up, multicast on, a route for
// 224.0.0.0/4 on it).
bool SetUpMulticastLoopback(NetNamespace& ns, std::string* error);

// Two namespaces joined by a veth pair made directly inside them: `a` holds "qva" with
// kAddressA, `b` holds "qvb" with kAddressB, each with a multicast route on its end.
inline constexpr const char kAddressA[] = "10.213.0.1";
inline constexpr const char kAddressB[] = "10.213.0.2";
bool JoinWithVeth(NetNamespace& a, NetNamespace& b, std::string* error);

}  // namespace quorvale::test

#endif  // TESTS_NET_NETNS_H_
