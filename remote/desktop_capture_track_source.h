// The local screen as a video track source, captured every 30 ms on the peer's signaling
// thread; also where a peer notices that its own displays changed.
#ifndef REMOTE_DESKTOP_CAPTURE_TRACK_SOURCE_H_
#define REMOTE_DESKTOP_CAPTURE_TRACK_SOURCE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "common_video/include/video_frame_buffer_pool.h"
#include "media/base/adapted_video_track_source.h"
#include "modules/desktop_capture/desktop_and_cursor_composer.h"
#include "modules/desktop_capture/desktop_capture_options.h"
#include "modules/desktop_capture/desktop_capturer.h"
#include "modules/desktop_capture/mouse_cursor.h"
#include "remote/capture_source_observer.h"
#include "remote/display_device.h"
#include "rtc_base/thread.h"

namespace quorvale {

// The screen capturer wrapped for cursor handling: shapes and positions go to the
// observer; the cursor is never drawn into the frames.
class MyDesktopAndCursorComposer : public webrtc::DesktopAndCursorComposer {
 public:
  MyDesktopAndCursorComposer(std::unique_ptr<webrtc::DesktopCapturer> capturer,
                             const webrtc::DesktopCaptureOptions& options);

  void set_observer(webrtc::MouseCursorMonitor::Callback* observer) { observer_ = observer; }
  // On: the last shape goes out again at once, then positions are forwarded.
  void SetShowRemoteCursor(bool show);

  void OnMouseCursor(webrtc::MouseCursor* cursor) override;
  void OnMouseCursorPosition(const webrtc::DesktopVector& position) override;

 private:
  bool forward_ = false;
  std::unique_ptr<webrtc::MouseCursor> last_cursor_;
  webrtc::MouseCursorMonitor::Callback* observer_ = nullptr;  // not owned
};

class DesktopCaptureTrackSource : public rtc::AdaptedVideoTrackSource,
                                  public webrtc::DesktopCapturer::Callback {
 public:
  static constexpr int kCaptureIntervalMs = 30;

  // Builds the capture pipeline on `capture_thread` (waiting for it when called from
  // elsewhere) and selects the first display. The thread must outlive the source.
  explicit DesktopCaptureTrackSource(rtc::Thread* capture_thread);
  ~DesktopCaptureTrackSource() override;

  // Starts the loop on the capture thread; a second Start while live does nothing.
  void Start(CaptureSourceObserver* observer);
  // Ends the loop. From another thread it waits until the capture thread has taken it,
  // so no observer call follows its return.
  void Stop();
  // Posted to the capture thread, never overlapping a capture.
  void SetShowRemoteCursor(bool show);
  void SetActiveScreen(int32_t index);
  // The screen's pixels per inch, read by the caller on the main thread (where the UI
  // engine lives) whenever it changes. Any thread.
  void SetScreenPpi(int32_t ppi) { screen_ppi_.store(ppi); }

  // VideoTrackSourceInterface.
  SourceState state() const override;
  bool remote() const override { return true; }
  bool is_screencast() const override { return true; }
  absl::optional<bool> needs_denoising() const override { return false; }

  // DesktopCapturer::Callback, on the capture thread.
  void OnCaptureResult(webrtc::DesktopCapturer::Result result,
                       std::unique_ptr<webrtc::DesktopFrame> frame) override;

 private:
  void BuildPipeline();
  void StartOnCaptureThread(CaptureSourceObserver* observer);
  void StopOnCaptureThread();
  void ScheduleCapture();
  void CaptureTick(uint64_t generation);
  // The display set changed: follow the capturer's new source list, keeping the selected
  // display when it is still there, else the first.
  void RefreshSources();
  void Deliver(const webrtc::DesktopFrame& frame);
  // Capture and conversion times, logged every few seconds for whoever tunes the road.
  void CountFrame(int64_t capture_us, int64_t convert_us);

  rtc::Thread* const capture_thread_;
  std::atomic<SourceState> state_{kEnded};
  std::atomic<int32_t> screen_ppi_{0};

  // Capture thread only.
  CaptureSourceObserver* observer_ = nullptr;
  std::unique_ptr<MyDesktopAndCursorComposer> composer_;
  bool composer_started_ = false;
  uint64_t generation_ = 0;
  webrtc::DesktopCapturer::SourceList sources_;
  size_t selected_ = 0;
  DisplayDevice::DisplayList displays_;
  std::vector<webrtc::DesktopRect> layout_;
  int32_t frame_width_ = 0;
  int32_t frame_height_ = 0;
  int32_t ppi_ = 0;
  webrtc::VideoFrameBufferPool buffer_pool_{/*zero_initialize=*/false,
                                            /*max_number_of_buffers=*/8};
  int64_t next_tick_ms_ = 0;
  int64_t tick_start_us_ = 0;
  int64_t capture_us_ = 0;
  int64_t window_start_us_ = 0;
  int64_t window_frames_ = 0;
  int64_t window_capture_us_ = 0;
  int64_t window_convert_us_ = 0;
};

}  // namespace quorvale

#endif  // REMOTE_DESKTOP_CAPTURE_TRACK_SOURCE_H_
