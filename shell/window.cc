/*
 * Every CallFunction overload copies its arguments into a local array and passes it to the
 * argc/argv form. That form runs the engine's call_function on the main queue through
 * InvokeToMainQueue and hands the value back to the calling thread. A failure comes back as
 * std::runtime_error, not as a status flag.
 */
#include "shell/window.h"

#include <stdexcept>

#include "platform/gcd_service.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace quorvale {

Window::Window(unsigned flags, sciter::RECT frame) : sciter::window(flags, frame) {}

Window::~Window() = default;

sciter::value Window::CallFunction(const char* name, unsigned argc, const sciter::value* argv) {
  RTC_CHECK(name);
  // This is captured by reference, so the lambda must finish before InvokeToMainQueue returns.
  sciter::value result;
  // Runs on the main thread; an exception thrown here reaches the caller on
  // its own thread, never the main loop.
  InvokeToMainQueue([&] {
    RTC_LOG(LS_VERBOSE) << "CallFunction begin, name=" << name;
    sciter::value r;
    // On failure r may hold the reason. When r is not an error string, or its text is empty, the
    // message falls back to the function's name.
    if (!call_function(name, argv, argc, &r)) {
      // The engine always says why; an empty reason must not look like success.
      throw std::runtime_error(r.is_error_string() && !r.get_chars().empty()
                                   ? r.get_chars()
                                   : std::string("CallFunction failed, name=") + name);
    }
    result = std::move(r);
    RTC_LOG(LS_VERBOSE) << "CallFunction end, name=" << name;
  });
  return result;
}

sciter::value Window::CallFunction(const char* name) {
  return CallFunction(name, 0, nullptr);
}

sciter::value Window::CallFunction(const char* name, const sciter::value& a) {
  // The array lives on this frame, which is enough because the call completes before this function
  // returns.
  sciter::value argv[] = {a};
  return CallFunction(name, 1, argv);
}

sciter::value Window::CallFunction(const char* name,
                                   const sciter::value& a,
                                   const sciter::value& b) {
  sciter::value argv[] = {a, b};
  return CallFunction(name, 2, argv);
}

sciter::value Window::CallFunction(const char* name,
                                   const sciter::value& a,
                                   const sciter::value& b,
                                   const sciter::value& c) {
  sciter::value argv[] = {a, b, c};
  return CallFunction(name, 3, argv);
}

sciter::value Window::CallFunction(const char* name,
                                   const sciter::value& a,
                                   const sciter::value& b,
                                   const sciter::value& c,
                                   const sciter::value& d) {
  sciter::value argv[] = {a, b, c, d};
  return CallFunction(name, 4, argv);
}

}  // namespace quorvale
