// The script-bridge window: base of the main window and the video window. Its
// CallFunction is the one way from native code, on any thread, into a global
// function of the window's scripts.
#ifndef SHELL_WINDOW_H_
#define SHELL_WINDOW_H_

#include <string>

#include "platform/engine/sciter_value.h"
#include "platform/engine/sciter_window.h"

namespace quorvale {

class Window : public sciter::window {
 public:
  // `frame` (left, top, right, bottom) is used only when right > left.
  explicit Window(unsigned flags, sciter::RECT frame = {});
  ~Window() override;

  // Runs the call on the main queue (inline when already there, else waiting
  // for the main thread) and returns the script's result. Throws
  // std::runtime_error with the script's error text when the function throws
  // or its Promise rejects, and with a text of ours when the function does not
  // exist, there is no document or the window is gone.
  sciter::value CallFunction(const char* name, unsigned argc, const sciter::value* argv);
  sciter::value CallFunction(const char* name);
  sciter::value CallFunction(const char* name, const sciter::value& a);
  sciter::value CallFunction(const char* name, const sciter::value& a, const sciter::value& b);
  sciter::value CallFunction(const char* name,
                             const sciter::value& a,
                             const sciter::value& b,
                             const sciter::value& c);
  sciter::value CallFunction(const char* name,
                             const sciter::value& a,
                             const sciter::value& b,
                             const sciter::value& c,
                             const sciter::value& d);
};

}  // namespace quorvale

#endif  // SHELL_WINDOW_H_
