/*
 * Keeps each top-level GTK window with its WebKit view and the document in it, in a process-wide
 * list, so asynchronous callbacks find a host by id and find nothing once it is gone. Closing runs
 * through the document: the delete event calls RequestClose, which asks the page's closeRequest
 * and waits up to five seconds; OnCloseAnswer then passes the chosen close value to FinishClose,
 * whose destroy leads to OnDestroyed. Showing can be held back by ExpandWhenLoaded until the load
 * settles or a time limit passes, after which Expand maps and raises the window. OnDestroyed and
 * the destructor both fail pending calls, flush queued events and report the close value at most
 * once.
 */
#include "platform/engine/window_host.h"

#include <gdk/gdkx.h>

#include <algorithm>

#include "platform/engine/sciter_engine.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace sciter::engine {

namespace {

// How long a closing window waits for its document's close logic.
constexpr guint kCloseAnswerMs = 5000;

// The document decides whether it closes; `hv`/`v` carry a close value.
constexpr char kCloseRequestBody[] =
    "if (!globalThis.__quorvale) return '{\"ok\":true,\"nodoc\":true}';"
    "return globalThis.__quorvale.closeRequest(hv, v);";

// Never freed, so it is still there for any host's destructor, whenever that runs.
std::vector<WindowHost*>& Hosts() {
  static auto* hosts = new std::vector<WindowHost*>();
  return *hosts;
}

// Ids start at 1 and are never reused, so an id kept by a timer or async callback finds no host
// once that host is gone.
uint64_t NextHostId() {
  static uint64_t next = 1;
  return next++;
}

}  // namespace

const std::vector<WindowHost*>& WindowHost::All() {
  return Hosts();
}

WindowHost* WindowHost::Find(uint64_t id) {
  for (WindowHost* h : Hosts()) {
    if (h->id_ == id)
      return h;
  }
  return nullptr;
}

WindowHost::WindowHost(window* owner, unsigned flags, RECT frame, WebKitWebView* related)
    : owner_(owner), id_(NextHostId()), flags_(flags) {
  RTC_DCHECK(IsMainThread());
  // Registered before any widget exists so Find sees the host from its first callback.
  Hosts().push_back(this);
  gtk_window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(gtk_window_), (flags & SW_TITLEBAR) != 0);
  gtk_window_set_resizable(GTK_WINDOW(gtk_window_), (flags & SW_RESIZEABLE) != 0);
  gtk_window_set_deletable(GTK_WINDOW(gtk_window_), (flags & SW_CONTROLS) != 0);
  // Runs before the window is first shown, while the default size still counts.
  SetFrame(frame);
  CreateView(related);
  gtk_container_add(GTK_CONTAINER(gtk_window_), GTK_WIDGET(view_));

  g_signal_connect(gtk_window_, "delete-event", G_CALLBACK(OnDeleteEvent), this);
  g_signal_connect(gtk_window_, "destroy", G_CALLBACK(OnDestroy), this);
  g_signal_connect(gtk_window_, "window-state-event", G_CALLBACK(OnWindowState), this);
  g_signal_connect(gtk_window_, "configure-event", G_CALLBACK(OnConfigure), this);
  // Keys reach the window before its page; clicks reach the page first.
  g_signal_connect(gtk_window_, "key-press-event", G_CALLBACK(OnUserInput), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(OnUserInput), this);
}

void WindowHost::CreateView(WebKitWebView* related) {
  content_ = webkit_user_content_manager_new();
  // A related view takes its web context from the view it shares a process with.
  view_ = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                 "user-content-manager", content_, nullptr)
                                  : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", Context(),
                                                 "user-content-manager", content_, nullptr));
  // The view is a floating widget; the host takes its own reference, so it can release the view in
  // OnDestroyed or the destructor apart from the container.
  g_object_ref_sink(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  const bool file_io = SciterGetOption(SCITER_SET_SCRIPT_RUNTIME_FEATURES) & ALLOW_FILE_IO;
  webkit_settings_set_allow_file_access_from_file_urls(settings, file_io);

  // WebKit enlarges pages by Xft.dpi / 96 while GTK keeps windows at one device pixel a
  // pixel: documents sized for their windows would overflow them. GDK_SCALE scales both.
  FollowFontDpi();
  g_signal_connect_swapped(gtk_settings_get_default(), "notify::gtk-xft-dpi",
                           G_CALLBACK(+[](WindowHost* host) { host->FollowFontDpi(); }), this);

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

void WindowHost::FollowFontDpi() {
  // 1024ths of a dot per inch; -1 (unset) and 96 dpi mean no enlargement.
  int xft_dpi = -1;
  g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &xft_dpi, nullptr);
  // Example: Xft.dpi 144 is set as 147456, giving zoom 96 * 1024 / 147456 = 0.667, which undoes
  // WebKit's 1.5 enlargement; at 96 dpi (98304) the zoom is 1.
  const double zoom = xft_dpi > 0 ? 96.0 * 1024.0 / xft_dpi : 1.0;
  if (view_)
    webkit_web_view_set_zoom_level(view_, zoom);
}

