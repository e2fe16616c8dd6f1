/*
 * Checks how DesktopSession::Classify sorts a desktop from its environment variables. Each case
 * hands Classify a lookup over that case's own map. The test then compares the kind. It also
 * requires the notice either to contain the given fragment or to be empty.
 */
#include "platform/desktop_session.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quorvale {
namespace {

using Kind = DesktopSession::Kind;

TEST(DesktopSessionTest, KindFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    Kind kind;
    const char* notice;  // a part of it; empty: none
  } cases[] = {
      {{{"DISPLAY", ":0"}}, Kind::kX11, ""},
      {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, Kind::kX11, ""},
      {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", ""}}, Kind::kX11, ""},
      {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}},
       Kind::kXwayland,
       "only X11 windows are captured and only X11 programs receive input"},
      {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}}, Kind::kXwayland, "only X11"},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, Kind::kWaylandOnly, "needs an X11 session"},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-0"}}, Kind::kWaylandOnly, "X11"},
      {{{"XDG_SESSION_TYPE", "wayland"}}, Kind::kWaylandOnly, "needs an X11 session"},
      {{}, Kind::kNone, ""},
      {{{"XDG_SESSION_TYPE", "tty"}}, Kind::kNone, ""},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& [name, value] : c.env)
      trace += name + "=" + value + " ";
    // The trace lists the case's variables as NAME=value, so a failure shows which environment
    // produced it.
    SCOPED_TRACE(trace);
    // Names missing from the map come back as nullptr, while present ones return their string,
    // even an empty one. "Unset" and "set to empty" therefore stay separate inputs: the
    // WAYLAND_DISPLAY="" case must still count as plain X11.
    DesktopSession session = DesktopSession::Classify([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(session.kind, c.kind);
    // An empty fragment means the session must carry no notice at all. Otherwise the fragment only
    // has to appear somewhere in it.
    if (*c.notice)
      EXPECT_NE(session.notice.find(c.notice), std::string::npos) << session.notice;
    else
      EXPECT_EQ(session.notice, "");
  }
}

}  // namespace
}  // namespace quorvale
