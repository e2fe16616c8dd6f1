// The controller's video window for one call: the host's screen fitted into the window,
// local mouse and keys turned into input messages, the host's cursor handed to the
// document. The engine window around it is the view (VideoWindowView).
//
// Threads: everything runs on the main thread. The channel workers and the peer's threads
// reach it through SetResolution, the cursor operations and Destory, which only post to
// the main queue and return: no thread ever waits for the main thread here, and the main
// thread never waits for another thread.
#ifndef REMOTE_VIDEO_WINDOW_H_
#define REMOTE_VIDEO_WINDOW_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/scoped_refptr.h"
#include "api/sequence_checker.h"
#include "platform/engine/sciter_value.h"
#include "remote/cursor_image.h"
#include "remote/video_window_peer.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/system/no_unique_address.h"
#include "rtc_base/thread_annotations.h"

namespace quorvale {

// The document and the engine window, as the video window drives them. Main thread.
class VideoWindowView {
 public:
  virtual ~VideoWindowView() = default;
  // Calls a global script function of the document and waits for its result. Throws
  // std::runtime_error with the script's error text.
  virtual sciter::value CallFunction(const char* name, const std::vector<sciter::value>& args) = 0;
  // Looks the video element up by its id; false when the document has none.
  virtual bool FindVideoElement(const std::string& id) = 0;
  // The video element's style width and height ("%dpx").
  virtual void SetVideoElementSize(int32_t width, int32_t height) = 0;
  // Takes the video element out of the document (an element already gone is fine).
  virtual void DetachVideoElement() = 0;
  // The menu-bar step of the full-screen switch: for a window on the screen with that
  // index, the menu bar hides (on) or shows again.
  virtual void SetFullScreen(int32_t screen, bool on) = 0;
  virtual void BringToFront() = 0;
};

// The engine's mouse event record, as the handlers read it: `cmd` carries 0x8000 in the
// sinking phase; x and y are relative to the video element, in view pixels.
struct VideoMouseEvent {
  uint32_t cmd = 0;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t button_state = 0;  // the wheel delta for a wheel event
  uint32_t keyboard_state = 0;
  bool on_video_element = true;
};

// The engine's key event record: `native_key_code` is the macOS key code of the key
// (NativeKeyCodeFromX gives it for an X key).
struct VideoKeyEvent {
  uint32_t cmd = 0;
  int32_t native_key_code = 0;
  uint32_t keyboard_state = 0;
  bool on_video_element = true;
};

enum VideoEventCode : uint32_t {
  kVideoSinking = 0x8000,
  kVideoMouseMove = 2,
  kVideoMouseUp = 3,
  kVideoMouseDown = 4,
  kVideoMouseDoubleClick = 5,
  kVideoMouseWheel = 6,
  kVideoKeyDown = 0,
  kVideoKeyUp = 1,
  kVideoKeyChar = 2,
};

class VideoWindow : public rtc::RefCountInterface {
 public:
  // Runs a task on the main thread later, never waiting (the main queue in the program).
  using PostToMain = std::function<void(std::function<void()>)>;

  static constexpr int32_t kHeaderHeight = 60;
  static constexpr int kCloseClearDelayMs = 150;

  static rtc::scoped_refptr<VideoWindow> Make(PostToMain post_to_main);

  // Main thread. The view stays the caller's; DetachView before it goes.
  void AttachView(VideoWindowView* view);
  void DetachView();
  void SetPeer(rtc::scoped_refptr<VideoWindowPeer> peer);
  rtc::scoped_refptr<VideoWindowPeer> peer() const {
    RTC_DCHECK_RUN_ON(&main_sequence_);
    return peer_;
  }

  // After the document has loaded: init, setDisplay, startRemoteRender, the element, the
  // size. 0, or -1 without a peer. A script's error is thrown to the caller.
  int Create(const std::string& peer_id);
  void on_size(int32_t width, int32_t height);

  // The document's VideoWindow methods.
  void ScriptSize(int32_t width, int32_t height) { on_size(width, height); }
  bool ScriptSendData(const std::string& text);
  sciter::value ScriptSendClipboardData(const std::string& type, const std::string& data);
  void ScriptSetRenderMode(int32_t mode);
  void ScriptShowRemoteCursor(bool on);
  void ScriptSetQuality(int32_t level);
  void ScriptSetFullScreen(int32_t screen, bool on);
  void ScriptSetActiveScreen(int32_t index);

  // The engine's events on the body or the video element; true when consumed.
  bool HandleMouse(const VideoMouseEvent& event);
  bool HandleKey(const VideoKeyEvent& event);
  // The picture lost the keyboard focus: the keys held down on it are let go of on the
  // host, which would never see their release otherwise.
  void HandleFocusLost();
  // The document asks to close (any way of closing); true lets it close.
  bool OnCloseRequest();

