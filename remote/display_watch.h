// The local displays as the capture loop sees them: read again only when the platform
// reports a change (at every turn where it cannot), and what of them the peer must hear.
#ifndef REMOTE_DISPLAY_WATCH_H_
#define REMOTE_DISPLAY_WATCH_H_

#include <vector>

#include "modules/desktop_capture/desktop_geometry.h"
#include "platform/x11/display_changes.h"
#include "remote/capture_watch.h"
#include "remote/display_device.h"

namespace quorvale {

// Lives on the capture thread.
class DisplayWatch {
 public:
  explicit DisplayWatch(CaptureWatch<DisplayChanges>::Factory changes)
      : changes_(std::move(changes)) {}

  // Reports of changes run on `thread`; the next Look reads the list.
  void Start(rtc::Thread* thread);
  void Stop() { changes_.Stop(); }

  // A turn's look: reads the list when it may have changed. True when the layout changed
  // (a display came, went or moved).
  bool Look();
  // The first display's scale differs from the one the peer last heard of.
  bool ScaleChanged() const;
  // At a frame read: whether the peer must hear of the displays (their layout or the
  // first one's scale changed since it last did); it then counts as told.
  bool TakeChange();
  const DisplayDevice::DisplayList& current() const { return current_; }

 private:
  CaptureWatch<DisplayChanges> changes_;
  // A change was reported since the last read.
  bool stale_ = true;
  DisplayDevice::DisplayList current_;
  std::vector<webrtc::DesktopRect> layout_;
  // The layout changed since the last frame that was read; reported with that frame.
  bool layout_changed_ = false;
  DisplayDevice::DisplayList told_;  // as the peer last heard of them
};

}  // namespace quorvale

#endif  // REMOTE_DISPLAY_WATCH_H_
