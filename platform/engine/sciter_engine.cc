#include "platform/engine/sciter_engine.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/engine/engine_internal.h"
#include "platform/engine/extension_directory.h"
#include "platform/engine/sciter_behavior.h"
#include "platform/engine/zip_documents.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace sciter {

namespace {

struct EngineState {
  std::map<unsigned, uintptr_t> options;
  std::vector<om::iasset*> globals;
  ResourceLoader loader;
  WebKitWebContext* context = nullptr;
  GMainLoop* loop = nullptr;
  bool quit_requested = false;
  bool visual_set = false;
  std::thread::id main_thread;
  bool main_thread_known = false;
};

EngineState& State() {
  static EngineState* s = new EngineState();  // lives for the process: windows may outlive main
  return *s;
}

std::mutex& FactoriesMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

std::map<std::string, behavior_factory*, std::less<>>& Factories() {
  static auto* f = new std::map<std::string, behavior_factory*, std::less<>>();
  return *f;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

void FinishWithBytes(WebKitURISchemeRequest* request,
                     const void* data,
                     size_t size,
                     const std::string& mime,
                     bool cross_origin) {
  GBytes* bytes = g_bytes_new(data, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  if (cross_origin) {
    // The engine's modules are imported by documents of any "this://" host.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The engine's own modules; null for any other name.
const char* EngineModule(std::string_view name) {
  if (name == "env.js")
    return engine::kEnvModuleJs;
  if (name == "sys.js")
    return engine::kSysModuleJs;
  return nullptr;
}

constexpr std::string_view kEngine = "this://engine/";

void OnThisScheme(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (StartsWith(uri, kEngine)) {
    if (const char* text = EngineModule(std::string_view(uri).substr(kEngine.size()))) {
      FinishWithBytes(request, text, strlen(text), "text/javascript", true);
      return;
    }
  } else if (StartsWith(uri, engine::kLocalPrefix)) {
    if (auto bytes = engine::ReadLocalAddress(uri)) {
      FinishWithBytes(request, bytes->data(), bytes->size(), MimeTypeForPath(uri), false);
      return;
    }
  } else if (State().loader) {
    std::optional<Resource> r = State().loader(uri);
    if (r) {
      std::string mime = r->mime_type.empty() ? MimeTypeForPath(uri) : r->mime_type;
      FinishWithBytes(request, r->bytes.data(), r->bytes.size(), mime, false);
      return;
    }
  }
  RTC_LOG(LS_VERBOSE) << "OnThisScheme, not found, uri=" << uri;
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Never from the current folder: an installed program finds its own extension, whatever
// tree built it and wherever it was started.
std::string ExtensionDirectory() {
  if (const char* dir = g_getenv("QUORVALE_WEBEXT_DIR"); dir && *dir)
    return dir;
  return engine::ExtensionDirectoryFor(engine::RunningProgram(), QUORVALE_WEBEXT_FROM_PROGRAM);
}

// GTK gives its windows (ours, its tooltips and popup menus) a GLX visual of its choosing
// rather than the screen's own. A capture that follows each window's visual (xwd -root,
// what the screen shows through it) then takes a window's pixels from that window alone:
// a dialog over its main window, or a tooltip over the video window, came out black.
// With compositing off nothing draws with GL into a window, so every window takes the
// screen's default visual, set as it is realized (tooltips and menus too).
void RealizeInScreenVisual(GtkWidget* widget) {
  GdkScreen* screen = gtk_widget_get_screen(widget);
  // A window made translucent keeps its RGBA visual.
  if (GDK_IS_X11_SCREEN(screen) && gdk_visual_get_depth(gtk_widget_get_visual(widget)) != 32) {
    Visual* own = DefaultVisual(GDK_SCREEN_XDISPLAY(screen), GDK_SCREEN_XNUMBER(screen));
    if (GdkVisual* visual =
            own ? gdk_x11_screen_lookup_visual(GDK_X11_SCREEN(screen), XVisualIDFromVisual(own))
                : nullptr)
      gtk_widget_set_visual(widget, visual);
  }
  g_signal_chain_from_overridden_handler(widget);
}

}  // namespace

bool SciterSetOption(void* hwnd, unsigned option, uintptr_t value) {
  if (option != SCITER_SET_SCRIPT_RUNTIME_FEATURES && option != SCITER_SET_GFX_LAYER)
    return false;
  State().options[option] = value;
  return true;
}

uintptr_t SciterGetOption(unsigned option) {
  auto it = State().options.find(option);
  return it == State().options.end() ? 0 : it->second;
}

bool SciterSetGlobalAsset(om::iasset* asset) {
  if (!asset)
    return false;
  // Held from here on, so that a refused object handed in fresh is freed, not lost.
  om::hasset<om::iasset> held(asset);
  const om::passport_t* p = asset->asset_get_passport();
  if (!p || p->name.empty())
    return false;
  for (om::iasset* g : State().globals) {
    if (g->asset_get_passport()->name == p->name)
      return false;
  }
  asset->asset_add_ref();  // the process's reference
  State().globals.push_back(asset);
  return true;
}

void SetResourceLoader(ResourceLoader loader) {
  State().loader = std::move(loader);
}

std::string MimeTypeForPath(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  static const std::map<std::string, std::string> kTypes = {
      {"htm", "text/html"},       {"html", "text/html"},  {"js", "text/javascript"},
      {"mjs", "text/javascript"}, {"css", "text/css"},    {"json", "application/json"},
      {"svg", "image/svg+xml"},   {"png", "image/png"},   {"gif", "image/gif"},
      {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"}, {"ico", "image/x-icon"},
      {"txt", "text/plain"},      {"woff", "font/woff"},  {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},        {"webp", "image/webp"}, {"wasm", "application/wasm"},
  };
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

bool video_destination::asset_get_interface(const char* name, void** out) {
  if (name && strcmp(name, interface_name) == 0) {
    *out = this;
    return true;
  }
  return false;
}

std::string element::get_attribute(std::string_view name) const {
  auto it = attributes_.find(std::string(name));
  return it == attributes_.end() ? std::string() : it->second;
}

behavior_factory::behavior_factory(std::string name) : name_(std::move(name)) {
  std::lock_guard<std::mutex> lock(FactoriesMutex());
  Factories()[name_] = this;
}

behavior_factory::~behavior_factory() {
  std::lock_guard<std::mutex> lock(FactoriesMutex());
  auto it = Factories().find(name_);
  if (it != Factories().end() && it->second == this)
    Factories().erase(it);
}

behavior_factory* behavior_factory::find(std::string_view name) {
  std::lock_guard<std::mutex> lock(FactoriesMutex());
  auto it = Factories().find(name);
  return it == Factories().end() ? nullptr : it->second;
}

std::vector<std::string> behavior_factory::names() {
  std::lock_guard<std::mutex> lock(FactoriesMutex());
  std::vector<std::string> out;
  for (const auto& [name, f] : Factories())
    out.push_back(name);
  return out;
}

namespace application {

bool init() {
  EngineState& s = State();
  if (!s.main_thread_known) {
    s.main_thread = std::this_thread::get_id();
    s.main_thread_known = true;
  }
  // Without a GPU compositing runs on software GL, and an idle main window's web process
  // holds twice as much (189 against 98 MB); the video picture is drawn natively without it.
  // Read by the web processes WebKit starts; a value the user set stays. (WebKit's setting
  // for it, the "never" acceleration policy, crashes the web process in this version.)
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", /*overwrite=*/0);
  if (!gtk_init_check(nullptr, nullptr))
    return false;
  const char* compositing_off = getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  if (!s.visual_set && compositing_off && strcmp(compositing_off, "0") != 0) {
    s.visual_set = true;
    g_signal_override_class_handler("realize", GTK_TYPE_WINDOW, G_CALLBACK(RealizeInScreenVisual));
  }
  return true;
}

int run() {
  EngineState& s = State();
  RTC_DCHECK(engine::IsMainThread());
  if (s.quit_requested)
    return 0;
  s.loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(s.loop);
  g_main_loop_unref(s.loop);
  s.loop = nullptr;
  return 0;
}

void quit() {
  EngineState& s = State();
  s.quit_requested = true;
  if (s.loop)
    g_main_loop_quit(s.loop);
}

bool quit_requested() {
  return State().quit_requested;
}

bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  engine::ServeMainLoopUntil(done, std::chrono::steady_clock::now() + timeout);
  return done();
}

}  // namespace application

namespace engine {

std::optional<std::vector<uint8_t>> FetchResource(const std::string& uri) {
  if (StartsWith(uri, kEngine)) {
    const char* text = EngineModule(std::string_view(uri).substr(kEngine.size()));
    if (!text)
      return std::nullopt;
    return std::vector<uint8_t>(text, text + strlen(text));
  }
  if (StartsWith(uri, engine::kLocalPrefix))
    return engine::ReadLocalAddress(uri);
  if (!StartsWith(uri, "this://") || !State().loader)
    return std::nullopt;
  std::optional<Resource> r = State().loader(uri);
  if (!r)
    return std::nullopt;
  return std::move(r->bytes);
}

bool IsMainThread() {
  const EngineState& s = State();
  return s.main_thread_known && s.main_thread == std::this_thread::get_id();
}

const std::vector<om::iasset*>& GlobalAssets() {
  return State().globals;
}

WebKitWebContext* Context() {
  EngineState& s = State();
  if (s.context)
    return s.context;
  // Nothing of a document is kept on disk: the UI keeps its data natively.
  s.context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(s.context, "this", OnThisScheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "this");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "this");
  std::string dir = ExtensionDirectory();
  if (!dir.empty()) {
    webkit_web_context_set_web_extensions_directory(s.context, dir.c_str());
    // Without it the sandboxed web process never sees the extension.
    webkit_web_context_add_path_to_sandbox(s.context, dir.c_str(), TRUE);
  } else {
    RTC_LOG(LS_WARNING) << "Context, no web extension folder: no video in pages";
  }
  webkit_web_context_set_cache_model(s.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return s.context;
}

bool ServeMainLoopUntil(const std::function<bool()>& done,
                        std::optional<std::chrono::steady_clock::time_point> deadline) {
  // A short tick keeps the deadline honoured even when nothing else wakes us.
  guint tick = deadline ? g_timeout_add(
                              20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr)
                        : 0;
  bool ok = true;
  while (!done()) {
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  if (tick)
    g_source_remove(tick);
  return ok;
}

}  // namespace engine

}  // namespace sciter
