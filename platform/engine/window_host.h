// The native side of one engine window, shared by the files that serve it:
// window_host.cc (the GTK window and closing), document_loading.cc (documents
// and the boot script), script_channel.cc (requests of the page, calls into
// it), script_windows.cc (windows the page opens, global events) and
// window_geometry.cc (placement, size limits, icon, caption drag).
// Main thread only.
#ifndef PLATFORM_ENGINE_WINDOW_HOST_H_
#define PLATFORM_ENGINE_WINDOW_HOST_H_

#include <gtk/gtk.h>
#include <json/json.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/engine_internal.h"
#include "platform/engine/page_video.h"
#include "platform/engine/sciter_window.h"
#include "platform/engine/value_codec.h"

namespace sciter::engine {

// The name of the page's message handler.
inline constexpr char kChannel[] = "quorvale";

struct PendingCall {
  bool done = false;
  bool ok = false;
  value result;
};

struct BoundElement {
  element he;
  om::hasset<event_handler> handler;
  om::hasset<PageVideoDestination> video;
};

// A reply to a page's request that is given later (a modal window's close
// value, a sent global event). Answered with an error if dropped unanswered.
class DeferredReply {
 public:
  DeferredReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~DeferredReply();
  DeferredReply(const DeferredReply&) = delete;
  DeferredReply& operator=(const DeferredReply&) = delete;
  // The reply text as Dispatch makes it ({"v": ...} or {"e": ...}).
  void Send(const std::string& text);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// A global event waiting for a document that has no bridge yet.
struct QueuedEvent {
  std::string name;
  std::optional<std::string> data;  // JSON text
  std::function<void()> delivered;
};

// Where a window opened from script goes: `alignment` as on a numeric keypad
// (5 centred, 9 top right), on `area`; the size is kept inside the area.
RECT PlaceOnWorkArea(const GdkRectangle& area, int width, int height, int alignment);

class WindowHost {
 public:
  // `related`: a view whose web process the window's document shares; may be null.
  WindowHost(window* owner, unsigned flags, RECT frame, WebKitWebView* related);
  ~WindowHost();

  // Every host alive, in the order made; and one by its id (null when gone).
  static const std::vector<WindowHost*>& All();
  static WindowHost* Find(uint64_t id);

  bool Load(const std::string& uri);
  bool WaitReady(std::chrono::milliseconds timeout);
  bool CallFunction(std::string_view name, const value* argv, size_t argc, value* result);
  void SetCallTimeout(std::chrono::milliseconds timeout) { call_timeout_ = timeout; }
  // As the close button: the document's close logic may keep the window.
  // `wait` serves the main loop until decided (bounded).
  void RequestClose(std::optional<value> close_value, bool wait);
  void Expand();
  // Expand once the document has loaded, so the first draw shows the page rather than an
  // empty window (a hidden page does not paint, but its first draw after mapping waits for
  // the page's picture); after `limit` when it has not loaded by then. A state the
  // document sets meanwhile decides instead.
  void ExpandWhenLoaded(std::chrono::milliseconds limit);
  void SetFrame(RECT frame);
  void LayOutHidden();
  GtkWindow* gtk_window() const { return gtk_window_ ? GTK_WINDOW(gtk_window_) : nullptr; }
  WebKitWebView* view() const { return view_; }
  uint64_t id() const { return id_; }
  window* owner() const { return owner_; }

  // What the document reads as Window.this.parameters; set before loading.
  void SetParameters(value parameters) { parameters_ = std::move(parameters); }
  // Called once with the close value when the native window goes.
  void SetOnClosed(std::function<void(const value&)> on_closed) {
    on_closed_ = std::move(on_closed);
  }
  // Makes the window modal to `opener`, owned by it.
  void SetOpener(WindowHost* opener);
  uint64_t opener_id() const { return opener_id_; }

  // Hands a global event to the document (queued until it has its bridge);
  // `delivered` runs once its handlers have run or it cannot be delivered.
  void DeliverEvent(const std::string& name,
                    const std::optional<std::string>& data,
                    std::function<void()> delivered);

  // window_geometry.cc
  // The work area of the window's screen (of the first screen when the window
  // is not on one yet).
  GdkRectangle WorkArea() const;

  // window_state.cc
  // The document's window states (Window.this.state).
  static constexpr int kStateShown = 1, kStateMinimized = 2, kStateMaximized = 3, kStateHidden = 4,
                       kStateFullScreen = 5;
  int State() const { return state_; }
  void SetState(int state);
  // The index of the monitor (as the display list counts them) that holds the window's
  // centre; -1 without monitors.
  int ScreenIndex() const;

