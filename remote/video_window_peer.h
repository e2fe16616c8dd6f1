// What the controller's video window needs of its peer object. The peer implements it;
// tests hand in fakes. Counted, so a window never outlives the peer it talks to.
#ifndef REMOTE_VIDEO_WINDOW_PEER_H_
#define REMOTE_VIDEO_WINDOW_PEER_H_

#include <cstdint>
#include <string>

#include "api/scoped_refptr.h"
#include "remote/display_device.h"
#include "rtc_base/ref_count.h"

namespace quorvale {

class VideoWindow;

class VideoWindowPeer : public rtc::RefCountInterface {
 public:
  virtual std::string RemoteId() const = 0;
  // The remote side's displays and its device information as JSON text.
  virtual DisplayDevice::DisplayList RemoteDisplays() const = 0;
  virtual std::string RemoteDeviceInfoJson() const = 0;

  // Senders; true / 0 when sent.
  virtual bool SendMouseData(uint32_t event,
                             int32_t x,
                             int32_t y,
                             uint32_t button_state,
                             uint32_t keyboard_state) = 0;
  // KeyboardData: event 0 down or 1 up, a VirtualKeyCode, the modifier bits.
  virtual bool SendKeyboardData(uint32_t event, uint32_t key_code, uint32_t keyboard_state) = 0;
  // The document's own bytes on "mouse-keyboard" (its sendData).
  virtual bool SendMouseKeyboardData(const std::string& message) = 0;
  virtual int SetClipboardData(const std::string& type, const std::string& data) = 0;
  virtual int SetShowRemoteCursor(bool on) = 0;
  virtual int SetBitrate(uint8_t level) = 0;
  virtual int SetActiveScreen(int32_t index) = 0;
  virtual int GetDeviceInfo() = 0;
  virtual int EndCall(uint32_t action) = 0;

  // The peer's Clear after `delay_ms` on its own thread, only while `window` is still
  // its video window (a later call has a window of its own). Never waits.
  virtual void ClearIfVideoWindow(const VideoWindow* window, int delay_ms) = 0;

 protected:
  ~VideoWindowPeer() override = default;
};

}  // namespace quorvale

#endif  // REMOTE_VIDEO_WINDOW_PEER_H_
