// The UI entry: the whole start-up, the run loop, then the shutdown.
#ifndef SHELL_UIMAIN_H_
#define SHELL_UIMAIN_H_

#include <chrono>
#include <functional>

#include "platform/desktop_session.h"

namespace quorvale {

class AppInterface;
class frame;

struct UiMainParts {
  // The application object; null: App::Shared().
  AppInterface* app = nullptr;
  // The background update check; empty: UpdateCheck on the shared updater.
  std::function<void()> check_update;
  // Called with the main window once it is shown (tests look at it here).
  std::function<void(frame&)> on_main_window_shown;
  // How long start-up serves the main loop for the main document. One not ready by then
  // that has not given the id yet logs in once it does.
  std::chrono::milliseconds document_timeout{20000};
  // The session the program runs in: its notice goes to standard error and the log, and
  // a Wayland session without X ends the start there, with 1, after `refuse_session`.
  DesktopSession session{DesktopSession::Kind::kX11, {}};
  std::function<void(const DesktopSession&)> refuse_session;
};

// Returns the run-loop function's result, or -1 when a data folder cannot be
// created (then nothing is logged and no window is made). A start while another runs for
// the same home folder hands over to it and returns 0, or 1 when it does not answer.
int uimain(std::function<int()> run_loop, const UiMainParts& parts = {});

}  // namespace quorvale

#endif  // SHELL_UIMAIN_H_
