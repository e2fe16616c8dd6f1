// A native drawing area over a rectangle of a window's page, for video: the page cannot
// paint a full-screen picture at 30 frames a second without compositing, a native window
// above it can. The web view goes into an overlay whose top child is an opaque drawing
// area with a native window of its own; frames arrive through its video destination from
// any thread and are drawn scaled to the area, with a cursor image painted in the same
// draw. Pointer and key events over the area are the area's own, except in its hole.
// Main thread, except the destination.
#ifndef PLATFORM_ENGINE_NATIVE_VIDEO_AREA_H_
#define PLATFORM_ENGINE_NATIVE_VIDEO_AREA_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/engine/sciter_behavior.h"

typedef struct _GtkWidget GtkWidget;

namespace sciter {

class window;

// Engine event codes of the records below (the sinking phase is flagged).
enum native_event_code : unsigned {
  NATIVE_SINKING = 0x8000,
  NATIVE_MOUSE_ENTER = 0,
  NATIVE_MOUSE_LEAVE = 1,
  NATIVE_MOUSE_MOVE = 2,
  NATIVE_MOUSE_UP = 3,
  NATIVE_MOUSE_DOWN = 4,
  NATIVE_MOUSE_WHEEL = 6,
  NATIVE_KEY_DOWN = 0,
  NATIVE_KEY_UP = 1,
};
// Button bits and modifier bits of the records.
enum native_buttons : unsigned {
  NATIVE_BUTTON_MAIN = 1,
  NATIVE_BUTTON_PROP = 2,
  NATIVE_BUTTON_MIDDLE = 4
};
enum native_key_state : unsigned {
  NATIVE_CONTROL = 1,
  NATIVE_SHIFT = 2,
  NATIVE_ALT = 4,
  NATIVE_CAPS = 8,
};

struct native_mouse_event {
  unsigned cmd = 0;  // with NATIVE_SINKING: the area is the target
  int x = 0;         // relative to the area
  int y = 0;
  unsigned buttons = 0;  // for a wheel: the delta, 120 a step, positive upwards, as 16 bits
  unsigned keyboard_state = 0;
};

struct native_key_event {
  unsigned cmd = 0;        // NATIVE_KEY_DOWN or NATIVE_KEY_UP
  unsigned x_keycode = 0;  // the X server's keycode
  unsigned keyboard_state = 0;
};

class native_video_area {
 public:
  struct handlers {
    std::function<bool(const native_mouse_event&)> mouse;
    std::function<bool(const native_key_event&)> key;
    // The area lost the keyboard focus.
    std::function<void()> focus_out;
  };
  struct stats {
    int64_t frames_received = 0;
    int64_t frames_drawn = 0;
    int64_t draws = 0;
    // Time the draws that showed a new frame spent on the main thread.
    int64_t frame_draw_us = 0;
  };

  // Null when the window has no native window or page.
  static std::unique_ptr<native_video_area> create(window* w, handlers h);
  virtual ~native_video_area() = default;

  // The rectangle in the page's coordinates; an empty one hides the area (so that the
  // page's menus can show there).
  virtual void set_rect(int x, int y, int width, int height) = 0;
  // A rectangle in the page's coordinates that the area leaves to the page, a panel of the
  // page over the picture: there the page shows and gets the pointer, the rest of the
  // picture stays. An empty one gives the area its whole rectangle back.
  virtual void set_hole(int x, int y, int width, int height) = 0;
  // The area shows the part of a larger picture (the element scrolled, or cut by the
  // page's edges): the whole is full_width x full_height, the area's top left is at
  // (offset_x, offset_y) in it. Event positions and the cursor are in the whole's
  // pixels. A full size of 0 makes the area the whole (the default).
  virtual void set_visible_part(int offset_x, int offset_y, int full_width, int full_height) = 0;
  // The pointer's shape over the area: a picture (R, G, B, A bytes) with its hot spot,
  // or the default arrow for an empty one.
  virtual void set_pointer_image(int hot_x,
                                 int hot_y,
                                 int width,
                                 int height,
                                 const std::vector<uint8_t>& rgba) = 0;
  // Where frames go; any thread.
  virtual video_destination* destination() = 0;
  // A cursor picture (R, G, B, A bytes, not premultiplied) and its hot spot, in area pixels.
  virtual void set_cursor_image(int hot_x,
                                int hot_y,
                                int width,
                                int height,
                                const std::vector<uint8_t>& rgba) = 0;
  // The cursor's place in area pixels (the hot spot goes there).
  virtual void set_cursor_position(int x, int y) = 0;
  virtual void set_cursor_visible(bool visible) = 0;
  // Keyboard focus to the area.
  virtual void focus() = 0;
  virtual stats get_stats() const = 0;
  virtual GtkWidget* widget() const = 0;
};

}  // namespace sciter

#endif  // PLATFORM_ENGINE_NATIVE_VIDEO_AREA_H_
