// The frame marker that the glass-to-glass benchmarks paint on a host screen and read back
// from a viewer's screen: a strip of cells, each black or white, holding a frame number and
// its complement, so that a torn or blurred read is recognised and skipped.
#ifndef BENCH_GLASS_MARKER_H_
#define BENCH_GLASS_MARKER_H_

#include <cstdint>
#include <optional>

namespace quorvale::bench {

inline constexpr int kMarkerBits = 12;
inline constexpr int kMarkerCells = 2 * kMarkerBits;
inline constexpr int kMarkerCell = 24;  // pixels a side on the host screen
inline constexpr int kMarkerX = 48;
inline constexpr int kMarkerY = 48;
inline constexpr int kMarkerWidth = kMarkerCells * kMarkerCell;
// The calibration colour: the only pure magenta on the screen while the watcher looks.
inline constexpr uint32_t kCalibrationRgb = 0xff00ff;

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

}  // namespace quorvale::bench

#endif  // BENCH_GLASS_MARKER_H_
