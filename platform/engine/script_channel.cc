// The script channel of a window: requests of the page to native objects and
// behaviours, and calls of native code into the page's global functions.
#include "platform/engine/window_host.h"

#include "platform/engine/sciter_engine.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace sciter::engine {

namespace {

// Runs in the page for CallFunction: `n` is the name, `a` the arguments as text.
constexpr char kCallBody[] =
    "if (!globalThis.__quorvale) return '{\"nodoc\":true}';"
    "return await globalThis.__quorvale.callGlobal(n, a);";
// Runs in the page for a global event: `n` the name, `d` the data as JSON text.
constexpr char kDeliverBody[] =
    "if (!globalThis.__quorvale) return false;"
    "return await globalThis.__quorvale.deliver(n, hd ? d : undefined);";

}  // namespace

// Takes its own reference on the reply and the context so the answer can be sent after the message
// handler has returned; Send and the destructor drop them.
DeferredReply::DeferredReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))) {}

// A reply never sent is answered with an error here, so the page is not left without an answer;
// the context is released either way.
DeferredReply::~DeferredReply() {
  if (reply_)
    Send(R"({"e":"the window is gone"})");
  g_object_unref(context_);
}

// Answers at most once: the first call sends and clears reply_, so any later call, including the
// one in the destructor, does nothing.
void DeferredReply::Send(const std::string& text) {
  if (!reply_)
    return;
  JSCValue* answer = jsc_value_new_string(context_, text.c_str());
  webkit_script_message_reply_return_value(reply_, answer);
  g_object_unref(answer);
  webkit_script_message_reply_unref(reply_);
  reply_ = nullptr;
}

// Encodes the arguments, starts kCallBody asynchronously and serves the main loop until the
// callback or a failure sets `done`. The PendingCall is shared by this frame, calls_ (so
// FailPendingCalls can end it when the window goes) and the callback's Ctx, so whichever side
// finishes last still finds it alive.
bool WindowHost::CallFunction(std::string_view name,
                              const value* argv,
                              size_t argc,
                              value* result) {
  if (!view_) {
    *result = value::make_error("CallFunction: window is gone, name=" + std::string(name));
    return false;
  }
  // The arguments travel as one JSON array; any asset among them gets a handle in table_ that the
  // page can use.
  value::array_type args(argv, argv + argc);
  const std::string args_text =
      quorvale::WriteJsonText(Encode(value::make_array(std::move(args)), table_));
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "n", "s", std::string(name).c_str());
  g_variant_dict_insert(&dict, "a", "s", args_text.c_str());
  // Listed before the call starts so a window closing while we wait fails this call through
  // FailPendingCalls.
  auto call = std::make_shared<PendingCall>();
  calls_.push_back(call);
  struct Ctx {
    std::shared_ptr<PendingCall> call;
    WindowHost* host;  // valid while the call is listed in calls_
    std::string name;
  };
  // Lets a call that timed out be cancelled at 250.
  GCancellable* cancellable = g_cancellable_new();
  webkit_web_view_call_async_javascript_function(
      view_, kCallBody, -1, g_variant_dict_end(&dict), nullptr, nullptr, cancellable,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        // Owns the Ctx allocated at the call site, freeing it on every path out of the callback.
        std::unique_ptr<Ctx> ctx(static_cast<Ctx*>(data));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            res, &error);
        PendingCall& call = *ctx->call;
        // The result already holds the failure set at 245 or by FailPendingCalls; it must not be
        // overwritten.
        if (call.done) {
          // Failed already (the window went away or the wait ran out); nothing waits for this.
        } else if (error) {
          call.result = value::make_error("CallFunction: " + std::string(error->message) +
                                          ", name=" + ctx->name);
        } else {
          // The page answers with JSON text: "missing" or "nodoc" markers, "e" with the script's
          // error text, or "v" with the encoded return value.
          char* text = jsc_value_to_string(v);
          Json::Value reply;
          if (!text || !quorvale::ReadJsonText(text, &reply, nullptr, kPageJson) ||
              !reply.isObject()) {
            call.result = value::make_error("CallFunction: malformed reply, name=" + ctx->name);
          } else if (reply.isMember("missing")) {
            call.result = value::make_error("CallFunction: no such function, name=" + ctx->name);
          } else if (reply.isMember("nodoc")) {
            call.result = value::make_error("CallFunction: no document, name=" + ctx->name);
          } else if (reply.isMember("e")) {
            call.result = value::make_error(reply["e"].asString());
          } else {
            // Decoded with this window's table so handles in the returned value resolve to the
            // objects this window issued.
            call.result = Decode(reply["v"], ctx->host->table_);
            call.ok = true;
          }
          g_free(text);
        }
        // Set on every path so the wait at 242 ends.
        call.done = true;
        if (v)
          g_object_unref(v);
        if (error)
          g_error_free(error);
      },
      new Ctx{call, this, std::string(name)});
  // With the default timeout of 10000 ms the wait ends at most ten seconds from now.
  const auto deadline = std::chrono::steady_clock::now() + call_timeout_;
  // False means the deadline passed first; the call is then marked done so a late callback leaves
  // this result alone.
  if (!ServeMainLoopUntil([&] { return call->done; }, deadline)) {
    RTC_LOG(LS_WARNING) << "CallFunction, no answer within " << call_timeout_.count()
                        << " ms, given up, name=" << name;
    call->result =
        value::make_error("CallFunction: no answer within " +
                          std::to_string(call_timeout_.count()) + " ms, name=" + std::string(name));
    call->ok = false;
    call->done = true;
    g_cancellable_cancel(cancellable);
  }
  g_object_unref(cancellable);
  // Removed once the wait is over; the callback keeps its own shared pointer, so the PendingCall
  // outlives this frame if the answer comes late.
  calls_.remove(call);
  *result = std::move(call->result);
  return call->ok;
}

