// The local screen as a video track source, looked at every 30 ms on the peer's signaling
// thread; also where a peer notices that its own displays changed. Only changed pixels
// cost work: the screen is read when the server reports damage, a frame without changes
// is neither converted nor delivered, and the last frame goes out again once a second so
// the encoder can refine it.
#ifndef REMOTE_DESKTOP_CAPTURE_TRACK_SOURCE_H_
#define REMOTE_DESKTOP_CAPTURE_TRACK_SOURCE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/task_queue/pending_task_safety_flag.h"
#include "api/video/i420_buffer.h"
#include "common_video/include/video_frame_buffer_pool.h"
#include "media/base/adapted_video_track_source.h"
#include "modules/desktop_capture/desktop_and_cursor_composer.h"
#include "modules/desktop_capture/desktop_capture_options.h"
#include "modules/desktop_capture/desktop_capturer.h"
#include "modules/desktop_capture/mouse_cursor.h"
#include "platform/x11/screen_damage.h"
#include "remote/capture_source_observer.h"
#include "remote/display_device.h"
#include "remote/frame_changes.h"
#include "rtc_base/thread.h"
#include "system_wrappers/include/clock.h"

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

// What a capture source is built from. The defaults are this machine's screen.
struct CaptureSourceDeps {
  // The screen capturer for the options given; its frames carry the regions that
  // changed since the last frame.
  std::function<std::unique_ptr<webrtc::DesktopCapturer>(const webrtc::DesktopCaptureOptions&)>
      capturer;
  // Reports changed pixels; may be empty or give null (then every turn reads the screen).
  std::function<std::unique_ptr<ScreenDamage>(std::function<void()> on_damage)> damage;
  webrtc::Clock* clock = nullptr;  // not owned; must outlive the source
  // Told what each delivered frame changed, which the frame's id then names; may be null.
  rtc::scoped_refptr<FrameChanges> changes;

  static CaptureSourceDeps ForScreen();
};

