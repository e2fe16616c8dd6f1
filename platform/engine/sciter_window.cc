#include "platform/engine/sciter_window.h"

#include <gtk/gtk.h>
#include <json/json.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <list>

#include "platform/engine/engine_internal.h"
#include "platform/engine/page_video.h"
#include "platform/engine/sciter_engine.h"
#include "platform/engine/value_codec.h"
#include "platform/engine/zip_documents.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace sciter {

namespace engine {

namespace {

constexpr int64_t kSelfHandle = 1;
constexpr int64_t kFirstGlobalHandle = 2;
constexpr char kChannel[] = "quorvale";

// Runs in the page for CallFunction: `n` is the name, `a` the arguments as text.
constexpr char kCallBody[] =
    "if (!globalThis.__quorvale) return '{\"nodoc\":true}';"
    "return await globalThis.__quorvale.callGlobal(n, a);";
constexpr char kQuiesceBody[] =
    "if (!globalThis.__quorvale) return false;"
    "return await globalThis.__quorvale.quiesce();";

std::string LanguagePart(bool country) {
  const char* const* names = g_get_language_names();
  std::string lang = names && names[0] ? names[0] : "";
  lang = lang.substr(0, lang.find_first_of(".@"));
  if (lang == "C" || lang == "POSIX")
    lang = "en";
  size_t sep = lang.find('_');
  if (country)
    return sep == std::string::npos ? std::string() : lang.substr(sep + 1);
  return lang.substr(0, sep);
}

Json::Value EnvFacts() {
  Json::Value env(Json::objectValue);
  env["os"] = "Linux";
  env["platform"] = "X11";
  env["language"] = LanguagePart(false);
  env["country"] = LanguagePart(true);
  if (SciterGetOption(SCITER_SET_SCRIPT_RUNTIME_FEATURES) & ALLOW_SYSINFO) {
    env["userName"] = g_get_user_name();
    env["machineName"] = g_get_host_name();
    char domain[256] = {};
    if (getdomainname(domain, sizeof domain - 1) == 0 && strcmp(domain, "(none)") != 0)
      env["domainName"] = domain;
    else
      env["domainName"] = "";
  }
  Json::Value paths(Json::objectValue);
  paths["home"] = g_get_home_dir();
  paths["USER_APPDATA"] = g_get_user_data_dir();
  paths["temp"] = g_get_tmp_dir();
  env["paths"] = std::move(paths);
  return env;
}

bool AllowedNavigation(const char* uri) {
  if (!uri)
    return false;
  std::string_view u(uri);
  return u.rfind("this:", 0) == 0 || u == "about:blank";
}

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

}  // namespace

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
  void InstallScripts();
  void OnDestroyed();
  void DetachAll();
  void FailPendingCalls(const char* why);
  // One request of the page; returns the reply text.
  std::string Dispatch(const Json::Value& msg);
  value Invoke(om::iasset* target, const Json::Value& msg);
  void Attach(const Json::Value& msg);
  void Detach(int64_t node);

