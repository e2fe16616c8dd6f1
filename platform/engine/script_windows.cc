// Windows a document opens (ordinary or modal to it) and the global events
// between every open window.
#include <algorithm>
#include <map>

#include "platform/engine/window_host.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace sciter::engine {

namespace {

// How long a sent global event waits for the slowest window.
constexpr guint kSendTimeoutMs = 10000;
// Event names may be up to 256 bytes; data up to 1 << 20 = 1048576 bytes of JSON text.
constexpr size_t kMaxEventName = 256;
constexpr size_t kMaxEventData = 1 << 20;
// Starts at kOpenedWindowShowLimit (1500 ms); set_opened_window_show_limit changes it for windows
// opened later.
std::chrono::milliseconds g_show_limit = window::kOpenedWindowShowLimit;  // main thread

// A window that a document opened. Nobody else holds it: the engine keeps it
// until its native window goes.
class ScriptWindow : public window {
 public:
  // The opener is passed as share_process_with, so the new document runs in the opener's web
  // process.
  ScriptWindow(unsigned flags, RECT frame, const window* opener) : window(flags, frame, opener) {}

 protected:
  void on_destroyed() override;
};

// Holds the only reference to each opened window. Allocated once and never freed, so no destructor
// for it runs at exit.
std::map<ScriptWindow*, om::hasset<window>>& Opened() {
  static auto* opened = new std::map<ScriptWindow*, om::hasset<window>>();
  return *opened;
}

// Erasing drops the last reference and would delete the window while its host is still reporting,
// so it waits for an idle turn of the main loop.
void ScriptWindow::on_destroyed() {
  // Let go later: the host that reports this is still on the stack.
  g_idle_add(
      [](gpointer self) -> gboolean {
        Opened().erase(static_cast<ScriptWindow*>(self));
        return G_SOURCE_REMOVE;
      },
      this);
}

// Ints are taken as they are and floats truncated toward zero (640.9 gives 640); anything else
// gives `fallback`.
int IntOption(const value& options, const char* name, int fallback) {
  value v = options.get_item(name);
  if (v.is_int())
    return v.to_int();
  if (v.is_float())
    return static_cast<int>(v.to_float());
  return fallback;
}

// `url` against the opener's document; only our own documents.
std::optional<std::string> ResolveDocument(WebKitWebView* opener, const std::string& url) {
  // An opener without a document, or an empty url, is refused.
  const char* base = opener ? webkit_web_view_get_uri(opener) : nullptr;
  if (!base || url.empty())
    return std::nullopt;
  GError* error = nullptr;
  char* resolved = g_uri_resolve_relative(base, url.c_str(), G_URI_FLAGS_NONE, &error);
  if (!resolved) {
    RTC_LOG(LS_WARNING) << "ResolveDocument, bad address, url=" << url
                        << ", err=" << (error ? error->message : "");
    if (error)
      g_error_free(error);
    return std::nullopt;
  }
  std::string out = resolved;
  g_free(resolved);
  if (out.rfind("this://", 0) != 0)
    return std::nullopt;
  return out;
}

// `remaining` counts the target windows plus one for the sender. Finish answers a synchronous
// sender with undefined and stops the timer; it resets `reply`, so a second Finish sends nothing.
struct SentEvent {
  int remaining = 0;
  std::unique_ptr<DeferredReply> reply;
  guint timer = 0;

  void Finish() {
    if (timer)
      g_source_remove(timer);
    timer = 0;
    if (reply)
      reply->Send(R"({"v":{"$q":"u"}})");
    reply.reset();
  }
  void OneDone() {
    if (--remaining == 0)
      Finish();
  }
};

}  // namespace