// Ends every unfinished call with `why` as its error, which makes each waiting CallFunction
// return; calls already done keep their results.
void WindowHost::FailPendingCalls(const char* why) {
  for (auto& call : calls_) {
    if (!call->done) {
      call->result = value::make_error(std::string("CallFunction: ") + why);
      call->ok = false;
      call->done = true;
    }
  }
}

// Takes the first entry each time because Detach erases it, which would invalidate an iterator
// kept across the loop.
void WindowHost::DetachAll() {
  while (!bound_.empty())
    Detach(bound_.begin()->first);
}

// Receives each page message, parses it as a JSON object and dispatches it. Returning TRUE on
// every path tells WebKit the reply is ours, including when Dispatch kept it to answer later
// through a DeferredReply.
gboolean WindowHost::OnScriptMessage(WebKitUserContentManager*,
                                     JSCValue* message,
                                     WebKitScriptMessageReply* reply,
                                     gpointer self) {
  auto* host = static_cast<WindowHost*>(self);
  // Holds the owning window for the whole handler, so a request that closes it cannot delete it
  // while we are still inside.
  om::hasset<window> keep(host->owner_);
  std::optional<std::string> reply_text;
  Json::Value msg;
  // Anything that is not a string is treated as malformed.
  char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  if (!text || !quorvale::ReadJsonText(text, &msg, nullptr, kPageJson) || !msg.isObject()) {
    RTC_LOG(LS_WARNING) << "OnScriptMessage, malformed message dropped";
    Json::Value r(Json::objectValue);
    r["e"] = "malformed message";
    reply_text = quorvale::WriteJsonText(r);
  } else {
    try {
      // Dispatch returns nullopt when it kept the reply for later; then nothing is sent here.
      reply_text = host->Dispatch(msg, reply, jsc_value_get_context(message));
    } catch (const std::exception& e) {
      // Nothing may unwind through WebKit's C callbacks.
      RTC_LOG(LS_ERROR) << "OnScriptMessage, native error, err=" << e.what();
      Json::Value r(Json::objectValue);
      r["e"] = e.what();
      reply_text = quorvale::WriteJsonText(r);
    }
  }
  g_free(text);
  if (reply_text) {
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), reply_text->c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
  }
  return TRUE;
}

// An error string becomes {"e": text}; any other value becomes {"v": encoded value}, which may
// issue handles in `table`.
std::string WindowHost::ReplyText(const value& result, AssetTable& table) {
  Json::Value r(Json::objectValue);
  if (result.is_error_string())
    r["e"] = result.get_chars();
  else
    r["v"] = Encode(result, table);
  return quorvale::WriteJsonText(r);
}