// Signals are disconnected before the window is destroyed, so OnDestroy does not run for a host
// part way through destruction; on_closed_ runs here only if OnDestroyed never did.
WindowHost::~WindowHost() {
  if (GtkSettings* settings = gtk_settings_get_default())
    g_signal_handlers_disconnect_by_data(settings, this);
  std::erase(Hosts(), this);
  CancelPendingExpand();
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
  // Each queued event's callback is told it was delivered, so nothing waits on it.
  for (QueuedEvent& e : queued_events_)
    e.delivered();
  if (on_closed_)
    on_closed_(close_value_);
}

void WindowHost::SetOpener(WindowHost* opener) {
  // The opener's id is kept, not its pointer: the opener's OnDestroyed matches on it to destroy
  // this window.
  opener_id_ = opener->id_;
  if (gtk_window_ && opener->gtk_window_) {
    gtk_window_set_transient_for(GTK_WINDOW(gtk_window_), GTK_WINDOW(opener->gtk_window_));
    gtk_window_set_modal(GTK_WINDOW(gtk_window_), TRUE);
  }
}

void WindowHost::RequestClose(std::optional<value> close_value, bool wait) {
  if (!gtk_window_)
    return;
  // Keeps the owner alive through calls below that may release it.
  om::hasset<window> keep(owner_);
  // Without a page ready to answer, the window closes at once with the given value.
  if (!view_ || load_failed_ || !bridge_ready_) {
    FinishClose(close_value.value_or(value()));
    return;
  }
  if (close_asked_)
    return;  // the document is deciding already
  close_asked_ = true;
  // The round ties the answer and the timeout to this request: whichever comes first calls
  // OnCloseAnswer, which clears close_asked_, so the other finds no match and does nothing.
  const uint64_t round = ++close_round_;
  Json::Value encoded = close_value ? Encode(*close_value, table_) : Json::Value();
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  // Only strings cross as arguments (booleans are refused).
  g_variant_dict_insert(&dict, "hv", "s", close_value ? "1" : "");
  // v is the JSON text of the encoded value, or of null when none was given.
  g_variant_dict_insert(&dict, "v", "s", quorvale::WriteJsonText(encoded).c_str());
  struct Ctx {
    uint64_t host, round;
    std::optional<value> asked;
  };
  // The callback and the timer each own a separate Ctx: the callback frees its own through
  // unique_ptr, the timer's is freed by its destroy notify.
  webkit_web_view_call_async_javascript_function(
      view_, kCloseRequestBody, -1, g_variant_dict_end(&dict), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Ctx> ctx(static_cast<Ctx*>(data));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            res, &error);
        WindowHost* host = Find(ctx->host);
        if (error)
          RTC_LOG(LS_WARNING) << "RequestClose, the document's answer failed, err="
                              << error->message;
        if (host && host->close_asked_ && host->close_round_ == ctx->round)
          host->OnCloseAnswer(error ? nullptr : v, ctx->asked);
        if (v)
          g_object_unref(v);
        if (error)
          g_error_free(error);
      },
      new Ctx{id_, round, close_value});
  // A document that does not answer (hung, or busy far too long) does not
  // keep the window.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kCloseAnswerMs,
      [](gpointer data) -> gboolean {
        auto* ctx = static_cast<Ctx*>(data);
        WindowHost* host = Find(ctx->host);
        if (host && host->close_asked_ && host->close_round_ == ctx->round) {
          RTC_LOG(LS_WARNING) << "RequestClose, the document did not answer, closing";
          host->OnCloseAnswer(nullptr, ctx->asked);
        }
        return G_SOURCE_REMOVE;
      },
      new Ctx{id_, round, close_value}, [](gpointer data) { delete static_cast<Ctx*>(data); });
  // With wait, the main loop runs until this round is answered, the host or its window is gone, or
  // a new round has begun.
  if (wait) {
    const uint64_t host_id = id_;
    ServeMainLoopUntil(
        [&] {
          WindowHost* h = Find(host_id);
          return !h || !h->gtk_window_ || !h->close_asked_ || h->close_round_ != round;
        },
        std::nullopt);
  }
}

