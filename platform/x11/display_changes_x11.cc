#include "platform/x11/display_changes.h"

#include <utility>

#include "platform/x11/x_connection.h"
#include "platform/x11/x_event_thread.h"
#include "rtc_base/logging.h"

// Xlib last: its macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace quorvale {
namespace {

class XDisplayChanges : public DisplayChanges {
 public:
  XDisplayChanges(std::unique_ptr<XConnection> connection,
                  int event_base,
                  std::function<void()> on_change)
      : events_(
            std::move(connection),
            "display_changes",
            [event_base](const XEvent& event) {
              return event.type == ConfigureNotify ||
                     event.type == event_base + RRScreenChangeNotify ||
                     event.type == event_base + RRNotify;
            },
            std::move(on_change)) {}

 private:
  XEventThread events_;
};

}  // namespace

std::unique_ptr<DisplayChanges> DisplayChanges::Create(std::function<void()> on_change) {
  auto connection = XConnection::Open();
  if (!connection)
    return nullptr;
  int event_base = 0, error_base = 0;
  {
    auto lock = connection->lock();
    Display* d = connection->display();
    if (!XRRQueryExtension(d, &event_base, &error_base)) {
      RTC_LOG(LS_WARNING) << "DisplayChanges::Create"
                          << ", no XRandR";
      return nullptr;
    }
    const Window root = DefaultRootWindow(d);
    XRRSelectInput(d, root,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XSelectInput(d, root, StructureNotifyMask);
    XFlush(d);
  }
  return std::make_unique<XDisplayChanges>(std::move(connection), event_base, std::move(on_change));
}

}  // namespace quorvale
