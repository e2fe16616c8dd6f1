/*
 * Builds small scripts that find an element by id and runs them in the window's web view. Each id,
 * property and value goes into the script as a quoted string literal. Style changes and removals
 * are sent without waiting for a result. The existence check waits for the page's answer by
 * serving the main loop. The completion callback shares ownership of the answer, so a callback
 * that arrives after a timeout still writes to live memory.
 */
#include "platform/engine/element_access.h"

#include <json/json.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/engine/sciter_engine.h"
#include "platform/engine/sciter_window.h"

namespace sciter {

namespace {

// A script literal of any text: ids come from peers.
std::string Quoted(std::string_view text) {
  // The copy gives the string_view a terminating null, which c_str needs.
  return Json::valueToQuotedString(std::string(text).c_str());
}

// Does nothing without a window or web view; with no callback, the script's result is dropped.
void RunScript(window* w, const std::string& script) {
  WebKitWebView* view = w ? w->get_web_view() : nullptr;
  if (!view)
    return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// Written by OnExists and read by element_exists; done stays false until the page has answered.
struct Answer {
  bool done = false;
  bool exists = false;
};

void OnExists(GObject* source, GAsyncResult* result, gpointer data) {
  auto* answer = static_cast<std::shared_ptr<Answer>*>(data);
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (v) {
    (*answer)->exists = jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
    g_object_unref(v);
  }
  if (error)
    g_error_free(error);
  (*answer)->done = true;
  // Frees the heap copy of the shared pointer passed as callback data, which was the callback's
  // share of the Answer.
  delete answer;
}

}  // namespace

bool element_exists(window* w, std::string_view id, std::chrono::milliseconds timeout) {
  WebKitWebView* view = w ? w->get_web_view() : nullptr;
  if (!view)
    return false;
  auto answer = std::make_shared<Answer>();
  const std::string script = "document.getElementById(" + Quoted(id) + ") !== null";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, OnExists,
                                      new std::shared_ptr<Answer>(answer));
  application::serve_until([&] { return answer->done; }, timeout);
  return answer->done && answer->exists;
}

void set_element_style(window* w,
                       std::string_view id,
                       std::string_view property,
                       std::string_view value) {
  RunScript(w, "{const e = document.getElementById(" + Quoted(id) +
                   "); if (e) e.style.setProperty(" + Quoted(property) + ", " + Quoted(value) +
                   ");}");
}

void remove_element(window* w, std::string_view id) {
  RunScript(w, "{const e = document.getElementById(" + Quoted(id) + "); if (e) e.remove();}");
}

}  // namespace sciter
