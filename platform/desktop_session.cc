/*
 * Sorts the session into X11, Xwayland, Wayland-only or none from DISPLAY, WAYLAND_DISPLAY and
 * XDG_SESSION_TYPE, and attaches the notice for the user. Startup code then calls
 * PrepareDisplayBackend before GTK starts, and ShowSessionRefusal for a session that cannot be
 * served.
 */
#include "platform/desktop_session.h"

#include <gtk/gtk.h>
#include <stdlib.h>

#include <cstring>

namespace quorvale {

namespace {

constexpr char kWaylandOnlyNotice[] =
    "quorvale needs an X11 session: this is a Wayland session without an X server "
    "(WAYLAND_DISPLAY is set, DISPLAY is not). Start it in an X11 session, or with "
    "Xwayland running and DISPLAY set.";
constexpr char kXwaylandNotice[] =
    "quorvale runs on Xwayland in a Wayland session: only X11 windows are captured and only X11 "
    "programs receive input; Wayland windows stay out of the picture and get no input.";

bool IsSet(const char* value) {
  return value && *value;
}

}  // namespace

// Example: DISPLAY=":0", WAYLAND_DISPLAY unset and XDG_SESSION_TYPE="wayland" make both flags
// true, giving kXwayland. With neither flag true, the kind stays kNone and the notice stays empty.
DesktopSession DesktopSession::Classify(const std::function<const char*(const char*)>& get) {
  const bool x11 = IsSet(get("DISPLAY"));
  const char* type = get("XDG_SESSION_TYPE");
  // XDG_SESSION_TYPE counts only when it is exactly "wayland".
  const bool wayland = IsSet(get("WAYLAND_DISPLAY")) || (type && strcmp(type, "wayland") == 0);
  DesktopSession session;
  if (x11 && wayland) {
    session.kind = Kind::kXwayland;
    session.notice = kXwaylandNotice;
  } else if (x11) {
    session.kind = Kind::kX11;
  } else if (wayland) {
    session.kind = Kind::kWaylandOnly;
    session.notice = kWaylandOnlyNotice;
  }
  return session;
}

DesktopSession DesktopSession::FromEnvironment() {
  return Classify([](const char* name) { return getenv(name); });
}

void PrepareDisplayBackend(const DesktopSession& session) {
  // The overwrite flag 1 replaces any GDK_BACKEND already present in the environment.
  if (session.kind == DesktopSession::Kind::kXwayland)
    setenv("GDK_BACKEND", "x11", 1);
}

void ShowSessionRefusal(const DesktopSession& session) {
  // gtk_init_check returns false when no display can be opened; nothing is shown then.
  if (!gtk_init_check(nullptr, nullptr))
    return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", "quorvale needs X11");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           session.notice.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "quorvale");
  // gtk_dialog_run blocks in a nested main loop until the dialog is closed.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace quorvale
