// Notice that the local displays changed (a mode, a screen size, a monitor that came or
// went), so that a capture loop reads the display list only then instead of at every turn.
#ifndef PLATFORM_X11_DISPLAY_CHANGES_H_
#define PLATFORM_X11_DISPLAY_CHANGES_H_

#include <functional>
#include <memory>

namespace quorvale {

class DisplayChanges {
 public:
  // X11: XRandR's screen, CRTC and output changes and the root window's configuration (a
  // monitor declared or deleted reaches clients only so), on a connection and a thread
  // ("display_changes") of its own. `on_change` runs on that thread, once for each batch of
  // changes that arrived together. Null without display or XRandR.
  static std::unique_ptr<DisplayChanges> Create(std::function<void()> on_change);
  // Ends the thread; no call of `on_change` follows the return.
  virtual ~DisplayChanges() = default;
};

}  // namespace quorvale

#endif  // PLATFORM_X11_DISPLAY_CHANGES_H_