// A missing or non-string "op" reads as empty and falls through to the unknown-request branch.
std::optional<std::string> WindowHost::Dispatch(const Json::Value& msg,
                                                WebKitScriptMessageReply* reply,
                                                JSCContext* context) {
  const std::string op = msg["op"].isString() ? msg["op"].asString() : std::string();
  value result;
  // These need a live handle in "h"; one never issued or already released answers with an error.
  if (op == "call" || op == "get" || op == "set" || op == "item") {
    om::iasset* target = msg["h"].isIntegral() ? table_.Find(msg["h"].asInt64()) : nullptr;
    if (!target)
      result = value::make_error("the native object is gone");
    else
      result = Invoke(target, msg);
  } else if (op == "release") {
    // "n" is the issue count the page has seen; see AssetTable::Release.
    if (msg["h"].isIntegral() && msg["n"].isIntegral())
      table_.Release(msg["h"].asInt64(), msg["n"].asInt64());
  } else if (op == "close") {
    // The document ran its close logic before asking.
    const bool has_value = msg["hv"].isBool() && msg["hv"].asBool();
    // "hv" tells whether "v" carries a value; without it the close value is undefined.
    FinishClose(has_value ? Decode(msg["v"], table_) : value());
  } else if (op == "hello") {
    // The page's bridge is up: events queued until now go out in order, and a window not in the
    // shown state reports its state.
    bridge_ready_ = true;
    FlushEvents();
    if (state_ != kStateShown)
      PushState();
  } else if (op == "log") {
    ForwardLog(msg);
  } else if (op == "open") {
    result = OpenWindow(Decode(msg["o"], table_), false, nullptr);
  } else if (op == "modal") {
    // Answered with the close value when the new window goes.
    auto deferred = std::make_shared<DeferredReply>(reply, context);
    const uint64_t self = id_;
    value opened = OpenWindow(Decode(msg["o"], table_), true, [deferred, self](const value& v) {
      WindowHost* opener = Find(self);
      if (!opener) {
        deferred->Send(R"({"e":"the opener is gone"})");
        return;
      }
      deferred->Send(ReplyText(v, opener->table_));
    });
    if (opened.is_error_string())
      deferred->Send(ReplyText(opened, table_));
    return std::nullopt;
  } else if (op == "closeWindow") {
    CloseOpened(msg);
  } else if (op == "broadcast") {
    // A synchronous broadcast answers once every window has taken the event or the send timeout
    // ran out; otherwise it is answered at once.
    const bool sync = msg["s"].isBool() && msg["s"].asBool();
    Broadcast(msg, sync ? std::make_unique<DeferredReply>(reply, context) : nullptr);
    if (sync)
      return std::nullopt;
  } else if (op == "workArea" || op == "move" || op == "sizeLimits" || op == "resizable" ||
             op == "icon" || op == "drag" || op == "frame") {
    result = Geometry(op, msg);
  } else if (op == "state" || op == "screen") {
    result = StateRequest(op, msg);
  } else if (op == "attach") {
    Attach(msg);
  } else if (op == "detach") {
    if (msg["n"].isIntegral())
      Detach(msg["n"].asInt64());
  } else {
    RTC_LOG(LS_WARNING) << "Dispatch, unknown op dropped, op=" << op;
    result = value::make_error("unknown request");
  }
  // Ops that set no result answer with the default value.
  return ReplyText(result, table_);
}

// Caps the text at kMaxLogText bytes and flattens it to one line before logging at the level the
// page named, info when none or unknown.
void WindowHost::ForwardLog(const Json::Value& msg) {
  constexpr size_t kMaxLogText = 8192;
  std::string text = msg["m"].isString() ? msg["m"].asString() : std::string();
  if (text.size() > kMaxLogText) {
    size_t cut = kMaxLogText;
    // Backs off while the byte at the cut is a UTF-8 continuation byte (10xxxxxx). For example, a
    // three-byte character starting at 8191 has a continuation byte at 8192, so the cut moves to
    // 8191 and 8191 bytes are kept.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
      --cut;  // not inside a UTF-8 sequence
    text = text.substr(0, cut) + "...";
  }
  // One document line is one log line: no forged lines.
  std::string line;
  line.reserve(text.size());
  // Newlines become a literal backslash-n and other control bytes, carriage return included,
  // become spaces; tabs stay.
  for (char c : text) {
    if (c == '\n')
      line += "\\n";
    else if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
      line += ' ';
    else
      line += c;
  }
  const std::string level = msg["l"].isString() ? msg["l"].asString() : std::string();
  if (level == "error")
    RTC_LOG(LS_ERROR) << "[js] " << line;
  else if (level == "warning")
    RTC_LOG(LS_WARNING) << "[js] " << line;
  else if (level == "verbose")
    RTC_LOG(LS_VERBOSE) << "[js] " << line;
  else
    RTC_LOG(LS_INFO) << "[js] " << line;
}

