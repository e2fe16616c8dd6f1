#include "remote/display_device.h"

#include <mutex>

#include "platform/x11/monitors.h"

namespace quorvale {

int32_t DisplayDevice::ScalePercent(uint64_t mode_pixel_width, uint64_t width) {
  if (mode_pixel_width == 0 || width == 0)
    return 100;
  const uint64_t ratio = mode_pixel_width / width;
  if (ratio == 0)
    return 100;
  return static_cast<int32_t>(ratio * 100);
}

std::shared_ptr<DisplayDevice::Display> DisplayDevice::FromMonitor(const MonitorInfo& monitor) {
  auto display = std::make_shared<Display>();
  display->os = kOsCode;
  display->is_main = monitor.primary;
  display->is_active = true;
  display->is_online = monitor.online;
  display->is_builtin = monitor.builtin;
  display->x = monitor.x;
  display->y = monitor.y;
  display->width = monitor.width > 0 ? static_cast<uint32_t>(monitor.width) : 0;
  display->height = monitor.height > 0 ? static_cast<uint32_t>(monitor.height) : 0;
  // The monitor may be a part of what its output shows (xrandr --setmonitor): the scale is
  // the mode over the space it spans, not over the monitor.
  display->multiple = ScalePercent(monitor.mode_width > 0 ? monitor.mode_width : 0,
                                   monitor.mode_span > 0 ? monitor.mode_span : 0);
  return display;
}

DisplayDevice::DisplayList DisplayDevice::GetDisplayList() {
  // The capture loop asks every 30 ms: keep one connection rather than open one per call.
  // Never destroyed: no X call runs from a static destructor at exit.
  static std::mutex mutex;
  static MonitorEnumerator* enumerator = nullptr;
  std::vector<MonitorInfo> monitors;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!enumerator)
      enumerator = MonitorEnumerator::Create().release();
    if (enumerator)
      monitors = enumerator->GetMonitors();
  }
  DisplayList list;
  list.reserve(monitors.size());
  for (const MonitorInfo& monitor : monitors)
    list.push_back(FromMonitor(monitor));
  return list;
}

}  // namespace quorvale
