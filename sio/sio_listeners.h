// The client's listeners: set and cleared on any thread, fired on the network thread. A
// listener runs without the lock held, so it may set, clear or fire listeners itself.
#ifndef SIO_SIO_LISTENERS_H_
#define SIO_SIO_LISTENERS_H_

#include <exception>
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

  // A listener that throws is logged; the client goes on.
  template <typename F, typename... Args>
  void Fire(F Set::*member, const char* what, Args&&... args) {
    F listener;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      listener = set_.*member;
    }
    if (!listener)
      return;
    try {
      listener(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
      SIO_LOG(kError) << "sio listener " << what << " threw: " << e.what();
    } catch (...) {
      SIO_LOG(kError) << "sio listener " << what << " threw";
    }
  }

 private:
  std::mutex mutex_;
  Set set_;
};

}  // namespace sio::internal

#endif  // SIO_SIO_LISTENERS_H_
