#include "platform/menu_bar.h"

namespace quorvale {

namespace {
bool g_menu_bar_visible = true;  // the system's menu bar: one per process
}

bool MenuBar::IsVisible() {
  return g_menu_bar_visible;
}

void MenuBar::SetVisible(bool visible) {
  g_menu_bar_visible = visible;
}

void ApplyFullScreenMenuBar(int window_screen, int index, bool on) {
  if (window_screen < 0 || window_screen != index)
    return;
  MenuBar::SetVisible(!on);
}

}  // namespace quorvale
