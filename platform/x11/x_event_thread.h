// The events of one X connection read on a thread of its own, for watchers that only need
// to hear that something of a kind happened (damage, a display change).
#ifndef PLATFORM_X11_X_EVENT_THREAD_H_
#define PLATFORM_X11_X_EVENT_THREAD_H_

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "platform/x11/x_connection.h"

typedef union _XEvent XEvent;

namespace quorvale {

class XEventThread {
 public:
  // Starts the thread named `name` on `connection`, whose events the caller has selected.
  // `wanted` sees each event (the connection locked); `report` runs on the thread once for
  // each batch of events that arrived together with a wanted one among them.
  XEventThread(std::unique_ptr<XConnection> connection,
               const char* name,
               std::function<bool(const XEvent&)> wanted,
               std::function<void()> report);
  ~XEventThread();

  XEventThread(const XEventThread&) = delete;
  XEventThread& operator=(const XEventThread&) = delete;

  // Ends the thread; no report follows the return. Also done by the destructor.
  void Stop();
  XConnection& connection() { return *connection_; }

 private:
  void Run();

  const std::unique_ptr<XConnection> connection_;
  const std::function<bool(const XEvent&)> wanted_;
  const std::function<void()> report_;
  const int stop_fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quorvale

#endif  // PLATFORM_X11_X_EVENT_THREAD_H_