  static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
  static void OnDestroy(GtkWidget*, gpointer self);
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
  static void OnTitleChanged(WebKitWebView* view, GParamSpec*, gpointer self);
  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void OnWebProcessTerminated(WebKitWebView*,
                                     WebKitWebProcessTerminationReason reason,
                                     gpointer self);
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
  content_ = webkit_user_content_manager_new();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", Context(),
                                       "user-content-manager", content_, nullptr));
  g_object_ref_sink(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  const bool file_io = SciterGetOption(SCITER_SET_SCRIPT_RUNTIME_FEATURES) & ALLOW_FILE_IO;
  webkit_settings_set_allow_file_access_from_file_urls(settings, file_io);
  gtk_container_add(GTK_CONTAINER(gtk_window_), GTK_WIDGET(view_));

  g_signal_connect(gtk_window_, "delete-event", G_CALLBACK(OnDeleteEvent), this);
  g_signal_connect(gtk_window_, "destroy", G_CALLBACK(OnDestroy), this);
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

void WindowHost::InstallScripts() {
  if (scripts_installed_)
    return;
  scripts_installed_ = true;
  Json::Value boot(Json::objectValue);
  if (owner_->asset_get_passport()) {
    table_.AddFixed(kSelfHandle, owner_);
    boot["self"] = DescribeAsset(kSelfHandle, owner_, true);
  }
  Json::Value globals(Json::arrayValue);
  int64_t h = kFirstGlobalHandle;
  for (om::iasset* g : GlobalAssets()) {
    table_.AddFixed(h, g);
    globals.append(DescribeAsset(h, g, true));
    ++h;
  }
  boot["globals"] = std::move(globals);
  Json::Value behaviors(Json::arrayValue);
  for (const auto& name : behavior_factory::names())
    behaviors.append(name);
  boot["behaviors"] = std::move(behaviors);
  boot["env"] = EnvFacts();

  std::string source = kBridgeJs;
  const std::string token = "= BOOT;";
  size_t at = source.find(token);
  RTC_CHECK(at != std::string::npos);
  source.replace(at, token.size(), "= " + ToJsonText(boot) + ";");
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
}

bool WindowHost::Load(const std::string& uri) {
  if (!view_)
    return false;
  InstallScripts();
  ++load_started_;
  load_failed_ = false;
  webkit_web_view_load_uri(view_, uri.c_str());
  return true;
}

bool WindowHost::WaitReady(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const uint64_t target = load_started_;
  if (!ServeMainLoopUntil([&] { return !view_ || load_settled_ >= target; }, deadline))
    return false;
  if (!view_ || load_failed_)
    return false;
  auto call = std::make_shared<PendingCall>();
  calls_.push_back(call);
  struct Ctx {
    std::shared_ptr<PendingCall> call;
  };
  webkit_web_view_call_async_javascript_function(
      view_, kQuiesceBody, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Ctx> ctx(static_cast<Ctx*>(data));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
        ctx->call->ok = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
        ctx->call->done = true;
        if (v)
          g_object_unref(v);
        if (error)
          g_error_free(error);
      },
      new Ctx{call});
  bool in_time = ServeMainLoopUntil([&] { return call->done; }, deadline);
  calls_.remove(call);
  return in_time && call->ok;
}

bool WindowHost::CallFunction(std::string_view name,
                              const value* argv,
                              size_t argc,
                              value* result) {
  if (!view_) {
    *result = value::make_error("CallFunction: window is gone, name=" + std::string(name));
    return false;
  }
  value::array_type args(argv, argv + argc);
  const std::string args_text = ToJsonText(Encode(value::make_array(std::move(args)), table_));
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "n", "s", std::string(name).c_str());
  g_variant_dict_insert(&dict, "a", "s", args_text.c_str());
  auto call = std::make_shared<PendingCall>();
  calls_.push_back(call);
  struct Ctx {
    std::shared_ptr<PendingCall> call;
    WindowHost* host;  // valid while the call is listed in calls_
    std::string name;
  };
  webkit_web_view_call_async_javascript_function(
      view_, kCallBody, -1, g_variant_dict_end(&dict), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Ctx> ctx(static_cast<Ctx*>(data));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            res, &error);
        PendingCall& call = *ctx->call;
        if (call.done) {
          // Failed already (the window went away); nothing waits for this.
        } else if (error) {
          call.result = value::make_error("CallFunction: " + std::string(error->message) +
                                          ", name=" + ctx->name);
        } else {
          char* text = jsc_value_to_string(v);
          Json::Value reply;
          if (!text || !ParseJsonText(text, &reply) || !reply.isObject()) {
            call.result = value::make_error("CallFunction: malformed reply, name=" + ctx->name);
          } else if (reply.isMember("missing")) {
            call.result = value::make_error("CallFunction: no such function, name=" + ctx->name);
          } else if (reply.isMember("nodoc")) {
            call.result = value::make_error("CallFunction: no document, name=" + ctx->name);
          } else if (reply.isMember("e")) {
            call.result = value::make_error(reply["e"].asString());
          } else {
            call.result = Decode(reply["v"], ctx->host->table_);
            call.ok = true;
          }
          g_free(text);
        }
        call.done = true;
        if (v)
          g_object_unref(v);
        if (error)
          g_error_free(error);
      },
      new Ctx{call, this, std::string(name)});
  ServeMainLoopUntil([&] { return call->done; }, std::nullopt);
  calls_.remove(call);
  *result = std::move(call->result);
  return call->ok;
}

