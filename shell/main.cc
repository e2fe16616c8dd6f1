// The process entry.
#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <optional>

#include "platform/desktop_session.h"
#include "platform/engine/sciter_engine.h"
#include "platform/engine/sciter_value.h"
#include "platform/gcd_service.h"
#include "shell/app_delegate.h"
#include "shell/command_line.h"
#include "shell/program_arguments.h"
#include "shell/uimain.h"

namespace {

// SIGINT and SIGTERM end the loop like the close button, so the shutdown runs
// on the main thread. They are watched from the first moment, also during the
// start-up waits that serve the main loop.
gboolean OnQuitSignal(gpointer) {
  sciter::application::quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any window or folder.
  if (std::optional<int> ret = quorvale::HandleCommandLine(argc, argv, stdout, stderr))
    return *ret;
  quorvale::UiMainParts parts;
  parts.session = quorvale::DesktopSession::FromEnvironment();
  parts.refuse_session = quorvale::ShowSessionRefusal;
  quorvale::PrepareDisplayBackend(parts.session);

  quorvale::AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  quorvale::GCDService::Shared().BindMainThread();
  // Without X the start goes as far as the log, to say so there.
  const bool x11 = parts.session.kind != quorvale::DesktopSession::Kind::kWaylandOnly;
  if (x11 && !sciter::application::init()) {
    fprintf(stderr, "quorvale: cannot open the display\n");
    return 1;
  }
  g_unix_signal_add(SIGINT, OnQuitSignal, nullptr);
  g_unix_signal_add(SIGTERM, OnQuitSignal, nullptr);
  sciter::SciterSetOption(nullptr, sciter::SCITER_SET_GFX_LAYER, sciter::GFX_LAYER_SKIA_OPENGL);
  for (int i = 0; i < argc; ++i)
    quorvale::ProgramArguments().push_back(sciter::utf8_to_utf16(argv[i]));
  return quorvale::uimain([] { return sciter::application::run(); }, parts);
}
