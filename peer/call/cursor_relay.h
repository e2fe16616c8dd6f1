// The host's mouse cursor sent to the controller on "mouse-keyboard": each distinct shape
// in full once (2015), known shapes by id (2014), positions (2016); and the controller's
// side of those messages, handed to its video window.
#ifndef PEER_CALL_CURSOR_RELAY_H_
#define PEER_CALL_CURSOR_RELAY_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "modules/desktop_capture/desktop_geometry.h"
#include "modules/desktop_capture/mouse_cursor.h"
#include "peer/call/call_link.h"
#include "peer/call/call_peer.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/thread_annotations.h"

class CallControl;

// No desktop shows a cursor image larger than this on a side; larger ones, from the
// capture library or from a peer, are not relayed.
inline constexpr uint32_t kMaxCursorSide = 1024;

// The serialised SetCursorData of a cursor shape: id, hot spot, size, pixels when given.
std::string MakeCursorShapeBody(uint32_t id,
                                int32_t hot_x,
                                int32_t hot_y,
                                uint32_t width,
                                uint32_t height,
                                const std::string* pixels);

// One call's relay: its caches and switch start empty with the call.
class CursorRelay {
 public:
  CursorRelay(CallPeer& peer, CallLink& link, const CallControl& control)
      : peer_(peer), link_(link), control_(control) {}

  // A 1511 of the controller: shapes are relayed from the first one on, positions only
  // while the last one said true.
  void SetShowRemoteCursor(bool show);
  bool show_remote_cursor() const { return show_remote_cursor_.load(); }
  bool cursor_switch_received() const { return cursor_switch_received_.load(); }

  // The capture source's cursor callbacks, on the capture thread. The shape is the
  // caller's; nothing of it is kept but a copy of its pixels.
  void OnMouseCursor(webrtc::MouseCursor* cursor);
  void OnMouseCursorPosition(const webrtc::DesktopVector& position);

  // peer_object::ResetCursors: the caches emptied, the local cursor reset, the video
  // window's cursor images dropped.
  void ResetCursors();
  // The same from the capture thread, which must never wait for the main queue: the
  // video window's part is posted there.
  void ResetCursorsFromCapture();
  // 2017 on "mouse-keyboard".
  bool SendClearCursors();

  // The controller's handlers of 2014, 2015 and 2016 (bodies after the type code): a
  // body that does not parse or carries an impossible size is dropped with a log line.
  void OnSetCursorId(std::string_view body);
  void OnSetCursorData(std::string_view body);
  void OnSetCursorPos(std::string_view body);

  size_t cached_shapes() const;

 private:
  bool Relaying() const;
  // The caches emptied and the local cursor reset.
  void ForgetShapes();

  CallPeer& peer_;
  CallLink& link_;
  const CallControl& control_;
  std::atomic<bool> show_remote_cursor_{false};
  std::atomic<bool> cursor_switch_received_{false};

  // The capture thread, and the "mouse-keyboard" worker's clear.
  mutable webrtc::Mutex mutex_;
  std::map<std::string, std::string> shapes_ RTC_GUARDED_BY(mutex_);  // digest -> pixels
  std::map<std::string, uint16_t> ids_ RTC_GUARDED_BY(mutex_);        // digest -> id
  std::optional<std::pair<int32_t, int32_t>> last_position_ RTC_GUARDED_BY(mutex_);
};

#endif  // PEER_CALL_CURSOR_RELAY_H_
