#include "platform/x11/screen_damage.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/x11/x_connection.h"
#include "rtc_base/logging.h"
#include "rtc_base/platform_thread_types.h"

// Xlib last: its macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace quorvale {
namespace {

class XScreenDamage : public ScreenDamage {
 public:
  XScreenDamage(std::unique_ptr<XConnection> connection,
                int event_base,
                std::function<void()> on_damage)
      : connection_(std::move(connection)),
        event_base_(event_base),
        on_damage_(std::move(on_damage)),
        stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    {
      auto lock = connection_->lock();
      Display* d = connection_->display();
      // Every change is an event of its own: with the "non-empty" level a change that the
      // server takes between its report and our emptying of the region is never reported.
      damage_ = XDamageCreate(d, DefaultRootWindow(d), XDamageReportRawRectangles);
      XFlush(d);
    }
    thread_ = std::thread([this] {
      rtc::SetCurrentThreadName("screen_damage");
      Run();
    });
  }

  ~XScreenDamage() override {
    const uint64_t one = 1;
    if (stop_fd_ >= 0)
      (void)!write(stop_fd_, &one, sizeof(one));
    stop_.store(true);
    thread_.join();
    {
      auto lock = connection_->lock();
      if (connection_->alive()) {
        XDamageDestroy(connection_->display(), damage_);
        XFlush(connection_->display());
      }
    }
    if (stop_fd_ >= 0)
      close(stop_fd_);
  }

 private:
  void Run() {
    int x_fd;
    {
      auto lock = connection_->lock();
      x_fd = ConnectionNumber(connection_->display());
    }
    while (!stop_.load() && connection_->alive()) {
      bool damaged = false;
      {
        auto lock = connection_->lock();
        Display* d = connection_->display();
        while (XPending(d)) {
          XEvent event;
          XNextEvent(d, &event);
          damaged |= event.type == event_base_ + XDamageNotify;
        }
        XFlush(d);
      }
      if (damaged)
        on_damage_();
      pollfd fds[2] = {{x_fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (poll(fds, stop_fd_ >= 0 ? 2 : 1, stop_fd_ >= 0 ? -1 : 100) < 0 && errno != EINTR)
        break;
      if (fds[0].revents & (POLLERR | POLLHUP))
        break;
    }
  }

  const std::unique_ptr<XConnection> connection_;
  const int event_base_;
  const std::function<void()> on_damage_;
  const int stop_fd_;
  Damage damage_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ScreenDamage> ScreenDamage::Create(std::function<void()> on_damage) {
  auto connection = XConnection::Open();
  if (!connection)
    return nullptr;
  int event_base = 0, error_base = 0, major = 1, minor = 1;
  {
    auto lock = connection->lock();
    // The server takes no damage request before the version is agreed.
    if (!XDamageQueryExtension(connection->display(), &event_base, &error_base) ||
        !XDamageQueryVersion(connection->display(), &major, &minor)) {
      RTC_LOG(LS_WARNING) << "ScreenDamage::Create"
                          << ", no XDamage";
      return nullptr;
    }
  }
  return std::make_unique<XScreenDamage>(std::move(connection), event_base, std::move(on_damage));
}

}  // namespace quorvale
