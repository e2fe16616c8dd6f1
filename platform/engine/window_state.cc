// A window's state as its document sees it (Window.this.state and "statechange"):
// shown, minimised, maximised, hidden or full screen. Under a window manager the
// requests go to it and its answers are followed; without one (a bare X server) the
// window is placed here, so the buttons still do what they say.
#include <gdk/gdkx.h>

#include <cmath>

#include "platform/engine/window_host.h"
#include "platform/x11/monitors.h"
#include "rtc_base/logging.h"

namespace sciter::engine {

namespace {

// Runs in the page: `s` is the new state.
constexpr char kStateBody[] =
    "if (globalThis.__quorvale) globalThis.__quorvale.windowState(Number(s));";

bool HasWindowManager(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  return screen && GDK_IS_X11_SCREEN(screen) &&
         gdk_x11_screen_supports_net_wm_hint(
             screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN"));
}

}  // namespace

int WindowHost::ScreenIndex() const {
  if (!gtk_window_)
    return -1;
  std::unique_ptr<quorvale::MonitorEnumerator> e = quorvale::MonitorEnumerator::Create();
  if (!e)
    return -1;
  const std::vector<quorvale::MonitorInfo> monitors = e->GetMonitors();
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(gtk_window_), &x, &y);
  gtk_window_get_size(GTK_WINDOW(gtk_window_), &width, &height);
  const int cx = x + width / 2, cy = y + height / 2;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const quorvale::MonitorInfo& m = monitors[i];
    if (cx >= m.x && cx < m.x + m.width && cy >= m.y && cy < m.y + m.height)
      return static_cast<int>(i);
  }
  // A window off every monitor counts as on the first one, where GTK would put it.
  return monitors.empty() ? -1 : 0;
}

GdkRectangle WindowHost::ScreenRect() const {
  GdkRectangle r = {0, 0, 0, 0};
  std::unique_ptr<quorvale::MonitorEnumerator> e = quorvale::MonitorEnumerator::Create();
  const int index = ScreenIndex();
  if (e && index >= 0) {
    const std::vector<quorvale::MonitorInfo> monitors = e->GetMonitors();
    if (static_cast<size_t>(index) < monitors.size()) {
      const quorvale::MonitorInfo& m = monitors[index];
      r = {m.x, m.y, m.width, m.height};
    }
  }
  if (r.width <= 0)
    r = WorkArea();
  return r;
}

void WindowHost::SetState(int state) {
  if (!gtk_window_ || state < kStateShown || state > kStateFullScreen)
    return;
  CancelPendingExpand();
  GtkWindow* w = GTK_WINDOW(gtk_window_);
  if (state == state_ && state != kStateShown)
    return;
  const bool managed = HasWindowManager(gtk_window_);
  if (managed) {
    // The window manager answers with a window-state event, which sets state_.
    switch (state) {
      case kStateShown:
        gtk_window_unfullscreen(w);
        gtk_window_unmaximize(w);
        gtk_window_deiconify(w);
        gtk_widget_show(gtk_window_);
        gtk_window_present(w);
        break;
      case kStateMinimized:
        gtk_window_iconify(w);
        break;
      case kStateMaximized:
        gtk_window_unfullscreen(w);
        gtk_window_maximize(w);
        break;
      case kStateHidden:
        gtk_widget_hide(gtk_window_);
        UpdateState(kStateHidden);
        break;
      case kStateFullScreen:
        gtk_window_fullscreen(w);
        break;
    }
    return;
  }
  // No window manager: the window is put in place here. Its normal place is kept from
  // the moment it leaves it.
  if (state_ == kStateShown && (state == kStateMaximized || state == kStateFullScreen)) {
    // A window put back a moment ago still reports where it was placed until it has
    // arrived; its normal place is the one it was put back to.
    if (!returning_) {
      gtk_window_get_position(w, &normal_.x, &normal_.y);
      gtk_window_get_size(w, &normal_.width, &normal_.height);
    }
  }
  const bool was_placed = state_ == kStateMaximized || state_ == kStateFullScreen;
  switch (state) {
    case kStateShown:
      if (!gtk_widget_get_visible(gtk_window_))
        gtk_widget_show(gtk_window_);
      if (was_placed && normal_.width > 0) {
        gtk_window_move(w, normal_.x, normal_.y);
        gtk_window_resize(w, normal_.width, normal_.height);
        returning_ = true;
      }
      gtk_window_present(w);
      break;
    case kStateMinimized:
    case kStateHidden:
      // Nothing shows a minimised window here: it comes back with state 1 or Expand.
      gtk_widget_hide(gtk_window_);
      break;
    case kStateMaximized:
    case kStateFullScreen: {
      const GdkRectangle r = state == kStateMaximized ? WorkArea() : ScreenRect();
      if (!gtk_widget_get_visible(gtk_window_))
        gtk_widget_show(gtk_window_);
      if (r.width > 0 && r.height > 0) {
        gtk_window_move(w, r.x, r.y);
        gtk_window_resize(w, r.width, r.height);
      }
      returning_ = false;
      break;
    }
  }
  UpdateState(state);
}

void WindowHost::UpdateState(int state) {
  if (state == state_)
    return;
  RTC_LOG(LS_INFO) << "window state " << state_ << " -> " << state;
  state_ = state;
  PushState();
}

void WindowHost::PushState() {
  if (!view_ || !bridge_ready_)
    return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "s", "s", std::to_string(state_).c_str());
  webkit_web_view_call_async_javascript_function(view_, kStateBody, -1, g_variant_dict_end(&dict),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean WindowHost::OnWindowState(GtkWidget* widget, GdkEventWindowState* e, gpointer self) {
  auto* host = static_cast<WindowHost*>(self);
  // Without a window manager GTK reports only what it does itself (maps and unmaps),
  // which SetState has counted already.
  if (!HasWindowManager(widget))
    return FALSE;
  const GdkWindowState s = e->new_window_state;
  int state = kStateShown;
  if (s & GDK_WINDOW_STATE_WITHDRAWN)
    state = kStateHidden;
  else if (s & GDK_WINDOW_STATE_ICONIFIED)
    state = kStateMinimized;
  else if (s & GDK_WINDOW_STATE_FULLSCREEN)
    state = kStateFullScreen;
  else if (s & GDK_WINDOW_STATE_MAXIMIZED)
    state = kStateMaximized;
  host->UpdateState(state);
  return FALSE;
}

gboolean WindowHost::OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
  auto* host = static_cast<WindowHost*>(self);
  // Arrived at its normal place: from now on the window reports where it is.
  if (host->returning_ && e->x == host->normal_.x && e->y == host->normal_.y &&
      e->width == host->normal_.width && e->height == host->normal_.height)
    host->returning_ = false;
  return FALSE;
}

value WindowHost::StateRequest(const std::string& op, const Json::Value& msg) {
  if (!gtk_window_)
    return value::make_error("the window is gone");
  if (op == "screen")
    return value(ScreenIndex());
  if (msg["s"].isNumeric()) {
    const double s = msg["s"].asDouble();
    if (std::isfinite(s))
      SetState(static_cast<int>(s));
  }
  return value(state_);
}

}  // namespace sciter::engine