void WindowHost::FailPendingCalls(const char* why) {
  for (auto& call : calls_) {
    if (!call->done) {
      call->result = value::make_error(std::string("CallFunction: ") + why);
      call->ok = false;
      call->done = true;
    }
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

void WindowHost::DetachAll() {
  while (!bound_.empty())
    Detach(bound_.begin()->first);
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

void WindowHost::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* host = static_cast<WindowHost*>(self);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: the old one's objects and elements are gone.
    host->DetachAll();
    host->table_.Clear();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    host->load_settled_ = host->load_started_;
  }
}

gboolean WindowHost::OnLoadFailed(WebKitWebView*,
                                  WebKitLoadEvent,
                                  gchar* uri,
                                  GError* error,
                                  gpointer self) {
  auto* host = static_cast<WindowHost*>(self);
  RTC_LOG(LS_WARNING) << "OnLoadFailed, uri=" << (uri ? uri : "") << ", err=" << error->message;
  host->load_failed_ = true;
  host->load_settled_ = host->load_started_;
  return FALSE;
}

gboolean WindowHost::OnDecidePolicy(WebKitWebView*,
                                    WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type,
                                    gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The bridge reaches native code: only our own documents may have it.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !AllowedNavigation(uri)) {
    RTC_LOG(LS_WARNING) << "OnDecidePolicy, navigation refused, uri=" << (uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void WindowHost::OnTitleChanged(WebKitWebView* view, GParamSpec*, gpointer self) {
  auto* host = static_cast<WindowHost*>(self);
  const char* title = webkit_web_view_get_title(view);
  if (host->gtk_window_ && title)
    gtk_window_set_title(GTK_WINDOW(host->gtk_window_), title);
}

GtkWidget* WindowHost::OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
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

gboolean WindowHost::OnScriptMessage(WebKitUserContentManager*,
                                     JSCValue* message,
                                     WebKitScriptMessageReply* reply,
                                     gpointer self) {
  auto* host = static_cast<WindowHost*>(self);
  om::hasset<window> keep(host->owner_);
  std::string reply_text;
  Json::Value msg;
  char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  if (!text || !ParseJsonText(text, &msg) || !msg.isObject()) {
    RTC_LOG(LS_WARNING) << "OnScriptMessage, malformed message dropped";
    Json::Value r(Json::objectValue);
    r["e"] = "malformed message";
    reply_text = ToJsonText(r);
  } else {
    try {
      reply_text = host->Dispatch(msg);
    } catch (const std::exception& e) {
      // Nothing may unwind through WebKit's C callbacks.
      RTC_LOG(LS_ERROR) << "OnScriptMessage, native error, err=" << e.what();
      Json::Value r(Json::objectValue);
      r["e"] = e.what();
      reply_text = ToJsonText(r);
    }
  }
  g_free(text);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), reply_text.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

std::string WindowHost::Dispatch(const Json::Value& msg) {
  const std::string op = msg["op"].isString() ? msg["op"].asString() : std::string();
  value result;
  if (op == "call" || op == "get" || op == "set" || op == "item") {
    om::iasset* target = msg["h"].isIntegral() ? table_.Find(msg["h"].asInt64()) : nullptr;
    if (!target)
      result = value::make_error("the native object is gone");
    else
      result = Invoke(target, msg);
  } else if (op == "release") {
    if (msg["h"].isIntegral() && msg["n"].isIntegral())
      table_.Release(msg["h"].asInt64(), msg["n"].asInt64());
  } else if (op == "close") {
    Close();
  } else if (op == "attach") {
    Attach(msg);
  } else if (op == "detach") {
    if (msg["n"].isIntegral())
      Detach(msg["n"].asInt64());
  } else {
    RTC_LOG(LS_WARNING) << "Dispatch, unknown op dropped, op=" << op;
    result = value::make_error("unknown request");
  }
  Json::Value r(Json::objectValue);
  if (result.is_error_string())
    r["e"] = result.get_chars();
  else
    r["v"] = Encode(result, table_);
  return ToJsonText(r);
}

value WindowHost::Invoke(om::iasset* target, const Json::Value& msg) {
  om::hasset<om::iasset> keep(target);
  const om::passport_t* p = target->asset_get_passport();
  if (!p)
    return value::make_error("the native object has no script interface");
  const std::string op = msg["op"].asString();
  try {
    if (op == "call") {
      const std::string name = msg["m"].isString() ? msg["m"].asString() : std::string();
      const om::passport_t::method* m = p->find_method(name);
      if (!m)
        return value::make_error(p->name + " has no method " + name);
      std::vector<value> argv = Decode(msg["a"], table_).items();
      if (m->arity >= 0)
        argv.resize(m->arity);
      return m->call(*target, argv);
    }
    const std::string name = msg["p"].isString() ? msg["p"].asString() : std::string();
    if (op == "get" || op == "set") {
      const om::passport_t::property* prop = p->find_property(name);
      if (!prop)
        return value::make_error(p->name + " has no property " + name);
      if (op == "get")
        return prop->get(*target);
      if (!prop->set)
        return value::make_error(p->name + "." + name + " is read-only");
      prop->set(*target, Decode(msg["v"], table_));
      return value();
    }
    // op == "item"
    if (!p->item)
      return value();
    std::optional<value> v = p->item(*target, Decode(msg["k"], table_));
    return v ? *v : value();
  } catch (const std::exception& e) {
    RTC_LOG(LS_WARNING) << "Invoke, native error, class=" << p->name << ", err=" << e.what();
    return value::make_error(e.what());
  }
}

void WindowHost::Attach(const Json::Value& msg) {
  if (!msg["n"].isIntegral() || !msg["b"].isString())
    return;
  const int64_t node = msg["n"].asInt64();
  behavior_factory* factory = behavior_factory::find(msg["b"].asString());
  if (!factory || bound_.count(node))
    return;
  std::map<std::string, std::string> attrs;
  if (msg["attrs"].isObject()) {
    for (const auto& k : msg["attrs"].getMemberNames()) {
      if (msg["attrs"][k].isString())
        attrs[k] = msg["attrs"][k].asString();
    }
  }
  element he(owner_, node, std::move(attrs));
  om::hasset<event_handler> handler(factory->create(he));
  if (!handler)
    return;
  BoundElement& b = bound_[node];
  b.he = he;
  b.handler = handler;
  b.video = om::hasset<PageVideoDestination>(new PageVideoDestination(view_, node));
  handler->attached(he);
  behavior_event_params params;
  params.cmd = VIDEO_BIND_RQ;
  params.he = he;
  params.reason = b.video.get();
  handler->on_event(he, params);
}

void WindowHost::Detach(int64_t node) {
  auto it = bound_.find(node);
  if (it == bound_.end())
    return;
  BoundElement b = std::move(it->second);
  bound_.erase(it);
  b.video->Disconnect();
  b.handler->detached(b.he);
}

}  // namespace engine

window::window(unsigned flags, RECT frame)
    : host_(std::make_unique<engine::WindowHost>(this, flags, frame)), flags_(flags) {}

window::~window() = default;

bool window::load_file(std::string_view address) {
  RTC_DCHECK(engine::IsMainThread());
  if (address.empty())
    return false;
  address_ = std::string(address);
  std::string uri;
  std::string path;  // the local file, for a path or a file: address
  if (address.rfind("file:", 0) == 0) {
    char* p = g_filename_from_uri(address_.c_str(), nullptr, nullptr);
    if (!p)
      return false;
    path = p;
    g_free(p);
  } else if (address.find("://") != std::string_view::npos || address.rfind("about:", 0) == 0) {
    uri = address_;
  } else {
    GFile* file = g_file_new_for_path(address_.c_str());
    char* p = g_file_get_path(file);
    path = p ? p : "";
    g_free(p);
    g_object_unref(file);
  }
  if (!path.empty()) {
    // Local documents load through our scheme: ES modules and the engine's own
    // modules work there as for the built-in documents; a zip (ui.zip) or a
    // folder opens at its index.htm.
    std::optional<std::string> local = engine::LocalAddressForPath(path);
    if (!local)
      return false;
    uri = *local;
  }
  return !uri.empty() && host_->Load(uri);
}

bool window::wait_document_ready(std::chrono::milliseconds timeout) {
  RTC_DCHECK(engine::IsMainThread());
  om::hasset<window> keep(this);
  return host_->WaitReady(timeout);
}

void window::expand() {
  host_->Expand();
}

void window::request_close() {
  om::hasset<window> keep(this);
  host_->Close();
}

bool window::call_function(std::string_view name, const value* argv, size_t argc, value* result) {
  RTC_DCHECK(engine::IsMainThread());
  om::hasset<window> keep(this);
  return host_->CallFunction(name, argv, argc, result);
}

GtkWindow* window::get_hwnd() const {
  return host_->gtk_window();
}

WebKitWebView* window::get_web_view() const {
  return host_->view();
}

}  // namespace sciter