// A null answer (error or timeout) closes with the asked value; a page reply keeps the window only
// when ok is exactly false. Example: {"ok":false} leaves it open, and since close_asked_ is
// already cleared, a later request asks again.
void WindowHost::OnCloseAnswer(JSCValue* answer, const std::optional<value>& asked_value) {
  om::hasset<window> keep(owner_);
  close_asked_ = false;
  bool ok = true;
  value close_value = asked_value.value_or(value());
  char* text = answer && jsc_value_is_string(answer) ? jsc_value_to_string(answer) : nullptr;
  Json::Value reply;
  if (text && quorvale::ReadJsonText(text, &reply, nullptr, kPageJson) && reply.isObject()) {
    ok = !reply["ok"].isBool() || reply["ok"].asBool();
    // The document's own close() inside its handler chose the value.
    if (reply["hv"].isBool() && reply["hv"].asBool())
      close_value = Decode(reply["v"], table_);
  }
  g_free(text);
  if (ok)
    FinishClose(close_value);
}

void WindowHost::FinishClose(const value& close_value) {
  if (!gtk_window_)
    return;
  om::hasset<window> keep(owner_);
  // The owner may refuse; its handler may also destroy the window, so gtk_window_ is checked
  // again.
  if (!owner_->on_close_request() || !gtk_window_)
    return;
  close_value_ = close_value;
  gtk_widget_destroy(gtk_window_);
}

void WindowHost::Expand() {
  CancelPendingExpand();
  if (!gtk_window_)
    return;
  // A window that comes while none of ours has the keyboard (a request while the user
  // works elsewhere) asks for attention until the user touches it.
  const bool unasked = !(flags_ & SW_MAIN) && !gtk_widget_get_visible(gtk_window_) &&
                       std::none_of(Hosts().begin(), Hosts().end(), [](WindowHost* h) {
                         return h->gtk_window_ && gtk_window_is_active(GTK_WINDOW(h->gtk_window_));
                       });
  // The X server's time now, not the last event's (which may be long past): a window
  // manager's focus-stealing prevention keeps a window with an older time below the
  // window the user works in, even where it maps and is presented.
  gtk_widget_realize(gtk_window_);
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* gdk_window = gtk_widget_get_window(gtk_window_);
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
    time = gdk_x11_get_server_time(gdk_window);
    gdk_x11_window_set_user_time(gdk_window, time);
  }
  // unasked was taken before this, while the window was still hidden.
  gtk_widget_show_all(gtk_window_);
  gtk_window_present_with_time(GTK_WINDOW(gtk_window_), time);
  if (unasked) {
    RTC_LOG(LS_INFO) << "Expand, shown while another program has the keyboard, asking for "
                        "attention";
    gtk_window_set_urgency_hint(GTK_WINDOW(gtk_window_), TRUE);
  }
  // A window made visible again is reported as shown.
  if (state_ == kStateMinimized || state_ == kStateHidden)
    UpdateState(kStateShown);
}

gboolean WindowHost::OnUserInput(GtkWidget*, GdkEvent*, gpointer self) {
  auto* host = static_cast<WindowHost*>(self);
  if (host->gtk_window_ && gtk_window_get_urgency_hint(GTK_WINDOW(host->gtk_window_)))
    gtk_window_set_urgency_hint(GTK_WINDOW(host->gtk_window_), FALSE);
  // FALSE lets the key or click go on to the window and page.
  return FALSE;
}

void WindowHost::ExpandWhenLoaded(std::chrono::milliseconds limit) {
  // load_settled_ at or past load_started_ means no load is in progress, so the window shows now.
  if (!gtk_window_ || !view_ || load_settled_ >= load_started_) {
    Expand();
    return;
  }
  // Laid out at its size already, the page needs no second layout when it maps.
  LayOutHidden();
  CancelPendingExpand();
  expand_pending_ = true;
  expand_timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
      [](gpointer data) -> gboolean {
        // The timer carries the host's id, not its pointer, so a host destroyed before the limit
        // is simply not found.
        WindowHost* host = Find(reinterpret_cast<uintptr_t>(data));
        if (!host)
          return G_SOURCE_REMOVE;
        // Cleared first so Expand's CancelPendingExpand does not remove the source that is running
        // now.
        host->expand_timer_ = 0;
        RTC_LOG(LS_WARNING) << "ExpandWhenLoaded, the document has not loaded in time, shown";
        host->ExpandIfPending();
        return G_SOURCE_REMOVE;
      },
      reinterpret_cast<gpointer>(static_cast<uintptr_t>(id_)), nullptr);
}

