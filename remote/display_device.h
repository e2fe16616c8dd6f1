// The local displays, one record per active display, built fresh for every caller.
#ifndef REMOTE_DISPLAY_DEVICE_H_
#define REMOTE_DISPLAY_DEVICE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvale {

struct MonitorInfo;

class DisplayDevice {
 public:
  struct Display {
    bool is_main = false;
    bool is_active = false;
    bool is_online = false;
    bool is_builtin = false;
    uint8_t os = 0;
    int32_t multiple = 0;  // scale in percent
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string name;
  };
  using DisplayList = std::vector<std::shared_ptr<Display>>;

  // The operating-system code carried in every record; peers expect this value.
  static constexpr uint8_t kOsCode = 3;

  virtual ~DisplayDevice() = default;

  // The active displays, the main display first. May be empty (no display server).
  static DisplayList GetDisplayList();

  // One record from a monitor as the window system reports it.
  static std::shared_ptr<Display> FromMonitor(const MonitorInfo& monitor);

  // Mode pixel width over the width it spans in display units, as an integer division, times 100:
  // 2x gives 200, 1.5x gives 100. A missing mode, a zero width or a mode narrower than
  // the display (which the rule would turn into 0, a divisor for the peer) gives 100.
  static int32_t ScalePercent(uint64_t mode_pixel_width, uint64_t width);
};

}  // namespace quorvale

#endif  // REMOTE_DISPLAY_DEVICE_H_
