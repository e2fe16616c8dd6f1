// What kind of desktop session the program was started in. It captures and injects
// through X11 only, so a Wayland session is either served through Xwayland, with less,
// or not at all.
#ifndef PLATFORM_DESKTOP_SESSION_H_
#define PLATFORM_DESKTOP_SESSION_H_

#include <functional>
#include <string>

namespace quorvale {

struct DesktopSession {
  enum class Kind {
    kX11,
    // Wayland with an X server beside it: GDK must take the X11 backend.
    kXwayland,
    // Wayland and no X server: nothing can be served.
    kWaylandOnly,
    // No display at all; GTK says so.
    kNone,
  };
  Kind kind = Kind::kNone;
  // What the user is told on standard error and in the log; empty for kX11 and kNone.
  std::string notice;

  // From the environment variables as `get` finds them (null or empty: unset).
  static DesktopSession Classify(const std::function<const char*(const char*)>& get);
  static DesktopSession FromEnvironment();
};

// kXwayland: GDK's backend forced to X11; call before GTK starts.
void PrepareDisplayBackend(const DesktopSession& session);

// For kWaylandOnly: the notice in a message window, when GTK can open one on Wayland;
// returns once it is dismissed (or at once when none can open).
void ShowSessionRefusal(const DesktopSession& session);

}  // namespace quorvale

#endif  // PLATFORM_DESKTOP_SESSION_H_
