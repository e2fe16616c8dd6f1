#include "platform/engine/window_host.h"

#include "platform/engine/sciter_engine.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace sciter::engine {

WindowHost::WindowHost(window* owner, unsigned flags, RECT frame) : owner_(owner), flags_(flags) {
  RTC_DCHECK(IsMainThread());
  gtk_window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(gtk_window_), (flags & SW_TITLEBAR) != 0);
  gtk_window_set_resizable(GTK_WINDOW(gtk_window_), (flags & SW_RESIZEABLE) != 0);
  gtk_window_set_deletable(GTK_WINDOW(gtk_window_), (flags & SW_CONTROLS) != 0);
  if (frame.right > frame.left) {
    gtk_window_move(GTK_WINDOW(gtk_window_), frame.left, frame.top);
    gtk_window_set_default_size(GTK_WINDOW(gtk_window_), frame.right - frame.left,
                                frame.bottom - frame.top);
  } else {
    gtk_window_set_default_size(GTK_WINDOW(gtk_window_), 800, 600);
    gtk_window_set_position(GTK_WINDOW(gtk_window_), GTK_WIN_POS_CENTER);
  }
  CreateView();
  gtk_container_add(GTK_CONTAINER(gtk_window_), GTK_WIDGET(view_));

  g_signal_connect(gtk_window_, "delete-event", G_CALLBACK(OnDeleteEvent), this);
  g_signal_connect(gtk_window_, "destroy", G_CALLBACK(OnDestroy), this);
}

void WindowHost::CreateView() {
  content_ = webkit_user_content_manager_new();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", Context(),
                                       "user-content-manager", content_, nullptr));
  g_object_ref_sink(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  const bool file_io = SciterGetOption(SCITER_SET_SCRIPT_RUNTIME_FEATURES) & ALLOW_FILE_IO;
  webkit_settings_set_allow_file_access_from_file_urls(settings, file_io);

  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(OnTitleChanged), this);
  g_signal_connect(content_, "script-message-with-reply-received::quorvale",
                   G_CALLBACK(OnScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kChannel,
                                                                         nullptr);
}

WindowHost::~WindowHost() {
  DetachAll();
  FailPendingCalls("window is gone");
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
  }
  if (gtk_window_) {
    g_signal_handlers_disconnect_by_data(gtk_window_, this);
    gtk_widget_destroy(gtk_window_);
  }
}

void WindowHost::Close() {
  // As the close button: the window may refuse. Done at once rather than
  // through a queued delete event, so the caller sees the window gone.
  if (!gtk_window_)
    return;
  om::hasset<window> keep(owner_);
  if (owner_->on_close_request() && gtk_window_)
    gtk_widget_destroy(gtk_window_);
}

void WindowHost::Expand() {
  if (!gtk_window_)
    return;
  gtk_widget_show_all(gtk_window_);
  gtk_window_present(GTK_WINDOW(gtk_window_));
}

void WindowHost::OnDestroyed() {
  DetachAll();
  FailPendingCalls("window is gone");
  table_.Clear();
  if (content_)
    g_signal_handlers_disconnect_by_data(content_, this);
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
    view_ = nullptr;
  }
  gtk_window_ = nullptr;
  owner_->on_destroyed();
  if (flags_ & SW_MAIN)
    application::quit();
}

gboolean WindowHost::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
  auto* host = static_cast<WindowHost*>(self);
  om::hasset<window> keep(host->owner_);
  return host->owner_->on_close_request() ? FALSE : TRUE;
}

void WindowHost::OnDestroy(GtkWidget*, gpointer self) {
  static_cast<WindowHost*>(self)->OnDestroyed();
}

void WindowHost::OnTitleChanged(WebKitWebView* view, GParamSpec*, gpointer self) {
  auto* host = static_cast<WindowHost*>(self);
  const char* title = webkit_web_view_get_title(view);
  if (host->gtk_window_ && title)
    gtk_window_set_title(GTK_WINDOW(host->gtk_window_), title);
}

void WindowHost::OnWebProcessTerminated(WebKitWebView*,
                                        WebKitWebProcessTerminationReason reason,
                                        gpointer self) {
  auto* host = static_cast<WindowHost*>(self);
  RTC_LOG(LS_ERROR) << "OnWebProcessTerminated, reason=" << static_cast<int>(reason);
  host->DetachAll();
  host->FailPendingCalls("the web process ended");
  host->table_.Clear();
  host->load_failed_ = true;
  host->load_settled_ = host->load_started_;
}

}  // namespace sciter::engine
