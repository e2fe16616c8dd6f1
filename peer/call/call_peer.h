// What the call-protocol units (handshake, device information, settings, input and cursor
// relay) need of the peer object that outlives their call. The peer implements it; tests
// use fakes. What they need of the call itself is its CallLink.
#ifndef PEER_CALL_CALL_PEER_H_
#define PEER_CALL_CALL_PEER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "api/scoped_refptr.h"
#include "base/device_info_texts.h"
#include "remote/display_device.h"
#include "rtc_base/ref_count.h"

namespace quorvale {
class ControlledInput;
class PeerObjectCallback;
}  // namespace quorvale

// The controlling side's video window, as far as the call protocol drives it. Every
// operation may call the window's scripts and so wait for the main queue.
class CallVideoWindow : public rtc::RefCountInterface {
 public:
  // Starts closing the window; the window's close request ends the call.
  virtual void Destory() = 0;
  // The host reported a change of its displays (display index of the message).
  virtual void SetResolution(uint32_t index) = 0;
  // The host's device information arrived (the peer's remote display list is replaced).
  virtual void OnDeviceInfo() = 0;
  // Bodies of 2014, 2015 and 2016 (serialised SetCursorData, already bounds-checked).
  virtual void SetCursorId(const uint8_t* data, size_t size) = 0;
  virtual void SetCursorData(const uint8_t* data, size_t size) = 0;
  virtual void SetCursorPos(const uint8_t* data, size_t size) = 0;
  virtual void ClearCursors() = 0;

 protected:
  ~CallVideoWindow() override = default;
};

class CallPeer {
 public:
  // Set from the peer's teardown until its next connection; nothing is handled then.
  virtual bool exiting() const = 0;
  // The calling side of the call.
  virtual bool controlling() const = 0;
  virtual std::string remote_id() const = 0;
  virtual std::string OwnId() const = 0;
  // The controlling side's access password given to frame.start; may be empty.
  virtual std::string AccessPassword() const = 0;
  virtual uint8_t ConnectionType() const = 0;
  virtual void SetConnectionType(uint8_t type) = 0;
  // May be null: reports are skipped then.
  virtual quorvale::PeerObjectCallback* owner() const = 0;
  // The installation's input injector; null: received input is dropped.
  virtual quorvale::ControlledInput* Input() const = 0;

  // The video window, read under the peer lock; the reference keeps it alive for the
  // caller even when another thread forgets it meanwhile. Null when none is open.
  virtual rtc::scoped_refptr<CallVideoWindow> GetVideoWindow() const = 0;
  // Forgets the video window and hands it to the caller.
  virtual rtc::scoped_refptr<CallVideoWindow> TakeVideoWindow() = 0;

  // Runs the task later on the main thread; never waits.
  virtual void PostToMainQueue(std::function<void()> task) = 0;
  // A fresh list of the own displays, and the four texts of the device information.
  virtual quorvale::DisplayDevice::DisplayList CurrentDisplays() = 0;
  virtual quorvale::DeviceInfoTexts SystemTexts() = 0;

 protected:
  ~CallPeer() = default;
};

#endif  // PEER_CALL_CALL_PEER_H_