// `delivered` runs exactly once on every path: at once for a closed window, when the event is
// dropped from a full queue, or after the page call ends. Broadcast counts on this.
void WindowHost::DeliverEvent(const std::string& name,
                              const std::optional<std::string>& data,
                              std::function<void()> delivered) {
  // A document that never gets its bridge does not collect events forever.
  constexpr size_t kMaxQueuedEvents = 256;
  if (!gtk_window_ || !view_) {
    delivered();
    return;
  }
  QueuedEvent event{name, data, std::move(delivered)};
  if (!bridge_ready_) {
    // At 256 queued events the oldest is dropped, and its callback still runs so its sender is not
    // kept waiting.
    if (queued_events_.size() >= kMaxQueuedEvents) {
      RTC_LOG(LS_WARNING) << "DeliverEvent, queue full, oldest event dropped, name="
                          << queued_events_.front().name;
      queued_events_.front().delivered();
      queued_events_.pop_front();
    }
    queued_events_.push_back(std::move(event));
    return;
  }
  CallPageEvent(std::move(event));
}

// Moves the queue out before sending, keeping the order of arrival; the clear leaves the
// moved-from deque empty.
void WindowHost::FlushEvents() {
  std::deque<QueuedEvent> events = std::move(queued_events_);
  queued_events_.clear();
  for (QueuedEvent& e : events)
    CallPageEvent(std::move(e));
}

// Passes whether data is present as "hd", since an empty "d" cannot mark absence: kDeliverBody
// hands undefined to the page when "hd" is the empty string. Not cancellable, so the callback
// always runs and calls `done`, error or not.
void WindowHost::CallPageEvent(QueuedEvent event) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "n", "s", event.name.c_str());
  g_variant_dict_insert(&dict, "hd", "s", event.data ? "1" : "");
  g_variant_dict_insert(&dict, "d", "s", event.data ? event.data->c_str() : "");
  auto* done = new std::function<void()>(std::move(event.delivered));
  webkit_web_view_call_async_javascript_function(
      view_, kDeliverBody, -1, g_variant_dict_end(&dict), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            res, &error);
        if (error) {
          RTC_LOG(LS_VERBOSE) << "CallPageEvent, not delivered, err=" << error->message;
          g_error_free(error);
        }
        if (v)
          g_object_unref(v);
        (*done)();
      },
      done);
}

// Serves call, get, set and item on a native object through its passport. The reference keeps the
// target alive during the call even if the page's handle is released meanwhile; native exceptions
// become error values.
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
      // With a non-negative arity, extra arguments are dropped and missing ones filled with
      // default values: arity 2 with three arguments keeps the first two.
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
      // A property without a setter is read-only.
      if (!prop->set)
        return value::make_error(p->name + "." + name + " is read-only");
      prop->set(*target, Decode(msg["v"], table_));
      return value();
    }
    // op == "item"
    if (!p->item)
      return value();
    // No item accessor, or one that finds nothing, gives undefined.
    std::optional<value> v = p->item(*target, Decode(msg["k"], table_));
    return v ? *v : value();
  } catch (const std::exception& e) {
    RTC_LOG(LS_WARNING) << "Invoke, native error, class=" << p->name << ", err=" << e.what();
    return value::make_error(e.what());
  }
}

// Binds a behaviour to a page node: a missing field, an unknown behaviour name or a node already
// bound is ignored. The handler is told it is attached and then gets VIDEO_BIND_RQ with the node's
// video destination as the reason.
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
  // The entry is made only after the factory gave a handler, so a failed create leaves bound_
  // unchanged.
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

// Takes the entry out of bound_ before the callbacks run, so a Detach of the same node reached
// from them finds nothing; the video is disconnected before the handler hears of it.
void WindowHost::Detach(int64_t node) {
  auto it = bound_.find(node);
  if (it == bound_.end())
    return;
  BoundElement b = std::move(it->second);
  bound_.erase(it);
  b.video->Disconnect();
  b.handler->detached(b.he);
}

}  // namespace sciter::engine
