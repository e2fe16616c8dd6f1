#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/x11/monitors.h"
#include "platform/x11/x_connection.h"
#include "rtc_base/logging.h"

namespace quorvale {
namespace {

bool IsBuiltinConnector(std::string_view name) {
  // Panels wired inside a laptop; X11 has no flag for it, the connector type tells.
  for (std::string_view prefix : {"eDP", "LVDS", "DSI"}) {
    if (name.substr(0, prefix.size()) == prefix)
      return true;
  }
  return false;
}

int ModeWidth(XRRScreenResources* resources, RRMode mode) {
  for (int i = 0; i < resources->nmode; ++i) {
    if (resources->modes[i].id == mode)
      return static_cast<int>(resources->modes[i].width);
  }
  return 0;
}

class X11MonitorEnumerator : public MonitorEnumerator {
 public:
  explicit X11MonitorEnumerator(std::unique_ptr<XConnection> connection)
      : connection_(std::move(connection)) {}

  std::vector<MonitorInfo> GetMonitors() override {
    std::vector<MonitorInfo> result;
    auto lock = connection_->lock();
    if (!connection_->alive())
      return result;
    Display* display = connection_->display();
    Window root = DefaultRootWindow(display);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    if (!monitors)
      return result;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = monitors[i];
      MonitorInfo info;
      info.primary = m.primary;
      info.x = m.x;
      info.y = m.y;
      info.width = m.width;
      info.height = m.height;
      // A monitor without outputs is a region the user declared; it is as online as
      // the screen it lies on.
      info.online = m.noutput == 0;
      for (int o = 0; resources && o < m.noutput; ++o) {
        XRROutputInfo* output = XRRGetOutputInfo(display, resources, m.outputs[o]);
        if (!output)
          continue;
        if (output->connection == RR_Connected)
          info.online = true;
        if (IsBuiltinConnector(std::string_view(output->name, output->nameLen)))
          info.builtin = true;
        if (info.mode_width == 0 && output->crtc) {
          XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc);
          if (crtc) {
            info.mode_width = ModeWidth(resources, crtc->mode);
            info.mode_span = static_cast<int>(crtc->width);
            XRRFreeCrtcInfo(crtc);
          }
        }
        XRRFreeOutputInfo(output);
      }
      result.push_back(info);
    }
    if (resources)
      XRRFreeScreenResources(resources);
    XRRFreeMonitors(monitors);

    std::stable_partition(result.begin(), result.end(),
                          [](const MonitorInfo& m) { return m.primary; });
    if (!result.empty() && !result.front().primary)
      result.front().primary = true;
    // Only one main display, whatever the server says.
    for (size_t i = 1; i < result.size(); ++i)
      result[i].primary = false;
    return result;
  }

 private:
  std::unique_ptr<XConnection> connection_;
};

}  // namespace

std::unique_ptr<MonitorEnumerator> MonitorEnumerator::Create() {
  auto connection = XConnection::Open();
  if (!connection)
    return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  {
    auto lock = connection->lock();
    if (!XRRQueryExtension(connection->display(), &event_base, &error_base) ||
        !XRRQueryVersion(connection->display(), &major, &minor) || (major == 1 && minor < 5)) {
      RTC_LOG(LS_ERROR) << "MonitorEnumerator::Create"
                        << ", XRandR 1.5 missing, version=" << major << "." << minor;
      return nullptr;
    }
  }
  return std::make_unique<X11MonitorEnumerator>(std::move(connection));
}

}  // namespace quorvale