void WindowHost::ExpandIfPending() {
  if (expand_pending_)
    Expand();
}

// Expand calls this too, so a window shown early drops its fallback timer.
void WindowHost::CancelPendingExpand() {
  expand_pending_ = false;
  if (expand_timer_)
    g_source_remove(expand_timer_);
  expand_timer_ = 0;
}

void WindowHost::SetFrame(RECT frame) {
  if (!gtk_window_)
    return;
  GtkWindow* w = GTK_WINDOW(gtk_window_);
  // A frame with no width means none was chosen: 800 by 600, centred, instead.
  if (frame.right > frame.left) {
    gtk_window_set_position(w, GTK_WIN_POS_NONE);
    gtk_window_move(w, frame.left, frame.top);
    gtk_window_set_default_size(w, frame.right - frame.left, frame.bottom - frame.top);
    // The default size counts only before the first showing.
    if (gtk_widget_get_realized(gtk_window_))
      gtk_window_resize(w, frame.right - frame.left, frame.bottom - frame.top);
  } else {
    gtk_window_set_default_size(w, 800, 600);
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  }
}

void WindowHost::LayOutHidden() {
  if (!gtk_window_ || gtk_widget_get_visible(gtk_window_))
    return;
  int width = 0, height = 0;
  gtk_window_get_default_size(GTK_WINDOW(gtk_window_), &width, &height);
  GtkRequisition minimum{}, natural{};
  gtk_widget_get_preferred_size(gtk_window_, &minimum, &natural);
  // What the window manager would give it: the default size within the size limits.
  width = std::max({width, minimum.width, min_width_});
  height = std::max({height, minimum.height, min_height_});
  if (max_width_ > 0)
    width = std::min(width, std::max(max_width_, min_width_));
  if (max_height_ > 0)
    height = std::min(height, std::max(max_height_, min_height_));
  GtkAllocation allocation{0, 0, width, height};
  // Allocating the hidden window at that size lets the page lay out before the window maps.
  gtk_widget_size_allocate(gtk_window_, &allocation);
}

void WindowHost::OnDestroyed() {
  om::hasset<window> keep(owner_);
  CancelPendingExpand();
  // Its modal windows go with it: nothing could answer their close values.
  for (WindowHost* h : std::vector<WindowHost*>(Hosts())) {
    if (h != this && h->opener_id_ == id_ && Find(h->id_) && h->gtk_window_)
      gtk_widget_destroy(h->gtk_window_);
  }
  DetachAll();
  FailPendingCalls("window is gone");
  table_.Clear();
  bridge_ready_ = false;
  // Moved out first so callbacks that queue events do not change the list being walked.
  std::deque<QueuedEvent> events = std::move(queued_events_);
  queued_events_.clear();
  for (QueuedEvent& e : events)
    e.delivered();
  if (content_)
    g_signal_handlers_disconnect_by_data(content_, this);
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
    view_ = nullptr;
  }
  // GTK is destroying the widget already; clearing the pointer turns later calls into no-ops
  // through their gtk_window_ checks.
  gtk_window_ = nullptr;
  // on_closed_ is moved out and cleared so the destructor does not report the close a second time.
  if (auto on_closed = std::move(on_closed_)) {
    on_closed_ = nullptr;
    on_closed(close_value_);
  }
  owner_->on_destroyed();
  // Destroying the main window ends the application.
  if (flags_ & SW_MAIN)
    application::quit();
}

gboolean WindowHost::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
  // The document decides first; the window goes (or stays) when it answered.
  static_cast<WindowHost*>(self)->RequestClose(std::nullopt, false);
  // TRUE stops GTK's default destroy; the window goes only through FinishClose.
  return TRUE;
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
  host->bridge_ready_ = false;
  // Marking the load failed and settled lets a pending expand show the window now and makes a
  // later close skip the document.
  host->load_failed_ = true;
  host->load_settled_ = host->load_started_;
  host->ExpandIfPending();
}

}  // namespace sciter::engine
