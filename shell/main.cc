// The process entry.
#include <glib-unix.h>
#include <signal.h>

#include <cstdio>

#include "platform/engine/sciter_engine.h"
#include "platform/engine/sciter_value.h"
#include "platform/gcd_service.h"
#include "shell/app_delegate.h"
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
  quorvale::AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  quorvale::GCDService::Shared().BindMainThread();
  if (!sciter::application::init()) {
    fprintf(stderr, "quorvale: cannot open the display\n");
    return 1;
  }
  g_unix_signal_add(SIGINT, OnQuitSignal, nullptr);
  g_unix_signal_add(SIGTERM, OnQuitSignal, nullptr);
  sciter::SciterSetOption(nullptr, sciter::SCITER_SET_GFX_LAYER, sciter::GFX_LAYER_SKIA_OPENGL);
  for (int i = 0; i < argc; ++i)
    quorvale::ProgramArguments().push_back(sciter::utf8_to_utf16(argv[i]));
  return quorvale::uimain([] { return sciter::application::run(); });
}
