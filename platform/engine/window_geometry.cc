// A window's place and size as its document sets them, its icon, and the
// caption area that drags it.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

#include "platform/engine/window_host.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace sciter::engine {

namespace {

// Target for the larger side of a picture whose size the loader reports, such as an SVG.
constexpr int kIconSize = 128;
// Bound on any side or coordinate taken from a page message: Side clamps to 0..16384, Coordinate
// to -16384..16384.
constexpr int kMaxSide = 16384;

// Non-numeric values give 0, which callers read as not given.
int Side(const Json::Value& v) {
  return v.isNumeric() ? std::clamp(static_cast<int>(v.asDouble()), 0, kMaxSide) : 0;
}

int Coordinate(const Json::Value& v) {
  return v.isNumeric() ? std::clamp(static_cast<int>(v.asDouble()), -kMaxSide, kMaxSide) : 0;
}

}  // namespace

// Sizes larger than a known work area are cut to it; an alignment outside 1 to 9 becomes 5, the
// centre. Example: area 0, 0, 1920 by 1080 and 800 by 600 at 5 give column 1, row 1, so left 560,
// top 240; at 7 it is column 0, row 0, the top left corner.
RECT PlaceOnWorkArea(const GdkRectangle& area, int width, int height, int alignment) {
  if (area.width > 0)
    width = std::min(width, area.width);
  if (area.height > 0)
    height = std::min(height, area.height);
  if (alignment < 1 || alignment > 9)
    alignment = 5;
  // As on a numeric keypad: 7 8 9 on top, 1 2 3 at the bottom.
  const int column = (alignment - 1) % 3;
  const int row = 2 - (alignment - 1) / 3;
  RECT r;
  r.left = area.x + (column == 0 ? 0 : column == 1 ? (area.width - width) / 2 : area.width - width);
  r.top = area.y + (row == 0 ? 0 : row == 1 ? (area.height - height) / 2 : area.height - height);
  r.right = r.left + width;
  r.bottom = r.top + height;
  return r;
}

// Tries the monitor showing this window, then the primary monitor, then the first one; with none,
// the area stays all zero.
GdkRectangle WindowHost::WorkArea() const {
  GdkRectangle area = {0, 0, 0, 0};
  GdkDisplay* display = gdk_display_get_default();
  if (!display)
    return area;
  GdkMonitor* monitor = nullptr;
  GdkWindow* native = gtk_window_ ? gtk_widget_get_window(gtk_window_) : nullptr;
  if (native)
    monitor = gdk_display_get_monitor_at_window(display, native);
  if (!monitor)
    monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor)
    gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// Each op answers with an empty value, except workArea, which returns its rectangle, and a missing
// window, which gives an error. Any op not named below starts a caption drag.
value WindowHost::Geometry(const std::string& op, const Json::Value& msg) {
  if (!gtk_window_)
    return value::make_error("the window is gone");
  GtkWindow* w = GTK_WINDOW(gtk_window_);
  if (op == "workArea") {
    GdkRectangle area = WorkArea();
    value r = value::make_map();
    r.set_item("x", value(area.x));
    r.set_item("y", value(area.y));
    r.set_item("width", value(area.width));
    r.set_item("height", value(area.height));
    return r;
  }
  if (op == "move") {
    gtk_window_move(w, Coordinate(msg["x"]), Coordinate(msg["y"]));
    const int width = Side(msg["w"]), height = Side(msg["h"]);
    // Both sides must be positive to resize; a move with no size only moves.
    if (width > 0 && height > 0)
      gtk_window_resize(w, width, height);
    return value();
  }
  if (op == "sizeLimits") {
    const Json::Value& min = msg["min"];
    const Json::Value& max = msg["max"];
    // Each limit changes only when given as a two-entry array; a zero side clears that limit.
    if (min.isArray() && min.size() == 2) {
      min_width_ = Side(min[0]);
      min_height_ = Side(min[1]);
    }
    if (max.isArray() && max.size() == 2) {
      max_width_ = Side(max[0]);
      max_height_ = Side(max[1]);
    }
    ApplySizeHints();
    return value();
  }
  if (op == "resizable") {
    // A missing or non-boolean r makes the window resizable.
    gtk_window_set_resizable(w, msg["r"].isBool() ? msg["r"].asBool() : true);
    return value();
  }
  if (op == "frame") {
    // Only a window made with a title bar gets one back for a plain frame.
    if (flags_ & SW_TITLEBAR)
      gtk_window_set_decorated(w, !(msg["x"].isBool() && msg["x"].asBool()));
    return value();
  }
  if (op == "icon") {
    if (msg["u"].isString())
      SetIconFrom(msg["u"].asString());
    return value();
  }
  // op == "drag"
  BeginCaptionDrag();
  return value();
}

