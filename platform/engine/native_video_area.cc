/*
 * Puts a drawing area over a window's web view, shows video frames and a drawn cursor in it, and
 * passes its pointer, wheel, key and focus events to the caller's handlers. The constructor moves
 * the web view into a GTK overlay with the area on top. AreaDestination copies frames from any
 * thread into a back buffer and queues one main-loop redraw. The draw handler swaps that buffer to
 * the front and paints it, scaled to the whole picture's size and shifted by the visible part's
 * offset. A hole rectangle is cut from the area's window shapes and its paint, so the page shows
 * through there and takes the pointer there.
 */
#include "platform/engine/native_video_area.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "base/video_bounds.h"
#include "platform/engine/sciter_window.h"
#include "rtc_base/logging.h"

namespace sciter {

namespace {

// Frames from any thread, drawn on the main thread: the newest one wins, one redraw
// queued at a time, nothing waits for the main thread.
class AreaDestination : public video_destination {
 public:
  // Holds the widget without a reference; Disconnect clears it when the widget or the Area goes
  // away.
  explicit AreaDestination(GtkWidget* area) : area_(area) {}

  // Main thread.
  void Disconnect() {
    // The lock makes a queued redraw read either the widget or null, never a stale pointer; once
    // alive_ is false, render_frame refuses every frame.
    std::lock_guard<std::mutex> lock(mu_);
    area_ = nullptr;
    alive_.store(false);
  }

  // False once Disconnect has run.
  bool is_alive() override { return alive_.load(); }
  bool start_streaming(int width, int height, int color_space, om::iasset*) override {
    // Only four-byte-per-pixel layouts are taken, and a size that VideoSizeAllowed refuses fails
    // the start.
    if (!quorvale::VideoSizeAllowed(width, height) ||
        (color_space != COLOR_SPACE_RGB32 && color_space != COLOR_SPACE_RGBA))
      return false;
    std::lock_guard<std::mutex> lock(mu_);
    width_ = width;
    height_ = height;
    color_space_ = color_space;
    return true;
  }
  // Nothing to release: the buffers stay for the next stream.
  bool stop_streaming() override { return true; }
  // Allocates ahead of the first frame, so the copy in render_frame need not allocate.
  void prepare_buffers(int width, int height) override {
    if (!quorvale::VideoSizeAllowed(width, height))
      return;
    std::lock_guard<std::mutex> lock(mu_);
    // Only before any frame: no surface lies over front_ yet.
    if (fresh_ || front_width_ > 0 || surface_)
      return;
    // Four bytes a pixel: 640x480 needs 1,228,800 bytes in each buffer. The buffers only grow
    // here.
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    back_.resize(std::max(back_.size(), bytes));
    front_.resize(std::max(front_.size(), bytes));
  }
  bool render_frame(const uint8_t* data, size_t size, int stride) override {
    // A refused frame returns false and leaves both buffers untouched.
    if (!alive_.load() || !data || stride <= 0)
      return false;
    bool schedule = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The stride must cover a full row and the data must cover every row. For example, width 640
      // needs a stride of at least 2560, and with stride 2560 and height 480 at least 1,228,800
      // bytes.
      if (width_ == 0 || stride < width_ * 4 || size < static_cast<size_t>(stride) * height_)
        return false;
      back_.resize(static_cast<size_t>(width_) * height_ * 4);
      // Rows are copied one by one to drop the source's padding beyond width*4, which leaves back_
      // packed the way the surface expects.
      for (int y = 0; y < height_; ++y)
        memcpy(back_.data() + static_cast<size_t>(y) * width_ * 4,
               data + static_cast<size_t>(y) * stride, static_cast<size_t>(width_) * 4);
      back_width_ = width_;
      back_height_ = height_;
      back_rgba_ = color_space_ == COLOR_SPACE_RGBA;
      // fresh_ tells TakeSurface to swap; a frame that arrives before the last one was drawn
      // simply replaces it in back_.
      fresh_ = true;
      ++received_;
      // Only the first frame since the last redraw ran queues a call, and the main thread clears
      // the flag, so a burst of frames costs one main-loop call.
      schedule = !redraw_queued_;
      redraw_queued_ = true;
    }
    if (schedule) {
      // This reference keeps the destination alive until the queued call has run; the destroy
      // notify releases it.
      asset_add_ref();
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          [](gpointer p) -> gboolean {
            auto* d = static_cast<AreaDestination*>(p);
            GtkWidget* area = nullptr;
            {
              std::lock_guard<std::mutex> lock(d->mu_);
              d->redraw_queued_ = false;
              // Read under the lock: if Disconnect cleared it, nothing is drawn.
              area = d->area_;
            }
            if (area)
              gtk_widget_queue_draw(area);
            return G_SOURCE_REMOVE;
          },
          this, [](gpointer p) { static_cast<AreaDestination*>(p)->asset_release(); });
    }
    return true;
  }

