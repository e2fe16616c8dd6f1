// Documents of a window: what is loaded, when it counts as ready, and the
// boot script that gives each document its bridge.
#include "platform/engine/window_host.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/data_directory.h"
#include "platform/engine/sciter_engine.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace sciter::engine {

namespace {

// Handle 1 names the window's own asset; global assets take handles from 2, in the order
// GlobalAssets gives them.
constexpr int64_t kSelfHandle = 1;
constexpr int64_t kFirstGlobalHandle = 2;

// The body of an async function: false when the bridge is absent, otherwise whatever quiesce
// resolves to.
constexpr char kQuiesceBody[] =
    "if (!globalThis.__quorvale) return false;"
    "return await globalThis.__quorvale.quiesce();";

// Example: "de_AT.UTF-8" is cut at '.' to "de_AT", which gives "de" for the language and "AT" for
// the country. "C" and "POSIX" become "en" with an empty country.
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
  env["platform"] = "Linux";
  env["language"] = LanguagePart(false);
  env["country"] = LanguagePart(true);
  // User, host and domain names are added only when the runtime features allow system information.
  if (SciterGetOption(SCITER_SET_SCRIPT_RUNTIME_FEATURES) & ALLOW_SYSINFO) {
    env["userName"] = g_get_user_name();
    env["machineName"] = g_get_host_name();
    char domain[256] = {};
    // Passing size - 1 keeps the array NUL-terminated; the "(none)" reply and any failure both
    // become an empty domain.
    if (getdomainname(domain, sizeof domain - 1) == 0 && strcmp(domain, "(none)") != 0)
      env["domainName"] = domain;
    else
      env["domainName"] = "";
  }
  Json::Value paths(Json::objectValue);
  paths["home"] = g_get_home_dir();
  // The program's own folder in the user's data folder (config.db lies there). A fresh
  // account may have neither yet; documents keep their files in it.
  const std::string data_dir = quorvale::AppDataDirectory(g_get_user_data_dir());
  // Mode 0700 keeps the folder private to the user. A failure is logged, but the path is reported
  // anyway.
  if (g_mkdir_with_parents(data_dir.c_str(), 0700) != 0)
    RTC_LOG(LS_ERROR) << "Env, cannot make the data folder " << data_dir;
  paths["USER_APPDATA"] = data_dir;
  paths["temp"] = g_get_tmp_dir();
  env["paths"] = std::move(paths);
  return env;
}

// Only "this:" URIs and about:blank are allowed; a null URI is refused.
bool AllowedNavigation(const char* uri) {
  if (!uri)
    return false;
  std::string_view u(uri);
  return u.rfind("this:", 0) == 0 || u == "about:blank";
}

// Whether the document's root element asks for an extended frame (window-frame="extended"),
// read from the start of its source.
bool DeclaresExtendedFrame(const std::vector<uint8_t>& bytes) {
  // Only the first 8192 bytes are read, and they are lowercased so attribute case does not matter.
  constexpr size_t kHead = 8192;
  std::string head(bytes.begin(), bytes.begin() + std::min(bytes.size(), kHead));
  for (char& c : head)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const size_t html = head.find("<html");
  if (html == std::string::npos)
    return false;
  // With no '>', find gives npos and the tag runs to the end of the head.
  const std::string tag = head.substr(html, head.find('>', html) - html);
  size_t at = tag.find("window-frame");
  if (at == std::string::npos)
    return false;
  at += strlen("window-frame");
  // Example: for <html window-frame='extended'>, the =' after the name is skipped and "extended"
  // matches.
  while (at < tag.size() && (tag[at] == ' ' || tag[at] == '=' || tag[at] == '"' || tag[at] == '\''))
    ++at;
  return tag.compare(at, strlen("extended"), "extended") == 0;
}

}  // namespace

void WindowHost::InstallScripts() {
  // Runs once per host, so the boot data, parameters included, is fixed at the first Load.
  if (scripts_installed_)
    return;
  scripts_installed_ = true;
  Json::Value boot(Json::objectValue);
  // The self entry exists only when the owner asset has a passport.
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
  // The parameters' native objects stay named for the whole document.
  boot["parameters"] = EncodeFixed(parameters_.is_map() ? parameters_ : value::make_map(), table_);

  std::string source = kBridgeJs;
  const std::string token = "= BOOT;";
  size_t at = source.find(token);
  RTC_CHECK(at != std::string::npos);
  // The boot JSON replaces the first "= BOOT;" in the bridge source; a bridge without it stops the
  // process at the RTC_CHECK.
  source.replace(at, token.size(), "= " + quorvale::WriteJsonText(boot) + ";");
  // Injected into the top frame at document start, so the bridge exists before the page's own
  // scripts run.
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
  // Each Load raises load_started_; WaitReady waits until load_settled_ catches up.
  ++load_started_;
  load_failed_ = false;
  // Not at the commit: its signal may come after the new document's bridge
  // has said hello.
  bridge_ready_ = false;
  // The title bar is settled before the window maps: one taken away later leaves the
  // space it had unpainted under some window managers. The bridge confirms it.
  if (flags_ & SW_TITLEBAR) {
    // The source is fetched ahead to decide the decoration; when the fetch fails, the decoration
    // is left as it was.
    if (std::optional<std::vector<uint8_t>> bytes = FetchResource(uri))
      gtk_window_set_decorated(GTK_WINDOW(gtk_window_), !DeclaresExtendedFrame(*bytes));
  }
  webkit_web_view_load_uri(view_, uri.c_str());
  return true;
}

bool WindowHost::WaitReady(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Only loads started before this call are waited for.
  const uint64_t target = load_started_;
  if (!ServeMainLoopUntil([&] { return !view_ || load_settled_ >= target; }, deadline))
    return false;
  if (!view_ || load_failed_)
    return false;
  // The call is listed in calls_ while it is awaited and removed afterwards, whether or not it
  // completed. Ctx keeps it alive for a callback that comes after the deadline.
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
        // Only a boolean true counts as ready; a thrown error or any other value does not.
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

void WindowHost::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* host = static_cast<WindowHost*>(self);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: the old one's objects and elements are gone.
    host->DetachAll();
    host->table_.Clear();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // Finishing settles every load started so far.
    host->load_settled_ = host->load_started_;
    host->ExpandIfPending();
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
  // A failure also settles the load, so WaitReady stops waiting and then sees load_failed_.
  host->load_settled_ = host->load_started_;
  host->ExpandIfPending();
  // FALSE lets other handlers and WebKit's default handling run.
  return FALSE;
}

gboolean WindowHost::OnDecidePolicy(WebKitWebView*,
                                    WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type,
                                    gpointer) {
  // Other decisions, such as responses, are left to WebKit's default.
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

GtkWidget* WindowHost::OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // Returning null means no new web view is created for the request.
  return nullptr;
}

}  // namespace sciter::engine