class DesktopCaptureTrackSource : public rtc::AdaptedVideoTrackSource,
                                  public webrtc::DesktopCapturer::Callback {
 public:
  // No two screen reads closer than this; the loop's turn when the screen is busy.
  static constexpr int kCaptureIntervalMs = 30;
  // An unchanged picture goes out again this often.
  static constexpr int kRepeatIntervalMs = 1000;

  // Builds the capture pipeline on `capture_thread` (waiting for it when called from
  // elsewhere) and selects the first display. The thread must outlive the source.
  explicit DesktopCaptureTrackSource(rtc::Thread* capture_thread);
  DesktopCaptureTrackSource(rtc::Thread* capture_thread, CaptureSourceDeps deps);
  ~DesktopCaptureTrackSource() override;

  // Starts the loop on the capture thread; a second Start while live does nothing.
  void Start(CaptureSourceObserver* observer);
  // Ends the loop. From another thread it waits until the capture thread has taken it,
  // so no observer call follows its return.
  void Stop();
  // Posted to the capture thread, never overlapping a capture.
  void SetShowRemoteCursor(bool show);
  void SetActiveScreen(int32_t index);
  // Whether captured frames go out as video: only a controlled side whose user accepted
  // the call is told true. Off at first and after Stop; a true given before a Stop is
  // void. Any thread, posted like the setters above; on, it reads and delivers at once
  // unless the screen was read less than a turn ago.
  void SetDelivering(bool delivering);
  // The screen's pixels per inch, read by the caller on the main thread (where the UI
  // engine lives) whenever it changes. Any thread.
  void SetScreenPpi(int32_t ppi) { screen_ppi_.store(ppi); }

  // What the loop did so far, for tests and benchmarks. Waits for the capture thread.
  struct Counts {
    int64_t turns = 0;      // turns of the loop
    int64_t reads = 0;      // screen reads
    int64_t woken = 0;      // of those, at once on damage rather than at a turn
    int64_t unchanged = 0;  // reads that found nothing changed: not delivered
    int64_t failed = 0;     // reads the capturer could not make
    int64_t delivered = 0;  // frames delivered, repeats included
    int64_t repeats = 0;
  };
  Counts counts();

  // VideoTrackSourceInterface.
  SourceState state() const override;
  bool remote() const override { return true; }
  bool is_screencast() const override { return true; }
  absl::optional<bool> needs_denoising() const override { return false; }
  // The encoder wants a picture (a key frame): the next turn reads and delivers one.
  void RequestRefreshFrame() override;

  // DesktopCapturer::Callback, on the capture thread.
  void OnCaptureResult(webrtc::DesktopCapturer::Result result,
                       std::unique_ptr<webrtc::DesktopFrame> frame) override;

 private:
  class GatedCapturer;

  void BuildPipeline();
  void StartOnCaptureThread(CaptureSourceObserver* observer);
  void StopOnCaptureThread();
  void ScheduleCapture(int64_t turn_ms);
  void CaptureTick(uint64_t generation);
  // One turn: the displays and the cursor always, the screen when it may have changed.
  void Turn(int64_t now_ms);
  void OnDamage();
  void SetDeliveringOnCaptureThread(bool delivering);
  // A turn out of the loop's rhythm; the period starts again from it.
  void TurnNow(int64_t now_ms);
  // Never two screen reads within one capture interval.
  bool MayRead(int64_t now_ms) const;
  // Reads the display list; a change of layout, first-display scale or PPI makes the
  // next turn read the screen, where the change is reported.
  void CheckDisplays();
  bool Delivering() const;
  // The display set changed: follow the capturer's new source list, keeping the selected
  // display when it is still there, else the first.
  void RefreshSources();
  void Deliver(const webrtc::DesktopFrame& frame, const webrtc::DesktopRegion& changed);
  void DeliverBuffer(rtc::scoped_refptr<webrtc::I420Buffer> buffer,
                     const webrtc::DesktopRegion& changed);
  // Capture and conversion times and what the loop did, logged every few seconds for
  // whoever tunes the road.
  void CountFrame(int64_t capture_us, int64_t convert_us);
  void LogStats();

  rtc::Thread* const capture_thread_;
  CaptureSourceDeps deps_;
  webrtc::Clock* const clock_;
  std::atomic<SourceState> state_{kEnded};
  std::atomic<int32_t> screen_ppi_{0};
  // Counts the Stops, so that a SetDelivering posted before one cannot outlive it.
  std::atomic<uint64_t> stops_{0};

  // Capture thread only.
  CaptureSourceObserver* observer_ = nullptr;
  std::unique_ptr<MyDesktopAndCursorComposer> composer_;
  GatedCapturer* gate_ = nullptr;  // owned by the composer
  std::unique_ptr<ScreenDamage> damage_;
  rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> damage_safety_;
  DisplayDevice::DisplayList current_displays_;
  // The screen may differ from the last frame read.
  bool dirty_ = true;
  // Something the frame size shows may have changed: the next turn reads, delivering or
  // not, and reports it.
  bool check_displays_ = true;
  bool reading_ = false;
  // The next frame read goes out whole, changed or not (start, acceptance, a new size,
  // a frame that could not go out, a refresh request).
  bool send_whole_ = true;
  bool delivering_ = false;
  bool was_delivering_ = false;
  bool first_of_call_ = false;
  int64_t last_read_ms_ = 0;
  bool read_once_ = false;
  int64_t last_delivery_ms_ = 0;
  rtc::scoped_refptr<webrtc::I420Buffer> last_buffer_;
  Counts counts_;
  bool composer_started_ = false;
  uint64_t generation_ = 0;
  webrtc::DesktopCapturer::SourceList sources_;
  size_t selected_ = 0;
  DisplayDevice::DisplayList displays_;
  std::vector<webrtc::DesktopRect> layout_;
  // The layout changed since the last frame that was read; reported with that frame.
  bool layout_changed_ = false;
  int32_t frame_width_ = 0;
  int32_t frame_height_ = 0;
  int32_t ppi_ = 0;
  webrtc::VideoFrameBufferPool buffer_pool_{/*zero_initialize=*/false,
                                            /*max_number_of_buffers=*/8};
  int64_t tick_start_us_ = 0;
  int64_t capture_us_ = 0;
  int64_t window_start_us_ = 0;
  Counts window_counts_;
  int64_t window_frames_ = 0;
  int64_t window_capture_us_ = 0;
  int64_t window_convert_us_ = 0;
};

}  // namespace quorvale

#endif  // REMOTE_DESKTOP_CAPTURE_TRACK_SOURCE_H_
