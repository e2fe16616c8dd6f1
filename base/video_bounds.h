// The largest picture a peer's video may have. No real display is wider or taller; a
// frame beyond it is refused before anything is allocated for it, since its side alone
// decides how much memory drawing it would take.
#ifndef BASE_VIDEO_BOUNDS_H_
#define BASE_VIDEO_BOUNDS_H_

#include <atomic>
#include <cstdint>

#include "rtc_base/logging.h"

namespace quorvale {

inline constexpr int kMaxVideoSide = 8192;

constexpr bool VideoSizeAllowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kMaxVideoSide && height <= kMaxVideoSide;
}

// One call's refusals: a log line for the first only, since a peer may send such frames
// thirty times a second. Any thread.
class VideoSizeGate {
 public:
  explicit VideoSizeGate(const char* who) : who_(who) {}
  VideoSizeGate(const VideoSizeGate&) = delete;
  VideoSizeGate& operator=(const VideoSizeGate&) = delete;

  bool Admit(int64_t width, int64_t height) {
    if (VideoSizeAllowed(width, height))
      return true;
    if (!logged_.exchange(true)) {
      RTC_LOG(LS_WARNING) << who_ << ", frame of " << width << "x" << height
                          << " refused (a side outside 1.." << kMaxVideoSide
                          << "), the call's further ones dropped unlogged";
    }
    return false;
  }

 private:
  const char* const who_;
  std::atomic<bool> logged_{false};
};

}  // namespace quorvale

#endif  // BASE_VIDEO_BOUNDS_H_
