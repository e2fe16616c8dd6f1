// A private X server for a test binary: Xvfb on a free display, the
// environment set for GTK and WebKit, stopped by PID at the end together with
// the D-Bus and accessibility buses that its programs had started.
#ifndef TESTS_PLATFORM_XVFB_SESSION_H_
#define TESTS_PLATFORM_XVFB_SESSION_H_

#include <sys/types.h>

#include <string>

namespace quorvale::testing {

class XvfbSession {
 public:
  // Starts Xvfb (-noreset, display number chosen by the server itself) and
  // sets DISPLAY, WEBKIT_DISABLE_COMPOSITING_MODE=1 and private HOME/XDG
  // folders under a fresh temporary folder. Aborts the test binary on failure.
  XvfbSession();
  ~XvfbSession();
  XvfbSession(const XvfbSession&) = delete;
  XvfbSession& operator=(const XvfbSession&) = delete;

  const std::string& display() const { return display_; }
  // The private folder that HOME points to.
  const std::string& home() const { return home_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string root_;
  std::string home_;
};

// Where a test's screenshot goes: <build tree>/screenshots/<name> under CTest,
// else the temporary folder.
std::string ScreenshotPath(const std::string& name);

// Writes a PNG of the whole screen (what a person would see) to `path`.
bool WriteScreenshot(const std::string& path);

// Whether the screen shows anything but black inside the rectangle: a window
// that is not mapped yet, or not painted, leaves the root's black there.
bool ScreenAreaPainted(int x, int y, int width, int height);

}  // namespace quorvale::testing

#endif  // TESTS_PLATFORM_XVFB_SESSION_H_
