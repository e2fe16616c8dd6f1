/*
 * Runs a thread that drains one X connection's event queue under the connection's lock. It asks
 * `wanted` about each event and calls `report` once for each drained batch that held a wanted
 * event. Between batches it sleeps in poll on the X socket and an eventfd. Stop writes the
 * eventfd, sets the flag and joins the thread.
 */
#include "platform/x11/x_event_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "rtc_base/platform_thread_types.h"

// Xlib last: its macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace quorvale {

XEventThread::XEventThread(std::unique_ptr<XConnection> connection,
                           const char* name,
                           std::function<bool(const XEvent&)> wanted,
                           std::function<void()> report)
    : connection_(std::move(connection)),
      wanted_(std::move(wanted)),
      report_(std::move(report)),
      stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  thread_ = std::thread([this, name] {
    rtc::SetCurrentThreadName(name);
    Run();
  });
}

XEventThread::~XEventThread() {
  Stop();
  if (stop_fd_ >= 0)
    close(stop_fd_);
}

void XEventThread::Stop() {
  // After a join the thread is no longer joinable, so the destructor's second Stop returns here.
  if (!thread_.joinable())
    return;
  const uint64_t one = 1;
  if (stop_fd_ >= 0)
    (void)!write(stop_fd_, &one, sizeof(one));
  stop_.store(true);
  thread_.join();
}

void XEventThread::Run() {
  int x_fd;
  {
    auto lock = connection_->lock();
    x_fd = ConnectionNumber(connection_->display());
  }
  // The loop also ends once the connection reports itself dead, which is checked only between
  // batches.
  while (!stop_.load() && connection_->alive()) {
    bool wanted = false;
    {
      auto lock = connection_->lock();
      Display* d = connection_->display();
      while (XPending(d)) {
        XEvent event;
        XNextEvent(d, &event);
        wanted |= wanted_(event);
      }
      // Sends the requests Xlib still has buffered before the thread blocks in poll.
      XFlush(d);
    }
    if (wanted)
      report_();
    pollfd fds[2] = {{x_fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    // With an eventfd the wait is unbounded and Stop's write ends it; without one, stop_ is seen
    // within about 100 ms. EINTR just runs the loop again.
    if (poll(fds, stop_fd_ >= 0 ? 2 : 1, stop_fd_ >= 0 ? -1 : 100) < 0 && errno != EINTR)
      break;
    if (fds[0].revents & (POLLERR | POLLHUP))
      break;
  }
}

}  // namespace quorvale
