// What the screen-capture source needs of the peer that owns it.
#ifndef REMOTE_CAPTURE_SOURCE_OBSERVER_H_
#define REMOTE_CAPTURE_SOURCE_OBSERVER_H_

#include <cstdint>

#include "modules/desktop_capture/mouse_cursor_monitor.h"

namespace quorvale {

// Every call comes on the capture thread (the peer's signaling thread). None of them may
// wait for the main queue: the main thread may at that moment wait for the capture
// thread (tearing a call down), so script calls made from here must be posted.
//
// The cursor callbacks of webrtc::MouseCursorMonitor::Callback: OnMouseCursor hands a
// shape for the duration of the call only; the source keeps ownership (the observer must
// neither keep nor free it). OnMouseCursorPosition(position) gives the global position
// while remote-cursor forwarding is on.
class CaptureSourceObserver : public webrtc::MouseCursorMonitor::Callback {
 public:
  // A change of the displays: sent in this order.
  virtual void SendDeviceInfo() = 0;
  virtual void SetResolution(uint8_t display_index, uint16_t width, uint16_t height) = 0;
  virtual void ResetCursors() = 0;

 protected:
  ~CaptureSourceObserver() override = default;
};

}  // namespace quorvale

#endif  // REMOTE_CAPTURE_SOURCE_OBSERVER_H_