// Opens a document-created window placed on the work area and returns its id as an int, or an
// error value when the options or the address are refused.
value WindowHost::OpenWindow(const value& options,
                             bool modal,
                             std::function<void(const value&)> on_closed) {
  if (!options.is_map())
    return value::make_error("Window: options must be an object");
  const std::string url = options.get_item("url").to_string();
  std::optional<std::string> uri = ResolveDocument(view_, url);
  if (!uri) {
    RTC_LOG(LS_WARNING) << "OpenWindow, refused, url=" << url;
    return value::make_error("Window: cannot open " + url);
  }
  // Defaults to 800x600; each side is clamped to 1..16384, so 0 gives 1 and 20000 gives 16384.
  const int width = std::clamp(IntOption(options, "width", 800), 1, 16384);
  const int height = std::clamp(IntOption(options, "height", 600), 1, 16384);
  const int alignment = IntOption(options, "alignment", 5);
  RECT frame = PlaceOnWorkArea(WorkArea(), width, height, alignment);

  // In its opener's web process: a process of its own costs 50-60 MB for a small document.
  auto* w = new ScriptWindow(SW_TITLEBAR | SW_CONTROLS | SW_RESIZEABLE, frame, owner_);
  Opened()[w] = om::hasset<window>(w);
  WindowHost* host = w->host_.get();
  value parameters = options.get_item("parameters");
  host->SetParameters(parameters.is_map() ? parameters : value::make_map());
  // Only a modal window learns its opener.
  if (modal)
    host->SetOpener(this);
  host->SetOnClosed(std::move(on_closed));
  host->Load(*uri);
  // Shown at the page's first paint, not as an empty box before it.
  host->ExpandWhenLoaded(g_show_limit);
  RTC_LOG(LS_INFO) << "OpenWindow, uri=" << *uri << ", modal=" << modal << ", size=" << width << "x"
                   << height << ", at=" << frame.left << "," << frame.top;
  // Ids of windows already gone are pruned first, so opened_ does not grow with every window ever
  // opened.
  std::erase_if(opened_, [](uint64_t id) { return Find(id) == nullptr; });
  opened_.push_back(host->id_);
  return value(static_cast<int>(host->id_));
}

void WindowHost::CloseOpened(const Json::Value& msg) {
  if (!msg["w"].isIntegral())
    return;
  // Ids not in opened_ are ignored, so a page can only close windows it opened itself.
  const uint64_t id = msg["w"].asUInt64();
  // Only windows this one opened.
  if (std::find(opened_.begin(), opened_.end(), id) == opened_.end())
    return;
  WindowHost* host = Find(id);
  if (host)
    host->RequestClose(std::nullopt, false);
}

// Validates the name and data, then hands the event to every window with an open native window.
// Data is parsed and written out again, so every window receives the same JSON text.
void WindowHost::Broadcast(const Json::Value& msg, std::unique_ptr<DeferredReply> reply) {
  auto sent = std::make_shared<SentEvent>();
  sent->reply = std::move(reply);
  const std::string name = msg["n"].isString() ? msg["n"].asString() : std::string();
  std::optional<std::string> data;
  if (msg["d"].isString()) {
    Json::Value parsed;
    if (msg["d"].asString().size() > kMaxEventData ||
        !quorvale::ReadJsonText(msg["d"].asString(), &parsed, nullptr, kPageJson)) {
      RTC_LOG(LS_WARNING) << "Broadcast, bad data dropped, name=" << name.substr(0, 64);
      sent->Finish();
      return;
    }
    data = quorvale::WriteJsonText(parsed);
  }
  if (name.empty() || name.size() > kMaxEventName) {
    RTC_LOG(LS_WARNING) << "Broadcast, bad event name dropped";
    sent->Finish();
    return;
  }
  std::vector<WindowHost*> targets;
  for (WindowHost* h : All()) {
    if (h->gtk_window_ && h->view_)
      targets.push_back(h);
  }
  // The extra count is released at 733 after every DeliverEvent call, so callbacks that run at
  // once (a closed window, a dropped event) cannot finish early. With two windows: 3, then 2 and 1
  // as they take it, and 0 at 733 calls Finish.
  sent->remaining = static_cast<int>(targets.size()) + 1;
  if (sent->reply) {
    // The timer holds its own shared pointer, freed by the destroy notify when the source goes,
    // whether it fired or Finish removed it.
    auto* keep = new std::shared_ptr<SentEvent>(sent);
    sent->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kSendTimeoutMs,
        [](gpointer data) -> gboolean {
          auto& s = *static_cast<std::shared_ptr<SentEvent>*>(data);
          RTC_LOG(LS_WARNING) << "Broadcast, a window did not take the event in time";
          // Cleared first so Finish does not remove the source that is firing now; returning
          // G_SOURCE_REMOVE removes it.
          s->timer = 0;
          s->Finish();
          return G_SOURCE_REMOVE;
        },
        keep, [](gpointer data) { delete static_cast<std::shared_ptr<SentEvent>*>(data); });
  }
  for (WindowHost* h : targets)
    h->DeliverEvent(name, data, [sent] { sent->OneDone(); });
  sent->OneDone();
}

}  // namespace sciter::engine

namespace sciter {

void window::set_opened_window_show_limit(std::chrono::milliseconds limit) {
  engine::g_show_limit = limit;
}

}  // namespace sciter
