// The identity of a client's network thread, and the check that code meant for it runs
// there (as RTC_DCHECK_RUN_ON does for WebRTC's threads). The client may end its network
// thread and start another one later, so the identity is attached and detached by the
// thread itself rather than bound once. The check is on in every build, as the project's
// DCHECKs are: a thread id comparison costs nothing beside a network event.
#ifndef SIO_SIO_THREAD_CHECK_H_
#define SIO_SIO_THREAD_CHECK_H_

#include <atomic>
#include <thread>

namespace sio::internal {

class NetworkThread {
 public:
  NetworkThread() = default;
  NetworkThread(const NetworkThread&) = delete;
  NetworkThread& operator=(const NetworkThread&) = delete;

  // The calling thread becomes the network thread until Detach().
  void Attach() { id_.store(std::this_thread::get_id()); }
  void Detach() { id_.store(std::thread::id()); }
  bool IsCurrent() const { return id_.load() == std::this_thread::get_id(); }

 private:
  std::atomic<std::thread::id> id_{};
};

// Logs where the check failed and ends the process.
[[noreturn]] void OffNetworkThread(const char* file, int line, const char* function);

}  // namespace sio::internal

#define SIO_DCHECK_RUN_ON(network_thread)                              \
  do {                                                                 \
    if (!(network_thread).IsCurrent())                                 \
      ::sio::internal::OffNetworkThread(__FILE__, __LINE__, __func__); \
  } while (0)

#endif  // SIO_SIO_THREAD_CHECK_H_
