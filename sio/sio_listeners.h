// The client's listeners: set and cleared on any thread, fired by the network thread. Each
// fire is handed to the runner (the client's listener thread; none: at once) in order, and
// the listener is looked up when it runs, so one cleared meanwhile is not called. A listener
// runs without the lock held, so it may set, clear or fire listeners itself.
#ifndef SIO_SIO_LISTENERS_H_
#define SIO_SIO_LISTENERS_H_

#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include "sio/sio_client.h"
#include "sio/sio_log.h"

namespace sio::internal {

class Listeners {
 public:
  struct Set {
    client::con_listener open, fail, reconnecting;
    client::reconnect_listener reconnect;
    client::close_listener close;
    client::socket_listener socket_open, socket_close;
  };

  using Runner = std::function<void(std::function<void()>)>;
  explicit Listeners(Runner runner = nullptr) : runner_(std::move(runner)) {}
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // Where listeners and event handlers run, in the order handed over.
  void Run(std::function<void()> task) {
    if (runner_)
      runner_(std::move(task));
    else
      task();
  }

  template <typename F>
  void Replace(F Set::*member, F listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    set_.*member = std::move(listener);
  }

  void ClearConnection() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_.open = nullptr;
    set_.fail = nullptr;
    set_.reconnecting = nullptr;
    set_.reconnect = nullptr;
    set_.close = nullptr;
  }

  void ClearSocket() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_.socket_open = nullptr;
    set_.socket_close = nullptr;
  }

  // A listener that throws is logged; the client goes on. The arguments are copied.
  template <typename F, typename... Args>
  void Fire(F Set::*member, const char* what, const Args&... args) {
    Run([this, member, what, args...] { Call(member, what, args...); });
  }

 private:
  template <typename F, typename... Args>
  void Call(F Set::*member, const char* what, const Args&... args) {
    F listener;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      listener = set_.*member;
    }
    if (!listener)
      return;
    try {
      listener(args...);
    } catch (const std::exception& e) {
      SIO_LOG(kError) << "sio listener " << what << " threw: " << e.what();
    } catch (...) {
      SIO_LOG(kError) << "sio listener " << what << " threw";
    }
  }

  const Runner runner_;
  std::mutex mutex_;
  Set set_;
};

}  // namespace sio::internal

#endif  // SIO_SIO_LISTENERS_H_
