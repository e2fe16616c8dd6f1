#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <gtk/gtk.h>

#include <atomic>

#include "platform/x11/cursor_visibility.h"
#include "platform/x11/pointer_state.h"
#include "platform/x11/x_connection.h"
#include "rtc_base/logging.h"

namespace quorvale {
namespace {

class XFixesCursorVisibility : public CursorVisibility {
 public:
  explicit XFixesCursorVisibility(std::unique_ptr<XConnection> connection)
      : connection_(std::move(connection)) {}

  ~XFixesCursorVisibility() override { Show(true); }

  void Show(bool show) override {
    auto lock = connection_->lock();
    // XFixes counts hides per client: show exactly what this object hid, no more.
    if (show == !hidden_ || !connection_->alive())
      return;
    Display* display = connection_->display();
    if (show)
      XFixesShowCursor(display, DefaultRootWindow(display));
    else
      XFixesHideCursor(display, DefaultRootWindow(display));
    XFlush(display);
    hidden_ = !show;
  }

  bool hidden() const override { return hidden_; }

 private:
  std::unique_ptr<XConnection> connection_;
  std::atomic<bool> hidden_{false};
};

class XPointerState : public PointerState {
 public:
  explicit XPointerState(std::unique_ptr<XConnection> connection)
      : connection_(std::move(connection)) {
    settings_ = gtk_settings_get_default();
    if (!settings_)
      return;
    g_object_ref(settings_);
    ReadInterval();
    handler_ = g_signal_connect(settings_, "notify::gtk-double-click-time",
                                G_CALLBACK(&XPointerState::OnIntervalChanged), this);
  }

  ~XPointerState() override {
    if (settings_) {
      g_signal_handler_disconnect(settings_, handler_);
      g_object_unref(settings_);
    }
  }

  std::optional<PointerLocation> Location() override {
    Query query;
    if (!QueryPointer(&query))
      return std::nullopt;
    return PointerLocation{query.root_x, query.root_y};
  }

  uint32_t PressedButtons() override {
    Query query;
    if (!QueryPointer(&query))
      return 0;
    uint32_t buttons = 0;
    if (query.mask & Button1Mask)
      buttons |= kPressedLeft;
    if (query.mask & Button3Mask)
      buttons |= kPressedRight;
    if (query.mask & Button2Mask)
      buttons |= kPressedMiddle;
    return buttons;
  }

  int DoubleClickIntervalMs() const override { return interval_ms_.load(); }

 private:
  struct Query {
    int root_x = 0, root_y = 0;
    unsigned int mask = 0;
  };

  bool QueryPointer(Query* query) {
    auto lock = connection_->lock();
    if (!connection_->alive())
      return false;
    Display* display = connection_->display();
    Window root, child;
    int win_x, win_y;
    return XQueryPointer(display, DefaultRootWindow(display), &root, &child, &query->root_x,
                         &query->root_y, &win_x, &win_y, &query->mask);
  }

  void ReadInterval() {
    gint ms = 0;
    g_object_get(settings_, "gtk-double-click-time", &ms, nullptr);
    interval_ms_.store(ms > 0 ? ms : kDefaultDoubleClickMs);
  }

  static void OnIntervalChanged(GObject*, GParamSpec*, gpointer self) {
    static_cast<XPointerState*>(self)->ReadInterval();
  }

  std::unique_ptr<XConnection> connection_;
  GtkSettings* settings_ = nullptr;
  gulong handler_ = 0;
  std::atomic<int> interval_ms_{kDefaultDoubleClickMs};
};

}  // namespace

std::unique_ptr<CursorVisibility> CursorVisibility::Create() {
  auto connection = XConnection::Open();
  if (!connection)
    return nullptr;
  int event_base, error_base, major = 4, minor = 0;
  {
    auto lock = connection->lock();
    if (!XFixesQueryExtension(connection->display(), &event_base, &error_base) ||
        !XFixesQueryVersion(connection->display(), &major, &minor) || major < 4) {
      RTC_LOG(LS_ERROR) << "CursorVisibility::Create"
                        << ", XFixes 4 missing";
      return nullptr;
    }
  }
  return std::make_unique<XFixesCursorVisibility>(std::move(connection));
}

std::unique_ptr<PointerState> PointerState::Create() {
  auto connection = XConnection::Open();
  if (!connection)
    return nullptr;
  return std::make_unique<XPointerState>(std::move(connection));
}

}  // namespace quorvale
