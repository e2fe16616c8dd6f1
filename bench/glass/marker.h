// The frame marker that the glass-to-glass benchmarks paint on a host screen and read back
// from a viewer's screen: a strip of cells, each black or white, holding a frame number and
// its complement, so that a torn or blurred read is recognised and skipped.
#ifndef BENCH_GLASS_MARKER_H_
#define BENCH_GLASS_MARKER_H_

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvale::bench {

inline constexpr int kMarkerBits = 12;
inline constexpr int kMarkerCells = 2 * kMarkerBits;
inline constexpr int kMarkerCell = 24;  // pixels a side on the host screen
inline constexpr int kMarkerX = 48;
inline constexpr int kMarkerY = 48;
inline constexpr int kMarkerWidth = kMarkerCells * kMarkerCell;
// The calibration colour: the only pure magenta on the screen while the watcher looks.
inline constexpr uint32_t kCalibrationRgb = 0xff00ff;

// The reaction benchmark's window in the middle of the host screen, and the two colours
// it shows in turn, one press each: a dark red and a dark blue, told apart after any
// compression.
inline constexpr int kReactorWidth = 400;
inline constexpr int kReactorHeight = 300;
inline constexpr uint32_t kReactionColours[2] = {0xb01818, 0x1818b0};

// Which of the two colours an RGB pixel shows: 0, 1, or -1 for neither.
inline int ReactionColour(uint32_t rgb) {
  const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  if (r > b + 80 && r > g + 80)
    return 0;
  if (b > r + 80 && b > g + 80)
    return 1;
  return -1;
}

// Cell i (left to right) is white when bit i of the code is set.
inline uint32_t MarkerCode(uint32_t frame) {
  const uint32_t value = frame & ((1u << kMarkerBits) - 1);
  return value | ((~value & ((1u << kMarkerBits) - 1)) << kMarkerBits);
}

// The frame number modulo 2^12, when the cells hold a consistent code.
inline std::optional<uint32_t> DecodeMarker(uint32_t cells) {
  const uint32_t mask = (1u << kMarkerBits) - 1;
  const uint32_t value = cells & mask;
  if (((cells >> kMarkerBits) & mask) != (~value & mask))
    return std::nullopt;
  return value;
}

// The monotonic clock in nanoseconds, which every process on the machine shares.
inline int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// The value at the fraction q of the sorted values (nearest rank).
inline double Percentile(std::vector<double> v, double q) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5));
  return v[i];
}

}  // namespace quorvale::bench

#endif  // BENCH_GLASS_MARKER_H_
