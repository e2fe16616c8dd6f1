// The menu bar's visibility. X11 has no global menu bar: the state is kept
// here so that the video window's full-screen switch can be followed.
#ifndef PLATFORM_MENU_BAR_H_
#define PLATFORM_MENU_BAR_H_

namespace quorvale {

class MenuBar {
 public:
  // Visible at start. Main thread.
  static bool IsVisible();
  static void SetVisible(bool visible);
};

// The menu-bar step of VideoWindow::SetFullScreen: when the window's screen
// (`window_screen`) is the screen at `index`, hide the menu bar for on and
// show it for off; another index, or a window on no screen (-1), leaves it.
void ApplyFullScreenMenuBar(int window_screen, int index, bool on);

}  // namespace quorvale

#endif  // PLATFORM_MENU_BAR_H_
