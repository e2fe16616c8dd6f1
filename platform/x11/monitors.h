// The desktop's monitors as the window system reports them.
#ifndef PLATFORM_X11_MONITORS_H_
#define PLATFORM_X11_MONITORS_H_

#include <memory>
#include <vector>

namespace quorvale {

struct MonitorInfo {
  bool primary = false;
  bool online = false;
  bool builtin = false;
  // Bounds in the desktop's global space (top-left origin, y downwards), in its units.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  // Pixel width of the mode that feeds the monitor, and the width that mode spans in the
  // global space (smaller on a scaled-down, high-density set-up); 0 when the monitor has
  // no output (a region declared with xrandr --setmonitor ... none).
  int mode_width = 0;
  int mode_span = 0;
};

class MonitorEnumerator {
 public:
  // X11: XRandR 1.5 monitors on a connection of its own. Callable from any thread (the
  // connection is locked). Null when there is no display.
  static std::unique_ptr<MonitorEnumerator> Create();
  virtual ~MonitorEnumerator() = default;

  // The active monitors, the primary one first (the first one counts as primary when the
  // server names none). Empty when the query fails.
  virtual std::vector<MonitorInfo> GetMonitors() = 0;
};

}  // namespace quorvale

#endif  // PLATFORM_X11_MONITORS_H_