// Example: min 400 by 300 with max 200 by 0 gives max 400 by 16384, since an unset max side means
// no bound and a max below the min is raised to it. With all four limits zero the mask is empty.
void WindowHost::ApplySizeHints() {
  GdkGeometry geometry = {};
  unsigned mask = 0;
  if (min_width_ > 0 || min_height_ > 0) {
    geometry.min_width = min_width_;
    geometry.min_height = min_height_;
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (max_width_ > 0 || max_height_ > 0) {
    geometry.max_width = max_width_ > 0 ? max_width_ : kMaxSide;
    geometry.max_height = max_height_ > 0 ? max_height_ : kMaxSide;
    geometry.max_width = std::max(geometry.max_width, geometry.min_width);
    geometry.max_height = std::max(geometry.max_height, geometry.min_height);
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(gtk_window_), nullptr, &geometry,
                                static_cast<GdkWindowHints>(mask));
}

void WindowHost::SetIconFrom(const std::string& uri) {
  if (uri.rfind("this://", 0) != 0) {
    RTC_LOG(LS_WARNING) << "SetIconFrom, not one of our documents, uri=" << uri.substr(0, 256);
    return;
  }
  std::optional<std::vector<uint8_t>> bytes = FetchResource(uri);
  if (!bytes) {
    RTC_LOG(LS_WARNING) << "SetIconFrom, not found, uri=" << uri;
    return;
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // Pictures without a size of their own (SVG) are drawn at the icon size.
  g_signal_connect(loader, "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* l, int width, int height, gpointer) {
                     if (width <= 0 || height <= 0)
                       return;
                     // Example: 256 by 64 scales by 0.5 to 128 by 32; a side never goes below one
                     // pixel.
                     const double scale = static_cast<double>(kIconSize) / std::max(width, height);
                     gdk_pixbuf_loader_set_size(l, std::max(1, static_cast<int>(width * scale)),
                                                std::max(1, static_cast<int>(height * scale)));
                   }),
                   nullptr);
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, bytes->data(), bytes->size(), &error);
  // Close gets the error slot only when write succeeded, so an error already set by write is not
  // overwritten.
  ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf && gtk_window_) {
    gtk_window_set_icon(GTK_WINDOW(gtk_window_), pixbuf);
  } else {
    RTC_LOG(LS_WARNING) << "SetIconFrom, not a picture, uri=" << uri
                        << ", err=" << (error ? error->message : "");
  }
  if (error)
    g_error_free(error);
  // The pixbuf belongs to the loader, so it is set on the window before the loader is released.
  g_object_unref(loader);
}

void WindowHost::BeginCaptionDrag() {
  GdkDisplay* display = gtk_widget_get_display(gtk_window_);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(gtk_window_));
  if (!pointer || !root)
    return;
  int x = 0, y = 0;
  GdkModifierType mask = static_cast<GdkModifierType>(0);
  // The position on the root window gives the pointer in screen coordinates, the ones
  // begin_move_drag takes.
  gdk_window_get_device_position(root, pointer, &x, &y, &mask);
  // The page's request comes a little after the press: drag only while the
  // button is still down, or the window would follow a released pointer.
  if (!(mask & GDK_BUTTON1_MASK))
    return;
  gtk_window_begin_move_drag(GTK_WINDOW(gtk_window_), 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace sciter::engine
