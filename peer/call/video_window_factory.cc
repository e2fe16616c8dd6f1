#include "peer/call/video_window_factory.h"

#include <memory>
#include <mutex>
#include <utility>

#include "base/framing.h"
#include "peer/call/peer_object.h"
#include "platform/gcd_service.h"
#include "remote/video_window_host.h"
#include "remote/video_window_spare.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"

namespace {

// The action of the hang-up that the window's close request sends.
constexpr uint32_t kEndCallByUser = 2;

std::mutex g_document_mutex;
std::string g_document_for_testing;
std::chrono::milliseconds g_load_timeout = kVideoWindowLoadTimeout;  // main thread
quorvale::VideoWindowSpare* g_spare = nullptr;                       // main thread

// The call as its video window sees it: the call that stood when the window opened (a
// window never drives a later call), and its peer through a counted reference, so the
// window never talks to a freed peer.
class PeerVideoLink : public quorvale::VideoWindowPeer {
 public:
  explicit PeerVideoLink(rtc::scoped_refptr<peer_object> peer)
      : peer_(std::move(peer)), protocol_(peer_->protocol()) {}
  void set_handle(const CallVideoWindow* handle) { handle_ = handle; }

  std::string RemoteId() const override { return peer_->remote_id(); }
  quorvale::DisplayDevice::DisplayList RemoteDisplays() const override {
    return protocol_ ? protocol_->device_info().remote_displays()
                     : quorvale::DisplayDevice::DisplayList();
  }
  std::string RemoteDeviceInfoJson() const override {
    return protocol_ ? protocol_->device_info().remote_device_info() : std::string();
  }
  bool SendMouseData(uint32_t event,
                     int32_t x,
                     int32_t y,
                     uint32_t buttons,
                     uint32_t keys) override {
    return protocol_ && protocol_->input().SendMouseData(event, x, y, buttons, keys);
  }
  bool SendKeyboardData(uint32_t event, uint32_t key_code, uint32_t keys) override {
    return protocol_ && protocol_->input().SendKeyboardData(event, key_code, keys);
  }
  bool SendMouseKeyboardData(const std::string& message) override {
    return Send(kMouseKeyboardLabel, message);
  }
  int SetClipboardData(const std::string& type, const std::string& data) override {
    return protocol_ ? protocol_->settings().SetClipboardData(type, data) : -1;
  }
  int SetShowRemoteCursor(bool on) override {
    return protocol_ ? protocol_->settings().SetShowRemoteCursor(on) : -1;
  }
  int SetBitrate(uint8_t level) override {
    return protocol_ ? protocol_->settings().SetBitrate(static_cast<BitrateType>(level)) : -1;
  }
  int SetActiveScreen(int32_t index) override {
    return protocol_ ? protocol_->settings().SetActiveScreen(index) : -1;
  }
  int GetDeviceInfo() override {
    return Send(kCustomMessageLabel, MakeMessage(MSG_GET_DEVICE_INFO)) ? 0 : -1;
  }
  int EndCall(uint32_t action) override {
    return protocol_ ? protocol_->control().EndCall(action) : -1;
  }
  void ClearIfVideoWindow(const quorvale::VideoWindow*, int delay_ms) override {
    // A peer that has forgotten this window ended its call already, or has moved on to
    // another call (with a window of its own, or none yet): that call is left alone.
    rtc::scoped_refptr<CallVideoWindow> current = peer_->GetVideoWindow();
    if (!current || current.get() != handle_) {
      RTC_LOG(LS_INFO) << "ClearIfVideoWindow, the window is no longer the peer's";
      return;
    }
    // Still the peer's window: the call that stands is the window's (a window may open
    // before its call's connection), and without one the attempt ends.
    peer_->AsyncClear(delay_ms);
  }

 private:
  bool Send(const std::string& label, const std::string& message) {
    return protocol_ && protocol_->link().SendData(label, message);
  }

