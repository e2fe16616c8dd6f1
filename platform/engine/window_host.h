// The native side of one engine window, shared by the files that serve it:
// window_host.cc (the GTK window), document_loading.cc (documents and the
// boot script) and script_channel.cc (requests of the page, calls into it).
// Main thread only.
#ifndef PLATFORM_ENGINE_WINDOW_HOST_H_
#define PLATFORM_ENGINE_WINDOW_HOST_H_

#include <gtk/gtk.h>
#include <json/json.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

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

class WindowHost {
 public:
  explicit WindowHost(window* owner, unsigned flags, RECT frame);
  ~WindowHost();

  bool Load(const std::string& uri);
  bool WaitReady(std::chrono::milliseconds timeout);
  bool CallFunction(std::string_view name, const value* argv, size_t argc, value* result);
  void Close();
  void Expand();
  GtkWindow* gtk_window() const { return gtk_window_ ? GTK_WINDOW(gtk_window_) : nullptr; }
  WebKitWebView* view() const { return view_; }

 private:
  // window_host.cc
  // Makes the web view and its content manager and wires their signals; the
  // caller puts the view into the window.
  void CreateView();
  void OnDestroyed();
  static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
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
  // One request of the page; returns the reply text.
  std::string Dispatch(const Json::Value& msg);
  value Invoke(om::iasset* target, const Json::Value& msg);
  void Attach(const Json::Value& msg);
  void Detach(int64_t node);
  static gboolean OnScriptMessage(WebKitUserContentManager*,
                                  JSCValue* message,
                                  WebKitScriptMessageReply* reply,
                                  gpointer self);

  window* owner_;
  unsigned flags_;
  GtkWidget* gtk_window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool scripts_installed_ = false;
  AssetTable table_;
  // Load tracking: a load counts as settled when finished or failed.
  uint64_t load_started_ = 0, load_settled_ = 0;
  bool load_failed_ = false;
  std::list<std::shared_ptr<PendingCall>> calls_;
  std::map<int64_t, BoundElement> bound_;
};

}  // namespace sciter::engine

#endif  // PLATFORM_ENGINE_WINDOW_HOST_H_