 private:
  // window_host.cc
  // Makes the web view and its content manager and wires their signals; the
  // caller puts the view into the window.
  void CreateView(WebKitWebView* related);
  // Undoes the page enlargement WebKit derives from Xft.dpi.
  void FollowFontDpi();
  void OnDestroyed();
  void ExpandIfPending();
  void CancelPendingExpand();
  // Closes for good with `close_value`, unless the native side refuses.
  void FinishClose(const value& close_value);
  void OnCloseAnswer(JSCValue* answer, const std::optional<value>& asked_value);
  static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
  // The user's key or click: the window has been noticed.
  static gboolean OnUserInput(GtkWidget*, GdkEvent*, gpointer self);
  static void OnDestroy(GtkWidget*, gpointer self);
  static void OnTitleChanged(WebKitWebView* view, GParamSpec*, gpointer self);
  static void OnWebProcessTerminated(WebKitWebView*,
                                     WebKitWebProcessTerminationReason reason,
                                     gpointer self);

  // document_loading.cc
  void InstallScripts();
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView*,
                               WebKitLoadEvent,
                               gchar* uri,
                               GError* error,
                               gpointer self);
  static gboolean OnDecidePolicy(WebKitWebView*,
                                 WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type,
                                 gpointer self);
  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);

  // script_channel.cc
  void DetachAll();
  void FailPendingCalls(const char* why);
  // One request of the page; returns the reply text, or nothing when the
  // request keeps `reply` to answer later.
  std::optional<std::string> Dispatch(const Json::Value& msg,
                                      WebKitScriptMessageReply* reply,
                                      JSCContext* context);
  static std::string ReplyText(const value& result, AssetTable& table);
  void ForwardLog(const Json::Value& msg);
  void FlushEvents();
  void CallPageEvent(QueuedEvent event);

  // script_windows.cc
  // Opens a window from the page's options; its id, or an error value.
  value OpenWindow(const value& options, bool modal, std::function<void(const value&)> on_closed);
  void CloseOpened(const Json::Value& msg);
  void Broadcast(const Json::Value& msg, std::unique_ptr<DeferredReply> reply);

  // window_geometry.cc
  value Geometry(const std::string& op, const Json::Value& msg);
  void ApplySizeHints();
  void SetIconFrom(const std::string& uri);
  void BeginCaptionDrag();

  // window_state.cc
  // That monitor's bounds (the work area when there are no monitors).
  GdkRectangle ScreenRect() const;
  // Records a new state and tells the document.
  void UpdateState(int state);
  void PushState();
  value StateRequest(const std::string& op, const Json::Value& msg);
  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* e, gpointer self);
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer self);
  value Invoke(om::iasset* target, const Json::Value& msg);
  void Attach(const Json::Value& msg);
  void Detach(int64_t node);
  static gboolean OnScriptMessage(WebKitUserContentManager*,
                                  JSCValue* message,
                                  WebKitScriptMessageReply* reply,
                                  gpointer self);

  window* owner_;
  uint64_t id_;
  unsigned flags_;
  GtkWidget* gtk_window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool scripts_installed_ = false;
  AssetTable table_;
  // Load tracking: a load counts as settled when finished or failed.
  uint64_t load_started_ = 0, load_settled_ = 0;
  bool load_failed_ = false;
  // ExpandWhenLoaded is waiting; its limit's timer.
  bool expand_pending_ = false;
  guint expand_timer_ = 0;
  std::list<std::shared_ptr<PendingCall>> calls_;
  std::chrono::milliseconds call_timeout_{10000};
  std::map<int64_t, BoundElement> bound_;

  value parameters_;
  // Windows this one's documents opened, by id.
  std::vector<uint64_t> opened_;
  std::function<void(const value&)> on_closed_;
  uint64_t opener_id_ = 0;
  // Closing: a question to the document is open; the value it closes with.
  bool close_asked_ = false;
  uint64_t close_round_ = 0;
  value close_value_;
  // The document's bridge has started; events wait for it.
  bool bridge_ready_ = false;
  std::deque<QueuedEvent> queued_events_;
  int state_ = kStateShown;
  // Where a window without a window manager goes back to from maximised or full screen.
  GdkRectangle normal_ = {0, 0, 0, 0};
  bool returning_ = false;  // put back to normal_, not arrived there yet
  // Size limits from script; 0 = none.
  int min_width_ = 0, min_height_ = 0, max_width_ = 0, max_height_ = 0;
};

}  // namespace sciter::engine

#endif  // PLATFORM_ENGINE_WINDOW_HOST_H_