  // Main thread, in the draw: the newest frame as a cairo surface (kept until the next).
  cairo_surface_t* TakeSurface(bool* fresh) {
    std::lock_guard<std::mutex> lock(mu_);
    *fresh = fresh_;
    // A fresh frame makes the buffers trade places, so the producer writes into the old front. The
    // old surface pointed into that buffer, so it is destroyed and made again below.
    if (fresh_) {
      front_.swap(back_);
      front_width_ = back_width_;
      front_height_ = back_height_;
      if (back_rgba_) {
        // The page's order; cairo wants B, G, R, A words.
        for (size_t i = 0; i + 3 < front_.size(); i += 4)
          std::swap(front_[i], front_[i + 2]);
      }
      fresh_ = false;
      if (surface_) {
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
      }
    }
    // ARGB32 rather than RGB24: cairo's unscaled RGB24 upload to the X window drew black.
    // Producers send opaque pixels.
    if (!surface_ && front_width_ > 0) {
      // The surface uses front_'s memory directly. front_ is resized or swapped only under this
      // lock, and prepare_buffers skips it while a surface exists.
      surface_ = cairo_image_surface_create_for_data(front_.data(), CAIRO_FORMAT_ARGB32,
                                                     front_width_, front_height_, front_width_ * 4);
    }
    return surface_;
  }
  // Frames accepted by render_frame, read under the lock for get_stats.
  int64_t received() const {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }

  // Runs before the members are destroyed, so the surface goes before the buffer it lies over.
  ~AreaDestination() override {
    if (surface_)
      cairo_surface_destroy(surface_);
  }

 private:
  // Guards every field below except alive_; it is mutable so that received() can lock it.
  mutable std::mutex mu_;
  GtkWidget* area_;
  std::atomic<bool> alive_{true};
  // The stream's size and layout from start_streaming; while width_ is 0, frames are refused.
  int width_ = 0, height_ = 0, color_space_ = COLOR_SPACE_RGB32;
  // back_ is written by render_frame and front_ is read through surface_; each buffer keeps its
  // own size below.
  std::vector<uint8_t> back_, front_;
  int back_width_ = 0, back_height_ = 0, front_width_ = 0, front_height_ = 0;
  bool back_rgba_ = false;
  bool fresh_ = false;
  bool redraw_queued_ = false;
  int64_t received_ = 0;
  cairo_surface_t* surface_ = nullptr;  // over front_, main thread
};

// Buttons held, from a GDK state mask; GDK button 3 maps to NATIVE_BUTTON_PROP and button 2 to
// NATIVE_BUTTON_MIDDLE.
unsigned ButtonBits(guint state) {
  unsigned b = 0;
  if (state & GDK_BUTTON1_MASK)
    b |= NATIVE_BUTTON_MAIN;
  if (state & GDK_BUTTON3_MASK)
    b |= NATIVE_BUTTON_PROP;
  if (state & GDK_BUTTON2_MASK)
    b |= NATIVE_BUTTON_MIDDLE;
  return b;
}

// The single button of a press or release; buttons above 3 give 0, and OnButton drops them.
unsigned ButtonBit(guint button) {
  switch (button) {
    case 1:
      return NATIVE_BUTTON_MAIN;
    case 2:
      return NATIVE_BUTTON_MIDDLE;
    case 3:
      return NATIVE_BUTTON_PROP;
    default:
      return 0;
  }
}

