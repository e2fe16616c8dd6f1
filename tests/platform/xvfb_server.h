// A private Xvfb for one test binary: a free display number, -noreset, killed at the end.
#ifndef TESTS_PLATFORM_XVFB_SERVER_H_
#define TESTS_PLATFORM_XVFB_SERVER_H_

#include <sys/types.h>

#include <string>

namespace quorvale::test {

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();

  // Starts Xvfb with one screen of width x height x 24 and points $DISPLAY at it.
  bool Start(int width = 1920, int height = 1080);
  void Stop();

  const std::string& display() const { return display_; }

  // Runs `xrandr <args>` against this server; true when it exited 0.
  bool Xrandr(const std::string& args) const;
  // Two side-by-side monitors of 1920x1080 on a 3840x1080 screen, LEFT primary.
  bool MakeTwoMonitors() const;
  // Back to the one automatic monitor of the screen.
  bool ClearMonitors() const;

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace quorvale::test

#endif  // TESTS_PLATFORM_XVFB_SERVER_H_