  // Any thread: posted to the main queue.
  void Destory();
  void SetResolution(uint32_t index);
  // The host's device information arrived: the choice of display and the caption's
  // display buttons follow the peer's new list of the host's displays.
  void OnDeviceInfo();
  void SetCursorId(const uint8_t* data, size_t size);
  void SetCursorData(const uint8_t* data, size_t size);
  void SetCursorPos(const uint8_t* data, size_t size);
  void ClearCursors();

  // State, for tests and logs.
  bool closed() const { return closed_.load(); }
  uint8_t render_mode() const {
    RTC_DCHECK_RUN_ON(&main_sequence_);
    return render_mode_;
  }
  float scale() const {
    RTC_DCHECK_RUN_ON(&main_sequence_);
    return scale_;
  }
  int32_t selected_display() const {
    RTC_DCHECK_RUN_ON(&main_sequence_);
    return selected_display_;
  }
  int32_t view_width() const {
    RTC_DCHECK_RUN_ON(&main_sequence_);
    return view_width_;
  }
  int32_t view_height() const {
    RTC_DCHECK_RUN_ON(&main_sequence_);
    return view_height_;
  }
  bool has_picture() const {
    RTC_DCHECK_RUN_ON(&main_sequence_);
    return has_picture_;
  }
  const std::map<int32_t, std::string>& key_map() const {
    RTC_DCHECK_RUN_ON(&main_sequence_);
    return key_map_;
  }
  size_t cached_cursors() const {
    RTC_DCHECK_RUN_ON(&main_sequence_);
    return cursor_cache_.size();
  }
  size_t cached_cursor_bytes() const {
    RTC_DCHECK_RUN_ON(&main_sequence_);
    return cursor_cache_.bytes();
  }

 protected:
  explicit VideoWindow(PostToMain post_to_main);
  ~VideoWindow() override;

 private:
  // The selected remote display, or null when the index is outside the list.
  std::shared_ptr<DisplayDevice::Display> SelectedDisplay() const;
  // The document's "setDisplay" for that display.
  void ShowDisplay(const DisplayDevice::Display& d);
  void DoSetCursorData(const std::string& body);
  // Draws the host's cursor at its last reported place, for the current display and scale.
  void PlaceCursor();
  void DoSetResolution(uint32_t index);
  void DoDeviceInfo();
  void DoDestory();
  // A posted task that reports a script error instead of throwing it into the queue.
  void PostGuarded(const char* what, std::function<void()> task);
  sciter::value Call(const char* name, const std::vector<sciter::value>& args);

  // Sends an up for every key this window sent down and not up.
  void ReleaseHeldKeys();

  const PostToMain post_to_main_;
  // Read by the posting operations on any thread.
  std::atomic<bool> closed_{false};
  std::atomic<bool> destory_posted_{false};

  // Bound to the thread that makes the window: the main thread.
  RTC_NO_UNIQUE_ADDRESS webrtc::SequenceChecker main_sequence_;
  rtc::scoped_refptr<VideoWindowPeer> peer_ RTC_GUARDED_BY(main_sequence_);
  VideoWindowView* view_ RTC_GUARDED_BY(main_sequence_) = nullptr;
  bool has_video_element_ RTC_GUARDED_BY(main_sequence_) = false;
  std::map<int32_t, std::string> key_map_ RTC_GUARDED_BY(main_sequence_);
  // The VirtualKeyCodes sent down and not yet up.
  std::set<uint16_t> held_keys_ RTC_GUARDED_BY(main_sequence_);
  uint8_t render_mode_ RTC_GUARDED_BY(main_sequence_) = 1;
  int32_t selected_display_ RTC_GUARDED_BY(main_sequence_) = 0;
  // How many displays the host had when the window last looked.
  size_t known_displays_ RTC_GUARDED_BY(main_sequence_) = 0;
  int32_t view_width_ RTC_GUARDED_BY(main_sequence_) = 0;
  int32_t view_height_ RTC_GUARDED_BY(main_sequence_) = 0;
  int32_t image_width_ RTC_GUARDED_BY(main_sequence_) = 0;
  int32_t image_height_ RTC_GUARDED_BY(main_sequence_) = 0;
  float scale_ RTC_GUARDED_BY(main_sequence_) = 1.0f;
  float vertical_ratio_ RTC_GUARDED_BY(main_sequence_) = 1.0f;
  // Counts on_size calls, so that one interrupted by a newer one stops there.
  uint64_t size_generation_ RTC_GUARDED_BY(main_sequence_) = 0;
  bool has_picture_ RTC_GUARDED_BY(main_sequence_) = false;
  CursorCache cursor_cache_ RTC_GUARDED_BY(main_sequence_);
  std::string last_cursor_message_ RTC_GUARDED_BY(main_sequence_);
  // The host's cursor in its desktop's coordinates, as last reported.
  std::optional<std::pair<int32_t, int32_t>> last_cursor_pos_ RTC_GUARDED_BY(main_sequence_);
};

}  // namespace quorvale

#endif  // REMOTE_VIDEO_WINDOW_H_
