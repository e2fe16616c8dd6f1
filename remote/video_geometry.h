// The video window's arithmetic: fitting the host's display into the window, picture
// pixels to the host's desktop and back, and cursor images to the picture's scale.
#ifndef REMOTE_VIDEO_GEOMETRY_H_
#define REMOTE_VIDEO_GEOMETRY_H_

#include <cstdint>

namespace quorvale {

// The smallest scale: a window far smaller than the host's display still shows a picture
// (and a scale of 0 would divide the input positions by zero).
inline constexpr float kMinVideoScale = 0.01f;

struct PictureFit {
  float scale = 1.0f;
  float vertical_ratio = 1.0f;
  int32_t width = 0;
  int32_t height = 0;
  // False while the host's display has no area: no input is sent then.
  bool has_picture = false;
};

// Render modes 1 and 2 fit the image into the view in steps of 0.01, never enlarging the
// ratio; any other mode shows the image at its own size with scale 1.
PictureFit FitPicture(uint8_t render_mode,
                      int32_t view_width,
                      int32_t view_height,
                      int64_t image_width,
                      int64_t image_height);

// A position in the picture (view pixels) to the host's desktop: divided by the scale,
// rounded half away from zero, moved by the display's origin.
struct DesktopPoint {
  int32_t x = 0;
  int32_t y = 0;
};
DesktopPoint PictureToDesktop(int32_t x,
                              int32_t y,
                              float scale,
                              int32_t origin_x,
                              int32_t origin_y);

// The host's cursor position to picture pixels (truncated toward zero; negative when the
// cursor is left of or above the shown display).
DesktopPoint DesktopToPicture(int32_t x,
                              int32_t y,
                              float scale,
                              int32_t origin_x,
                              int32_t origin_y);

// A cursor image's hot spot and size at the picture's scale. `multiple` is the display's
// pixels per point times 100; a macOS host (os 3) reports image pixels, so they are
// divided by it, any other host's are multiplied. A multiple of 0 or less counts as 100.
struct CursorGeometry {
  int32_t hot_x = 0;
  int32_t hot_y = 0;
  int32_t width = 0;
  int32_t height = 0;
};
CursorGeometry ScaleCursorGeometry(int32_t hot_x,
                                   int32_t hot_y,
                                   uint32_t width,
                                   uint32_t height,
                                   float scale,
                                   uint8_t os,
                                   int32_t multiple);

}  // namespace quorvale

#endif  // REMOTE_VIDEO_GEOMETRY_H_
