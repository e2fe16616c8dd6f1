// The video window's document read and clicked from a test: script expressions evaluated
// in the page, and the screen place of its elements for real input.
#ifndef TESTS_REMOTE_VIDEO_WINDOW_PAGE_H_
#define TESTS_REMOTE_VIDEO_WINDOW_PAGE_H_

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "platform/engine/sciter_window.h"
#include "tests/platform/page_pointer.h"

namespace quorvale::testing {

// The text of a script expression in the window's document; "" when it throws or the
// window is gone.
inline std::string EvalInPage(sciter::window& window, const std::string& expression) {
  return EvalText(window, expression);
}

// The window's place and size on the screen.
inline bool WindowOnScreen(sciter::window& window, GdkRectangle* out) {
  GtkWindow* w = window.get_hwnd();
  GdkWindow* gdk = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
  if (!gdk)
    return false;
  gdk_window_get_origin(gdk, &out->x, &out->y);
  out->width = gdk_window_get_width(gdk);
  out->height = gdk_window_get_height(gdk);
  return true;
}

// The screen point in the middle of the element that `selector` finds; false when there
// is none or it takes no room.
inline bool ElementOnScreen(sciter::window& window, const std::string& selector, int* x, int* y) {
  const std::string rect = EvalInPage(
      window, "(() => { const e = document.querySelector(`" + selector +
                  "`); if (!e) return ''; const r = e.getBoundingClientRect();"
                  " if (r.width < 1) return ''; return Math.round(r.left + r.width / 2) + ','"
                  " + Math.round(r.top + r.height / 2); })()");
  int cx = 0, cy = 0;
  GdkRectangle w{};
  if (sscanf(rect.c_str(), "%d,%d", &cx, &cy) != 2 || !WindowOnScreen(window, &w))
    return false;
  *x = w.x + cx;
  *y = w.y + cy;
  return true;
}

}  // namespace quorvale::testing

#endif  // TESTS_REMOTE_VIDEO_WINDOW_PAGE_H_
