#include "platform/x11/screen_damage.h"

#include <utility>

#include "platform/x11/x_connection.h"
#include "platform/x11/x_event_thread.h"
#include "rtc_base/logging.h"

// Xlib last: its macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace quorvale {
namespace {

class XScreenDamage : public ScreenDamage {
 public:
  XScreenDamage(std::unique_ptr<XConnection> connection,
                int event_base,
                std::function<void()> on_damage) {
    {
      auto lock = connection->lock();
      Display* d = connection->display();
      // Every change is an event of its own: with the "non-empty" level a change that the
      // server takes between its report and our emptying of the region is never reported.
      damage_ = XDamageCreate(d, DefaultRootWindow(d), XDamageReportRawRectangles);
      XFlush(d);
    }
    events_ = std::make_unique<XEventThread>(
        std::move(connection), "screen_damage",
        [event_base](const XEvent& event) { return event.type == event_base + XDamageNotify; },
        std::move(on_damage));
  }

  ~XScreenDamage() override {
    events_->Stop();
    XConnection& connection = events_->connection();
    auto lock = connection.lock();
    if (connection.alive()) {
      XDamageDestroy(connection.display(), damage_);
      XFlush(connection.display());
    }
  }

 private:
  Damage damage_ = 0;
  std::unique_ptr<XEventThread> events_;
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
