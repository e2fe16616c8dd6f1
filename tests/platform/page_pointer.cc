/*
 * Gives a test real pointer input through XTest and checks the outcome by asking the page's own
 * script what it saw. EvalText turns any expression into text and turns a thrown exception or a
 * gone window into "". ElementCentre combines the element's layout box with the window's screen
 * origin and the view's offset inside it. PointAt moves the pointer and polls the page's :hover
 * until it holds. ClickAt then installs a capturing click recorder, presses and releases button 1,
 * and serves the main loop until a recorded click falls inside the element. FindWindow picks a
 * shown host window by a case-insensitive suffix of its document address.
 */
#include "tests/platform/page_pointer.h"

#include <gtk/gtk.h>

#include <cctype>
#include <cstdio>

#include "platform/engine/sciter_engine.h"
#include "platform/engine/window_host.h"

// Last: Xlib's macros (Status, None, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace quorvale::testing {

namespace {

using namespace std::chrono_literals;

// Makes `s` a single-quoted script string literal by backslash-escaping quotes and backslashes;
// for example a[title='x'] becomes 'a[title=\'x\']'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "'";
}

// A window whose hwnd has become null has been closed.
bool WindowGone(sciter::window& window) {
  return !window.get_hwnd();
}

}  // namespace

std::string EvalText(sciter::window& window, const std::string& expression) {
  if (!window.get_hwnd())
    return "";
  // The expression is wrapped in a function with try/catch, so any script error yields '' and
  // String() converts every other value; as a result, "" means either a failure or an empty
  // result.
  const sciter::value code("(() => { try { return String(" + expression +
                           "); } catch (e) { return ''; } })()");
  sciter::value out;
  if (!window.call_function("eval", &code, 1, &out))
    return "";
  // A non-string result goes through to_string.
  return out.is_string() ? out.get_chars() : out.to_string();
}

bool ElementCentre(sciter::window& window, const std::string& selector, int* x, int* y) {
  // If the selector matches nothing, querySelector gives null, the call throws, EvalText returns
  // "", and the sscanf below fails.
  const std::string rect = EvalText(
      window, "(() => { const r = document.querySelector(" + Quote(selector) +
                  ").getBoundingClientRect(); return Math.round(r.left + r.width / 2) + ',' + "
                  "Math.round(r.top + r.height / 2); })()");
  int cx = 0, cy = 0;
  if (sscanf(rect.c_str(), "%d,%d", &cx, &cy) != 2)
    return false;
  GtkWindow* gtk = window.get_hwnd();
  // A GdkWindow does not exist before the widget is realized and is not viewable while unmapped;
  // in either case no screen position can be given.
  GdkWindow* gdk = gtk ? gtk_widget_get_window(GTK_WIDGET(gtk)) : nullptr;
  if (!gdk || !gdk_window_is_viewable(gdk))
    return false;
  int ox = 0, oy = 0, vx = 0, vy = 0;
  // The origin is the toplevel's top-left corner in screen coordinates; the view's offset within
  // the toplevel is added to it.
  gdk_window_get_origin(gdk, &ox, &oy);
  if (GtkWidget* view = GTK_WIDGET(window.get_web_view()))
    gtk_widget_translate_coordinates(view, GTK_WIDGET(gtk), 0, 0, &vx, &vy);
  *x = ox + vx + cx;
  *y = oy + vy + cy;
  return true;
}

sciter::om::hasset<sciter::window> FindWindow(const std::string& document) {
  for (sciter::engine::WindowHost* host : sciter::engine::WindowHost::All()) {
    // Hosts without a view or toplevel, or whose toplevel is hidden, are skipped.
    if (!host->view() || !host->gtk_window() ||
        !gtk_widget_get_visible(GTK_WIDGET(host->gtk_window())))
      continue;
    const char* uri = webkit_web_view_get_uri(host->view());
    std::string address = uri ? uri : "";
    for (char& c : address)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string want = document;
    for (char& c : want)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The size check keeps the start offset of the suffix comparison from underflowing when the
    // address is shorter than the wanted text.
    if (address.size() >= want.size() &&
        address.compare(address.size() - want.size(), want.size(), want) == 0)
      return sciter::om::hasset<sciter::window>(host->owner());
  }
  // An empty hasset when no shown window matches.
  return sciter::om::hasset<sciter::window>();
}

bool PointAt(Display* display,
             sciter::window& window,
             const std::string& selector,
             std::chrono::milliseconds limit) {
  const std::string hovered = "document.querySelector(" + Quote(selector) + ").matches(':hover')";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The attempt counter alternates the x offset between 0 and 1, so each retry is a real pointer
  // motion even when the position has not changed.
  for (int attempt = 0; std::chrono::steady_clock::now() < deadline; ++attempt) {
    int x = 0, y = 0;
    // If the element cannot be placed yet, no motion is sent, but the attempt still waits up to
    // 500 ms for the page.
    if (ElementCentre(window, selector, &x, &y)) {
      // A pointer already at that place moves by a pixel: a page that came up under it
      // may not have been told where it is.
      XTestFakeMotionEvent(display, -1, x + attempt % 2, y, CurrentTime);
      XFlush(display);
    }
    bool under = false;
    // Serves the main loop for up to 500 ms; `under` is sticky, so a later failed evaluation
    // cannot undo a hover already seen.
    sciter::application::serve_until(
        [&] { return under = under || EvalText(window, hovered) == "true"; }, 500ms);
    if (under)
      return true;
  }
  return false;
}

bool ClickAt(Display* display,
             sciter::window& window,
             const std::string& selector,
             std::chrono::milliseconds limit) {
  if (!PointAt(display, window, selector, limit))
    return false;
  // Every click the page sees, by its target, from here on; the element as it is now (a
  // handler may take it out of the document).
  const std::string seen =
      EvalText(window,
               "(() => { if (!window.__pointerClicks) {"
               " window.__pointerClicks = [];"
               " document.addEventListener('click',"
               " (e) => window.__pointerClicks.push(e.target), true); }"
               " window.__pointerTarget = document.querySelector(" +
                   Quote(selector) + "); return window.__pointerClicks.length; })()");
  // An empty count means the script failed, for example because the element is missing, so no
  // click is sent.
  if (seen.empty())
    return false;
  // Button 1 is pressed and released at the current pointer position, which PointAt has already
  // placed over the element.
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  // A disabled control is sent no click at all.
  const std::string landed =
      "window.__pointerTarget.matches(':disabled') ||"
      " window.__pointerClicks.slice(" +
      seen + ").some((t) => window.__pointerTarget.contains(t))";
  // Once seen, kept: the engine asks again at the end, when the window may be going.
  bool seen_landing = false;
  // Waits up to the full limit, serving the main loop so the page can deliver the click.
  sciter::application::serve_until(
      [&] {
        return seen_landing =
                   seen_landing || WindowGone(window) || EvalText(window, landed) == "true";
      },
      limit);
  return seen_landing;
}

}  // namespace quorvale::testing