  const rtc::scoped_refptr<peer_object> peer_;
  const std::shared_ptr<CallProtocol> protocol_;
  const CallVideoWindow* handle_ = nullptr;  // compared, never used
};

// What the call protocol drives; every operation hands over to the main queue.
class VideoWindowHandle : public CallVideoWindow {
 public:
  explicit VideoWindowHandle(sciter::om::hasset<quorvale::VideoWindowHost> host)
      : host_(std::move(host)) {}
  void Destory() override { host_->core()->Destory(); }
  void SetResolution(uint32_t index) override { host_->core()->SetResolution(index); }
  void OnDeviceInfo() override { host_->core()->OnDeviceInfo(); }
  void SetCursorId(const uint8_t* data, size_t size) override {
    host_->core()->SetCursorId(data, size);
  }
  void SetCursorData(const uint8_t* data, size_t size) override {
    host_->core()->SetCursorData(data, size);
  }
  void SetCursorPos(const uint8_t* data, size_t size) override {
    host_->core()->SetCursorPos(data, size);
  }
  void ClearCursors() override { host_->core()->ClearCursors(); }
  void BringToFront() { host_->BringToFront(); }
  quorvale::VideoWindowHost* host() const { return host_.get(); }

 protected:
  // The window object is the engine's kind of counted object; any thread may drop the
  // last reference of the handle, so the host's own reference goes on the main queue.
  ~VideoWindowHandle() override {
    // Whoever drops the block releases the host: the main queue once it has run it, or,
    // when the queue has stopped (at shutdown), the thread whose submission it refuses.
    auto host = std::make_shared<sciter::om::hasset<quorvale::VideoWindowHost>>(std::move(host_));
    quorvale::GCDService::Shared().SubmitToMainQueue([host = std::move(host)] {});
  }

 private:
  sciter::om::hasset<quorvale::VideoWindowHost> host_;
};

}  // namespace

quorvale::VideoWindowHost* VideoWindowHostOf(CallVideoWindow* window) {
  auto* handle = dynamic_cast<VideoWindowHandle*>(window);
  return handle ? handle->host() : nullptr;
}

void SetVideoWindowDocumentForTesting(std::string address) {
  std::lock_guard<std::mutex> lock(g_document_mutex);
  g_document_for_testing = std::move(address);
}

std::string VideoWindowDocument() {
  {
    std::lock_guard<std::mutex> lock(g_document_mutex);
    if (!g_document_for_testing.empty())
      return g_document_for_testing;
  }
  return quorvale::DefaultVideoWindowDocument();
}

void SetVideoWindowLoadTimeout(std::chrono::milliseconds timeout) {
  g_load_timeout = timeout;
}

void SetVideoWindowSpare(quorvale::VideoWindowSpare* spare) {
  g_spare = spare;
}

rtc::scoped_refptr<CallVideoWindow> CreateVideoWindowFor(peer_object& peer,
                                                         int x,
                                                         int y,
                                                         int width,
                                                         int height) {
  const std::string document = VideoWindowDocument();
  auto link = rtc::make_ref_counted<PeerVideoLink>(rtc::scoped_refptr<peer_object>(&peer));
  quorvale::VideoWindowHost::OpenResult opened = quorvale::VideoWindowHost::Open(
      link, x, y, width, height, document, g_load_timeout,
      g_spare ? g_spare->Take() : sciter::om::hasset<quorvale::VideoWindowHost>());
  if (!opened.host || !opened.host->get_hwnd()) {
    RTC_LOG(LS_ERROR) << "CreateVideoWindowFor, no window, the call ends, err="
                      << opened.result.to_string();
    // An accepted call without its window could be neither seen nor closed by the user:
    // it ends as the window's close would end it, the host told first.
    peer.EndCall(kEndCallByUser);
    peer.AsyncClear(quorvale::VideoWindow::kCloseClearDelayMs);
    return nullptr;
  }
  if (opened.result.is_error_string())
    RTC_LOG(LS_ERROR) << "CreateVideoWindowFor, Create failed, err=" << opened.result.to_string();
  rtc::scoped_refptr<CallVideoWindow> handle(
      new rtc::RefCountedObject<VideoWindowHandle>(opened.host));
  link->set_handle(handle.get());
  return handle;
}