// GDK_MOD1_MASK is taken as Alt, and the caps lock state goes into NATIVE_CAPS.
unsigned KeyState(guint state) {
  unsigned k = 0;
  if (state & GDK_CONTROL_MASK)
    k |= NATIVE_CONTROL;
  if (state & GDK_SHIFT_MASK)
    k |= NATIVE_SHIFT;
  if (state & GDK_MOD1_MASK)
    k |= NATIVE_ALT;
  if (state & GDK_LOCK_MASK)
    k |= NATIVE_CAPS;
  return k;
}

// The window's containers hold the widgets. A weak reference tells the Area when the drawing area
// is destroyed, and from then on every method skips the widget.
class Area : public native_video_area {
 public:
  Area(window* w, handlers h) : handlers_(std::move(h)) {
    GtkWindow* gtk_window = w->get_hwnd();
    WebKitWebView* view = w->get_web_view();
    // The page moves into an overlay; the view keeps the engine's own reference.
    g_object_ref(view);
    // Removing the view drops the window's reference to it; the extra reference taken above keeps
    // it alive until the overlay holds it.
    gtk_container_remove(GTK_CONTAINER(gtk_window), GTK_WIDGET(view));
    overlay_ = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view));
    g_object_unref(view);
    area_ = gtk_drawing_area_new();
    // Start alignment lets set_rect place the area with margins inside the overlay.
    gtk_widget_set_halign(area_, GTK_ALIGN_START);
    gtk_widget_set_valign(area_, GTK_ALIGN_START);
    gtk_widget_set_can_focus(area_, TRUE);
    gtk_widget_add_events(
        area_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                   GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                   GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_FOCUS_CHANGE_MASK);
    // This keeps a show of the whole window from showing the area; only set_rect shows it, once it
    // has a size.
    gtk_widget_set_no_show_all(area_, TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), area_);
    gtk_container_add(GTK_CONTAINER(gtk_window), overlay_);
    gtk_widget_show(overlay_);
    gtk_widget_show(GTK_WIDGET(view));
    // The queued redraw takes its own reference on the destination, so the destination can outlive
    // this Area.
    destination_ = om::hasset<AreaDestination>(new AreaDestination(area_));

    g_signal_connect(area_, "realize", G_CALLBACK(+[](GtkWidget* wd, gpointer) {
                       // Without a native window of its own GTK repaints the page under it
                       // on every frame.
                       if (GdkWindow* gw = gtk_widget_get_window(wd))
                         gdk_window_ensure_native(gw);
                     }),
                     nullptr);
    // Handlers run in the order they were connected, so the native window exists before the
    // pointer and shape are applied. Passing true forces the shape even when the cut matches the
    // last one, because the window is new.
    g_signal_connect(area_, "realize", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<Area*>(self)->ApplyPointer();
                       static_cast<Area*>(self)->ApplyShape(true);
                     }),
                     this);
    g_signal_connect(area_, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(OnButton), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(OnButton), this);
    g_signal_connect(area_, "scroll-event", G_CALLBACK(OnScroll), this);
    g_signal_connect(area_, "key-press-event", G_CALLBACK(OnKey), this);
    g_signal_connect(area_, "key-release-event", G_CALLBACK(OnKey), this);
    g_signal_connect(area_, "focus-out-event", G_CALLBACK(OnFocusOut), this);
    g_signal_connect(area_, "enter-notify-event", G_CALLBACK(OnCrossing), this);
    g_signal_connect(area_, "leave-notify-event", G_CALLBACK(OnCrossing), this);
    // OnAreaGone clears area_ when GTK destroys the widget before this Area.
    g_object_weak_ref(G_OBJECT(area_), OnAreaGone, this);
  }

  // Disconnect runs first, so a queued redraw no longer reaches the widget. The signal handlers
  // are removed so that GTK stops calling into this object. If the widget is already gone, area_
  // is null and there is nothing to undo.
  ~Area() override {
    destination_->Disconnect();
    if (area_) {
      g_object_weak_unref(G_OBJECT(area_), OnAreaGone, this);
      g_signal_handlers_disconnect_by_data(area_, this);
    }
    if (cursor_)
      cairo_surface_destroy(cursor_);
    if (pointer_)
      g_object_unref(pointer_);
  }

  // A non-positive size hides the area and keeps the last rectangle. A negative x or y is clamped,
  // so (-10, 20, 320, 240) gives margins 0 and 20.
  void set_rect(int x, int y, int width, int height) override {
    if (!area_)
      return;
    if (width <= 0 || height <= 0) {
      gtk_widget_hide(area_);
      return;
    }
    x_ = std::max(0, x);
    y_ = std::max(0, y);
    width_ = width;
    height_ = height;
    gtk_widget_set_margin_start(area_, x_);
    gtk_widget_set_margin_top(area_, y_);
    gtk_widget_set_size_request(area_, width, height);
    ApplyShape();
    gtk_widget_show(area_);
    // Above the page's own native windows, whenever they were made.
    if (GdkWindow* gw = gtk_widget_get_window(area_))
      gdk_window_raise(gw);
  }
  void set_hole(int x, int y, int width, int height) override {
    // A non-positive size clears the hole.
    hole_ = width > 0 && height > 0 ? GdkRectangle{x, y, width, height} : GdkRectangle{};
    ApplyShape();
  }
  void set_visible_part(int offset_x, int offset_y, int full_width, int full_height) override {
    // With no whole size, the offset is reset too, so the draw falls back to the area's own size.
    if (full_width <= 0 || full_height <= 0)
      offset_x = offset_y = full_width = full_height = 0;
    // Unchanged values queue no redraw.
    if (offset_x == offset_x_ && offset_y == offset_y_ && full_width == full_width_ &&
        full_height == full_height_)
      return;
    offset_x_ = std::max(0, offset_x);
    offset_y_ = std::max(0, offset_y);
    full_width_ = full_width;
    full_height_ = full_height;
    Redraw();
  }
  void set_pointer_image(int hot_x,
                         int hot_y,
                         int width,
                         int height,
                         const std::vector<uint8_t>& rgba) override {
    // The old pointer is dropped first, so an empty or mismatched image leaves the area with no
    // pointer of its own.
    if (pointer_) {
      g_object_unref(pointer_);
      pointer_ = nullptr;
    }
    // The image must be exactly width*height*4 bytes; 16x16 needs 1024.
    if (width > 0 && height > 0 && rgba.size() == static_cast<size_t>(width) * height * 4 &&
        area_) {
      GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
      // The pixbuf's rows may be padded, so rows are copied at its own stride.
      const int stride = gdk_pixbuf_get_rowstride(pixbuf);
      guchar* px = gdk_pixbuf_get_pixels(pixbuf);
      for (int y = 0; y < height; ++y)
        memcpy(px + static_cast<size_t>(y) * stride,
               rgba.data() + static_cast<size_t>(y) * width * 4, static_cast<size_t>(width) * 4);
      // The hot spot is clamped into the image: in a 16-pixel-wide image, hot_x 20 becomes 15.
      pointer_ = gdk_cursor_new_from_pixbuf(gtk_widget_get_display(area_), pixbuf,
                                            std::clamp(hot_x, 0, width - 1),
                                            std::clamp(hot_y, 0, height - 1));
      g_object_unref(pixbuf);
    }
    ApplyPointer();
  }
  video_destination* destination() override { return destination_.get(); }
  void set_cursor_image(int hot_x,
                        int hot_y,
                        int width,
                        int height,
                        const std::vector<uint8_t>& rgba) override {
    // A bad size or length keeps the previous cursor image.
    if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * height * 4)
      return;
    if (cursor_)
      cairo_surface_destroy(cursor_);
    cursor_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    uint8_t* dst = cairo_image_surface_get_data(cursor_);
    const int stride = cairo_image_surface_get_stride(cursor_);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint8_t* s = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        uint8_t* d = dst + static_cast<size_t>(y) * stride + x * 4;
        // Each colour is scaled by alpha: red 200 at alpha 128 gives 200*128/255 = 100.
        const unsigned a = s[3];
        // Premultiplied B, G, R, A words.
        d[0] = static_cast<uint8_t>(s[2] * a / 255);
        d[1] = static_cast<uint8_t>(s[1] * a / 255);
        d[2] = static_cast<uint8_t>(s[0] * a / 255);
        d[3] = static_cast<uint8_t>(a);
      }
    }
    // Tells cairo that its pixels were written directly.
    cairo_surface_mark_dirty(cursor_);
    hot_x_ = hot_x;
    hot_y_ = hot_y;
    Redraw();
  }
  // Given in the whole picture's coordinates; OnDraw subtracts the hot spot and the offset.
  void set_cursor_position(int x, int y) override {
    cursor_x_ = x;
    cursor_y_ = y;
    Redraw();
  }
  void set_cursor_visible(bool visible) override {
    cursor_visible_ = visible;
    Redraw();
  }
  // Only a visible area takes the focus.
  void focus() override {
    if (area_ && gtk_widget_get_visible(area_))
      gtk_widget_grab_focus(area_);
  }
  // stats_ is kept on the main thread; only the frame count comes from the destination, under its
  // lock.
  stats get_stats() const override {
    stats s = stats_;
    s.frames_received = destination_->received();
    return s;
  }
  GtkWidget* widget() const override { return area_; }

 private:
  void Redraw() {
    if (area_)
      gtk_widget_queue_draw(area_);
  }
  // The hole in the area's coordinates; empty when the hole misses the area.
  GdkRectangle Cut() const {
    const GdkRectangle whole{0, 0, width_, height_};
    // Moves the hole from page to area coordinates: an area at (100, 50) with a hole at (120, 60,
    // 40, 30) gives a cut of (20, 10, 40, 30).
    const GdkRectangle hole{hole_.x - x_, hole_.y - y_, hole_.width, hole_.height};
    GdkRectangle cut{};
    if (!gdk_rectangle_intersect(&whole, &hole, &cut))
      cut = GdkRectangle{};
    return cut;
  }
  // The area's native window loses the hole from its shape (what it shows) and its input
  // shape (where it takes the pointer), so the page's window shows and gets the pointer
  // there; so does each window GTK keeps between it and the page's (the overlay's window
  // for its child), or GTK would send the pointer there to the overlay.
  void ApplyShape(bool again = false) {
    GdkWindow* gw = area_ ? gtk_widget_get_window(area_) : nullptr;
    if (!gw)
      return;
    const GdkRectangle whole{0, 0, width_, height_};
    const GdkRectangle cut = Cut();
    // The shape covers the area's size too: it is made again when either changes.
    if (!again && gdk_rectangle_equal(&cut, &shaped_cut_) &&
        (cut.width == 0 || gdk_rectangle_equal(&whole, &shaped_whole_)))
      return;
    // Remembered so that a repeat call does nothing; when there is no cut the size is ignored,
    // because no shape is set.
    shaped_cut_ = cut;
    shaped_whole_ = whole;
    cairo_region_t* shape = nullptr;
    // With no cut the shape stays null, which removes both shapes so the whole area shows and
    // takes the pointer.
    if (cut.width > 0) {
      shape = cairo_region_create_rectangle(&whole);
      cairo_region_subtract_rectangle(shape, &cut);
    }
    // The walk stops at the overlay's window or at the first window that is not a child, so the
    // toplevel is never shaped.
    GdkWindow* page = gtk_widget_get_window(overlay_);
    for (GdkWindow* w = gw; w && w != page && gdk_window_get_window_type(w) == GDK_WINDOW_CHILD;
         w = gdk_window_get_parent(w)) {
      gdk_window_shape_combine_region(w, shape, 0, 0);
      gdk_window_input_shape_combine_region(w, shape, 0, 0);
    }
    if (shape)
      cairo_region_destroy(shape);
    // OnDraw also clips the paint to the cut, so a new cut needs a redraw.
    Redraw();
  }
  void ApplyPointer() {
    if (GdkWindow* gw = area_ ? gtk_widget_get_window(area_) : nullptr)
      gdk_window_set_cursor(gw, pointer_);
  }
  // From the area's pixels to the whole picture's.
  int WholeX(double x) const { return static_cast<int>(x) + offset_x_; }
  // Fractions are truncated: offset 200 and an event at 10.7 give 210.
  int WholeY(double y) const { return static_cast<int>(y) + offset_y_; }

  // The widget is being finalized: area_ is cleared so no later call touches it, and the
  // destination stops taking frames.
  static void OnAreaGone(gpointer self, GObject*) {
    auto* a = static_cast<Area*>(self);
    a->area_ = nullptr;
    a->destination_->Disconnect();
  }

  // Main thread, once for each GTK draw of the area; taking the surface swaps the buffers whenever
  // a fresh frame is waiting.
  static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* a = static_cast<Area*>(self);
    ++a->stats_.draws;
    const int64_t start_us = g_get_monotonic_time();
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    bool fresh = false;
    cairo_surface_t* frame = a->destination_->TakeSurface(&fresh);
    // GTK draws the area into the page's paint too, clipped by its rectangle only.
    const GdkRectangle cut = a->Cut();
    if (cut.width > 0) {
      // An even-odd fill of the area's rectangle plus the cut leaves the area minus the hole as
      // the clip.
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_rectangle(cr, 0, 0, w, h);
      cairo_rectangle(cr, cut.x, cut.y, cut.width, cut.height);
      cairo_clip(cr);
    }
    // The whole picture's size, of which the area shows a part from the offset on.
    const int pw = a->full_width_ > 0 ? a->full_width_ : w;
    const int ph = a->full_height_ > 0 ? a->full_height_ : h;
    // Black only where no picture covers the area: filling the whole area first wrote every
    // pixel twice a frame.
    if (!frame || a->offset_x_ > 0 || a->offset_y_ > 0 || pw - a->offset_x_ < w ||
        ph - a->offset_y_ < h) {
      // With a 640x360 area, no offset and a 1280x720 picture, this fill is skipped; with a
      // 320x240 picture 320 < 640, so black goes underneath.
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_paint(cr);
    }
    if (frame) {
      const int fw = cairo_image_surface_get_width(frame);
      const int fh = cairo_image_surface_get_height(frame);
      cairo_save(cr);
      // Shifts by the offset, then scales the frame to the whole picture's size. A 640x360 frame
      // with a whole size of 1280x720 is drawn at scale 2, and the area shows the part from the
      // offset on.
      cairo_translate(cr, -a->offset_x_, -a->offset_y_);
      if (pw != fw || ph != fh)
        cairo_scale(cr, static_cast<double>(pw) / fw, static_cast<double>(ph) / fh);
      cairo_set_source_surface(cr, frame, 0, 0);
      // The fastest filter cairo offers, used when the frame is scaled.
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_FAST);
      // Not CAIRO_OPERATOR_SOURCE: cairo's unscaled copy of it to the X window drew black.
      cairo_paint(cr);
      cairo_restore(cr);
      // Only a freshly swapped frame counts. Repaints of the same frame, such as cursor moves, add
      // draws but not frames drawn, and only the first frame logs its size.
      if (fresh && ++a->stats_.frames_drawn == 1)
        RTC_LOG(LS_INFO) << "NativeVideoArea, first frame drawn, " << fw << "x" << fh;
    }
    if (a->cursor_ && a->cursor_visible_) {
      // The cursor's corner is its position minus the hot spot, moved by the offset: position
      // (300, 200), hot spot (2, 2) and offset (100, 0) place it at (198, 198).
      cairo_set_source_surface(cr, a->cursor_, a->cursor_x_ - a->hot_x_ - a->offset_x_,
                               a->cursor_y_ - a->hot_y_ - a->offset_y_);
      cairo_paint(cr);
    }
    // Only draws of a fresh frame add to the draw time.
    if (fresh)
      a->stats_.frame_draw_us += g_get_monotonic_time() - start_us;
    return TRUE;
  }

  static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer self) {
    auto* a = static_cast<Area*>(self);
    native_mouse_event m{NATIVE_SINKING | NATIVE_MOUSE_MOVE, a->WholeX(e->x), a->WholeY(e->y),
                         ButtonBits(e->state), KeyState(e->state)};
    // The handler's result decides whether GTK passes the motion on; with no handler it is passed
    // on.
    return a->handlers_.mouse && a->handlers_.mouse(m);
  }

  static gboolean OnButton(GtkWidget* widget, GdkEventButton* e, gpointer self) {
    auto* a = static_cast<Area*>(self);
    // X clients count multiple clicks from timing; the host does the same, so the extra
    // double-click events GTK adds are not passed on.
    if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE)
      return TRUE;
    // A press takes the keyboard focus so that OnKey receives keys.
    if (e->type == GDK_BUTTON_PRESS)
      gtk_widget_grab_focus(widget);
    const unsigned bit = ButtonBit(e->button);
    if (!bit)
      return TRUE;
    native_mouse_event m{
        NATIVE_SINKING | (e->type == GDK_BUTTON_PRESS ? NATIVE_MOUSE_DOWN : NATIVE_MOUSE_UP),
        a->WholeX(e->x), a->WholeY(e->y), bit, KeyState(e->state)};
    if (a->handlers_.mouse)
      a->handlers_.mouse(m);
    // Taken whether or not there is a handler, so clicks over the picture never reach the page.
    return TRUE;
  }

  static gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer self) {
    auto* a = static_cast<Area*>(self);
    // One notch is ±120, with up positive. Smooth scrolling scales delta_y, so 0.5 down gives -60.
    // Left, right and very small deltas give 0.
    int delta = 0;
    if (e->direction == GDK_SCROLL_UP)
      delta = 120;
    else if (e->direction == GDK_SCROLL_DOWN)
      delta = -120;
    else if (e->direction == GDK_SCROLL_SMOOTH)
      delta = static_cast<int>(-e->delta_y * 120);
    if (delta == 0)
      return TRUE;
    native_mouse_event m{NATIVE_SINKING | NATIVE_MOUSE_WHEEL, a->WholeX(e->x), a->WholeY(e->y),
                         static_cast<unsigned>(static_cast<uint16_t>(static_cast<int16_t>(delta))),
                         KeyState(e->state)};
    if (a->handlers_.mouse)
      a->handlers_.mouse(m);
    return TRUE;
  }

  static gboolean OnCrossing(GtkWidget*, GdkEventCrossing* e, gpointer self) {
    auto* a = static_cast<Area*>(self);
    native_mouse_event m{
        NATIVE_SINKING | (e->type == GDK_ENTER_NOTIFY ? NATIVE_MOUSE_ENTER : NATIVE_MOUSE_LEAVE),
        a->WholeX(e->x), a->WholeY(e->y), ButtonBits(e->state), KeyState(e->state)};
    if (a->handlers_.mouse)
      a->handlers_.mouse(m);
    // FALSE lets GTK go on handling the crossing.
    return FALSE;
  }

  static gboolean OnKey(GtkWidget*, GdkEventKey* e, gpointer self) {
    auto* a = static_cast<Area*>(self);
    // The hardware keycode is passed on, not a keysym.
    native_key_event k{e->type == GDK_KEY_PRESS ? NATIVE_KEY_DOWN : NATIVE_KEY_UP,
                       e->hardware_keycode, KeyState(e->state)};
    if (a->handlers_.key)
      a->handlers_.key(k);
    // Keys over the picture are the host's, never the page's (Tab would move the focus).
    return TRUE;
  }

  // Also when the whole window loses the keyboard: the keys held here get no release
  // event any more.
  static gboolean OnFocusOut(GtkWidget*, GdkEventFocus*, gpointer self) {
    auto* a = static_cast<Area*>(self);
    if (a->handlers_.focus_out)
      a->handlers_.focus_out();
    // FALSE lets GTK finish its own focus change.
    return FALSE;
  }

  handlers handlers_;
  GtkWidget* overlay_ = nullptr;
  GtkWidget* area_ = nullptr;
  // Shared with queued redraws, which each take their own reference.
  om::hasset<AreaDestination> destination_;
  cairo_surface_t* cursor_ = nullptr;
  // The cursor that OnDraw paints into the picture; it is separate from pointer_, the system
  // pointer over the area.
  int hot_x_ = 0, hot_y_ = 0, cursor_x_ = 0, cursor_y_ = 0;
  bool cursor_visible_ = false;
  // The part of the whole picture that the area shows; a whole size of zero means the area's own
  // size.
  int offset_x_ = 0, offset_y_ = 0, full_width_ = 0, full_height_ = 0;
  // The area's rectangle and its hole, in the page's coordinates.
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  GdkRectangle hole_{};
  // What the window's shape was last made of (an empty cut: no shape).
  GdkRectangle shaped_cut_{}, shaped_whole_{};
  GdkCursor* pointer_ = nullptr;
  stats stats_;
};

}  // namespace

// Null without a window, its GTK window or its web view; otherwise the Area moves the view into
// its overlay at once.
std::unique_ptr<native_video_area> native_video_area::create(window* w, handlers h) {
  if (!w || !w->get_hwnd() || !w->get_web_view())
    return nullptr;
  return std::make_unique<Area>(w, std::move(h));
}

}  // namespace sciter
