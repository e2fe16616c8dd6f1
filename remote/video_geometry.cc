/*
 * Fits the host's display into the view with one scale for both axes and converts points and
 * cursor sizes by it, clamping every integer result into int32 instead of letting a cast overflow.
 */
#include "remote/video_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvale {

namespace {

// A float ratio in steps of 0.01, truncated (so never enlarged), at least kMinVideoScale.
float StepRatio(int32_t view, int64_t image) {
  // Example: view 1000 over image 1920 gives 0.5208, 52 hundredths, so 0.52; a 1-pixel image under
  // a huge view stops at 1e6 hundredths, a ratio of 10000.
  const float ratio = static_cast<float>(view) / static_cast<float>(image);
  // The product is bounded before it becomes an integer: a huge window over a tiny
  // display must not overflow the conversion.
  const double hundredths = std::min(std::trunc(static_cast<double>(ratio) * 100.0), 1.0e6);
  const float stepped = static_cast<float>(static_cast<int32_t>(hundredths)) / 100;
  return std::max(stepped, kMinVideoScale);
}

int32_t RoundToInt(float v) {
  const float r = std::round(v);
  // A float cannot hold INT32_MAX and rounds it to 2^31, so >= catches each value whose cast would
  // overflow.
  if (r >= static_cast<float>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (r <= static_cast<float>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

int32_t TruncToInt(double v) {
  // NaN would pass the clamp unchanged, so it becomes 0 first.
  if (std::isnan(v))
    return 0;
  return static_cast<int32_t>(std::clamp<double>(std::trunc(v), std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max()));
}

}  // namespace

PictureFit FitPicture(uint8_t render_mode,
                      int32_t view_width,
                      int32_t view_height,
                      int64_t image_width,
                      int64_t image_height) {
  PictureFit fit;
  fit.has_picture = image_width > 0 && image_height > 0;
  if (!fit.has_picture)
    return fit;
  if (render_mode == 1 || render_mode == 2) {
    // With a view of no area the scale stays 1. Example: 1920x1080 in 1000x600 gives 0.52 across
    // and 0.55 down; the smaller is the scale, so the picture is 998x562 while vertical_ratio
    // keeps 0.55.
    if (view_width >= 1 && view_height >= 1) {
      const float horizontal = StepRatio(view_width, image_width);
      fit.vertical_ratio = StepRatio(view_height, image_height);
      fit.scale = std::min(horizontal, fit.vertical_ratio);
    }
    fit.width = RoundToInt(static_cast<float>(image_width) * fit.scale);
    fit.height = RoundToInt(static_cast<float>(image_height) * fit.scale);
  } else {
    // The 64-bit image size is capped, not wrapped, into int32.
    fit.width =
        static_cast<int32_t>(std::min<int64_t>(image_width, std::numeric_limits<int32_t>::max()));
    fit.height =
        static_cast<int32_t>(std::min<int64_t>(image_height, std::numeric_limits<int32_t>::max()));
  }
  return fit;
}

DesktopPoint PictureToDesktop(int32_t x,
                              int32_t y,
                              float scale,
                              int32_t origin_x,
                              int32_t origin_y) {
  const float s = std::max(scale, kMinVideoScale);
  // Example: x 100 at scale 0.52 is 192.3, rounded to 192, plus origin 1920 is 2112.
  const int64_t rx = RoundToInt(static_cast<float>(x) / s);
  const int64_t ry = RoundToInt(static_cast<float>(y) / s);
  return {TruncToInt(static_cast<double>(rx + origin_x)),
          TruncToInt(static_cast<double>(ry + origin_y))};
}

DesktopPoint DesktopToPicture(int32_t x,
                              int32_t y,
                              float scale,
                              int32_t origin_x,
                              int32_t origin_y) {
  // The differences in 64 bits: both sides come from the host.
  const int64_t dx = static_cast<int64_t>(x) - origin_x;
  const int64_t dy = static_cast<int64_t>(y) - origin_y;
  // Example: x 2112 with origin 1920 at scale 0.52 is 99.84, truncated to 99.
  return {TruncToInt(static_cast<float>(dx) * scale), TruncToInt(static_cast<float>(dy) * scale)};
}

CursorGeometry ScaleCursorGeometry(int32_t hot_x,
                                   int32_t hot_y,
                                   uint32_t width,
                                   uint32_t height,
                                   float scale,
                                   uint8_t os,
                                   int32_t multiple) {
  const float m = static_cast<float>(multiple > 0 ? multiple : 100) / 100;
  auto apply = [&](float v) {
    const float scaled = v * scale;
    // Example: a width of 64 at scale 1 with multiple 200 becomes 32 for os 3 and 128 otherwise.
    return TruncToInt(os == 3 ? scaled / m : scaled * m);
  };
  return {apply(static_cast<float>(hot_x)), apply(static_cast<float>(hot_y)),
          apply(static_cast<float>(width)), apply(static_cast<float>(height))};
}

}  // namespace quorvale
