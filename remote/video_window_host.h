// The engine window around a VideoWindow: it loads video_window.htm, gives the document
// its `Window.this.VideoWindow` methods, and shows the host's screen in a native drawing
// area over the video element's rectangle, where the host's cursor is painted too and
// whose mouse and key events become the window's input. Main thread.
//
// The picture is native rather than drawn by the page: measured on this kind of machine
// without compositing, the page reaches 17-24 frames a second at 1920x1080 with 60 ms or
// more of delay, a native area above it 30 with 3-5 ms.
#ifndef REMOTE_VIDEO_WINDOW_HOST_H_
#define REMOTE_VIDEO_WINDOW_HOST_H_

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "api/sequence_checker.h"
#include "platform/engine/native_video_area.h"
#include "platform/engine/sciter_om.h"
#include "platform/engine/sciter_value.h"
#include "platform/engine/sciter_window.h"
#include "remote/video_window.h"
#include "rtc_base/system/no_unique_address.h"
#include "rtc_base/thread_annotations.h"

namespace sciter {
class remote_video;
}

namespace quorvale {

// The video window's document for the program's base folder (see VideoWindowDocumentAddress).
std::string DefaultVideoWindowDocument();

class VideoWindowHost : public sciter::window, public VideoWindowView {
 public:
  // Title bar, resizable frame, minimise and maximise controls; not the main window.
  static constexpr unsigned kFlags = 22;

  struct OpenResult {
    sciter::om::hasset<VideoWindowHost> host;
    // 0, or the error (a failed load, a script's error in Create).
    sciter::value result;
  };
  // Creates the window at (x, y, w, h), loads `document` and waits for it, gives it the
  // peer, runs VideoWindow::Create and brings it to the front. With `prepared` (from
  // Prepare, never shown, the same document), that window is placed there and used
  // instead; when its document does not load, a new window is made after all.
  static OpenResult Open(rtc::scoped_refptr<VideoWindowPeer> peer,
                         int x,
                         int y,
                         int width,
                         int height,
                         const std::string& document,
                         std::chrono::milliseconds load_timeout = std::chrono::seconds(20),
                         sciter::om::hasset<VideoWindowHost> prepared = {});
  // A hidden window without a peer whose `document` starts loading now, for Open later;
  // its document runs in `share_process_with`'s web process when that is given. Null
  // when the document cannot be asked for.
  static sciter::om::hasset<VideoWindowHost> Prepare(
      const std::string& document,
      const sciter::window* share_process_with = nullptr);

  // Any thread: the call's handle reaches the window's posting operations through it.
  VideoWindow* core() const { return core_.get(); }
  const sciter::native_video_area* area() const {
    RTC_DCHECK_RUN_ON(&main_sequence_);
    return area_.get();
  }
  void BringToFront() override;

  // The document's methods (Window.this.VideoWindow).
  sciter::value size(int width, int height);
  sciter::value sendData(std::string data);
  sciter::value sendClipboardData(std::string type, sciter::value::bytes_type data);
  sciter::value setRenderMode(int mode);
  sciter::value showRemoteCursor(bool on);
  sciter::value setQuality(int level);
  sciter::value setFullScreen(int screen, bool on);
  sciter::value setActiveScreen(int index);
  // The visible part of the video element in the page, reported by the document whenever
  // its layout or scrolling changes: (x, y, width, height) in the window, the part's top
  // left at (offset_x, offset_y) in the element of full_width x full_height (0: the part
  // is the whole).
  sciter::value videoRect(int x,
                          int y,
                          int width,
                          int height,
                          int offset_x,
                          int offset_y,
                          int full_width,
                          int full_height);
  // The rectangle of the window that the page's options panel takes over the picture
  // (x, y, width, height); an empty one when the panel is closed. The picture shows
  // around it.
  sciter::value videoHole(int x, int y, int width, int height);
  // The video element's mouse cursor: the cursor picture of that id (as "setCursorData"
  // gave it), or the default one for an id the window does not hold (-1).
  sciter::value videoCursor(int id);
  // The keyboard to the picture (its keys go to the host).
  sciter::value focusVideo();

  const sciter::om::passport_t* asset_get_passport() const override;

  // VideoWindowView.
  sciter::value CallFunction(const char* name, const std::vector<sciter::value>& args) override;
  bool FindVideoElement(const std::string& id) override;
  void SetVideoElementSize(int32_t width, int32_t height) override;
  void DetachVideoElement() override;
  void SetFullScreen(int32_t screen, bool on) override;

 protected:
  VideoWindowHost(int x,
                  int y,
                  int width,
                  int height,
                  const sciter::window* share_process_with = nullptr);
  ~VideoWindowHost() override;
  bool on_close_request() override;
  void on_destroyed() override;

 private:
  struct CursorPicture {
    int hot_x = 0, hot_y = 0, width = 0, height = 0;
    std::vector<uint8_t> rgba;
  };
  void StopVideo();
  // The native side of the cursor functions the document gets.
  void OnCursorCall(const char* name, const std::vector<sciter::value>& args);

  const rtc::scoped_refptr<VideoWindow> core_;
  // Bound to the thread that makes the window: the main thread.
  RTC_NO_UNIQUE_ADDRESS webrtc::SequenceChecker main_sequence_;
  std::unique_ptr<sciter::native_video_area> area_ RTC_GUARDED_BY(main_sequence_);
  sciter::om::hasset<sciter::remote_video> video_ RTC_GUARDED_BY(main_sequence_);
  std::string video_id_ RTC_GUARDED_BY(main_sequence_);
  // Bounded like the window's own cache.
  std::map<int, CursorPicture> cursors_ RTC_GUARDED_BY(main_sequence_);
  bool remote_cursor_on_ RTC_GUARDED_BY(main_sequence_) = false;
  bool cursor_placed_ RTC_GUARDED_BY(main_sequence_) = false;
  bool area_shown_ RTC_GUARDED_BY(main_sequence_) = false;
  bool destroyed_ RTC_GUARDED_BY(main_sequence_) = false;
};

}  // namespace quorvale

#endif  // REMOTE_VIDEO_WINDOW_HOST_H_
