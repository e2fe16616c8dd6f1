// The peer object's side of the call protocol: what its units need of it, and the
// script's operations on the call that stands. The protocol itself lives in the units.
#include <memory>

#include "base/device_info_texts.h"
#include "peer/call/peer_object.h"
#include "peer/call/video_window_factory.h"
#include "platform/gcd_service.h"
#include "remote/display_device.h"
#include "remote/video_window_host.h"
#include "rtc_base/logging.h"

// Each script operation copies the protocol once into a local shared_ptr and works only through
// that copy, so the protocol it reached stays alive to the end of the operation even if the call
// is cleared on another thread meanwhile.
int peer_object::Call(const std::string& password) {
  std::shared_ptr<CallProtocol> protocol = this->protocol();
  return protocol ? protocol->control().Call(password) : -1;
}

// AcceptConnect is the one operation here that logs a warning before returning -1 when no call
// stands.
int peer_object::AcceptConnect(uint32_t authorify, const std::string& caller) {
  std::shared_ptr<CallProtocol> protocol = this->protocol();
  if (!protocol) {
    RTC_LOG(LS_WARNING) << "AcceptConnect"
                        << ", no call, ret=-1";
    return -1;
  }
  return protocol->control().AcceptConnect(authorify, caller);
}

int peer_object::RejectConnect(uint32_t reason, const std::string& caller) {
  std::shared_ptr<CallProtocol> protocol = this->protocol();
  return protocol ? protocol->control().RejectConnect(reason, caller) : -1;
}

int peer_object::SetShowRemoteCursor(bool on) {
  std::shared_ptr<CallProtocol> protocol = this->protocol();
  return protocol ? protocol->settings().SetShowRemoteCursor(on) : -1;
}

// The byte level goes to the settings unit cast to BitrateType; which levels it accepts is for
// that unit to decide.
int peer_object::SetBitrate(uint8_t level) {
  std::shared_ptr<CallProtocol> protocol = this->protocol();
  return protocol ? protocol->settings().SetBitrate(static_cast<BitrateType>(level)) : -1;
}

int peer_object::SetClipboardData(const std::string& type, const std::string& data) {
  std::shared_ptr<CallProtocol> protocol = this->protocol();
  return protocol ? protocol->settings().SetClipboardData(type, data) : -1;
}

// Returns false both when no call stands and when the input unit's send fails; the && stops before
// input() when there is no protocol.
bool peer_object::SendMouseData(uint32_t event,
                                int32_t x,
                                int32_t y,
                                uint32_t button_state,
                                uint32_t keyboard_state) {
  std::shared_ptr<CallProtocol> protocol = this->protocol();
  return protocol && protocol->input().SendMouseData(event, x, y, button_state, keyboard_state);
}

bool peer_object::SendKeyboardData(uint32_t event, uint32_t key_code, uint32_t keyboard_state) {
  std::shared_ptr<CallProtocol> protocol = this->protocol();
  return protocol && protocol->input().SendKeyboardData(event, key_code, keyboard_state);
}

// Returns 0 when a window was already open and when a new one was stored, and -1 only when the
// factory made none, in which case it has already sent the hang-up and scheduled the clear.
int peer_object::CreateVideoWindow(int x, int y, int width, int height) {
  // GetVideoWindow copies the reference under the peer lock and releases the lock, so the window
  // is brought forward without the lock held.
  if (rtc::scoped_refptr<CallVideoWindow> open = GetVideoWindow()) {
    RTC_LOG(LS_VERBOSE) << "CreateVideoWindow"
                        << ", already open";
    // VideoWindowHostOf yields null for a window that is not the factory's handle, and such a
    // window is left where it is.
    if (quorvale::VideoWindowHost* host = VideoWindowHostOf(open.get()))
      host->BringToFront();
    return 0;
  }
  // Without a window the factory has ended the call already.
  rtc::scoped_refptr<CallVideoWindow> window = CreateVideoWindowFor(*this, x, y, width, height);
  if (!window)
    return -1;
  SetVideoWindow(std::move(window));
  return 0;
}

void peer_object::SetVideoWindow(rtc::scoped_refptr<CallVideoWindow> window) {
  webrtc::MutexLock lock(&lock_);
  video_window_ = std::move(window);
}

void peer_object::DestoryVideoWindow() {
  // The window stays the peer's until the call is cleared: its close request then ends the
  // call as the user's close does.
  if (rtc::scoped_refptr<CallVideoWindow> window = GetVideoWindow())
    window->Destory();
}

std::string peer_object::AccessPassword() const {
  webrtc::MutexLock lock(&lock_);
  return password_;
}

rtc::scoped_refptr<CallVideoWindow> peer_object::GetVideoWindow() const {
  webrtc::MutexLock lock(&lock_);
  return video_window_;
}

// Moving the reference out leaves video_window_ null, so a later GetVideoWindow sees no window,
// and a PeerVideoLink's ClearIfVideoWindow then leaves the call alone.
rtc::scoped_refptr<CallVideoWindow> peer_object::TakeVideoWindow() {
  webrtc::MutexLock lock(&lock_);
  return std::move(video_window_);
}

// The task is only submitted to the main queue; this never waits for it to run.
void peer_object::PostToMainQueue(std::function<void()> task) {
  quorvale::GCDService::Shared().SubmitToMainQueue(std::move(task));
}

// Read anew on each request, unlike bound_displays_, which keeps the list as Bind read it.
quorvale::DisplayDevice::DisplayList peer_object::CurrentDisplays() {
  return quorvale::DisplayDevice::GetDisplayList();
}

quorvale::DeviceInfoTexts peer_object::SystemTexts() {
  return quorvale::DeviceInfoTexts::Get();
}
