// The local screen as a video track source, looked at every 30 ms on the peer's signaling
// thread; also where a peer notices that its own displays changed. Only changed pixels
// cost work: the screen is read when the server reports damage, the display list when it
// reports a display change, a frame without changes is neither converted nor delivered,
// and the last frame goes out again once a second for a few seconds so the encoder can
// refine it.
#ifndef REMOTE_DESKTOP_CAPTURE_TRACK_SOURCE_H_
#define REMOTE_DESKTOP_CAPTURE_TRACK_SOURCE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/video/i420_buffer.h"
#include "media/base/adapted_video_track_source.h"
#include "modules/desktop_capture/desktop_capture_options.h"
#include "modules/desktop_capture/desktop_capturer.h"
#include "platform/x11/display_changes.h"
#include "platform/x11/screen_damage.h"
#include "remote/capture_composer.h"
#include "remote/capture_pictures.h"
#include "remote/capture_source_observer.h"
#include "remote/capture_watch.h"
#include "remote/display_watch.h"
#include "remote/frame_changes.h"
#include "rtc_base/thread.h"
#include "rtc_base/thread_annotations.h"
#include "system_wrappers/include/clock.h"

namespace quorvale {

// What a capture source is built from. The defaults are this machine's screen.
struct CaptureSourceDeps {
  // The screen capturer for the options given; its frames carry the regions that
  // changed since the last frame.
  using Capturer =
      std::function<std::unique_ptr<webrtc::DesktopCapturer>(const webrtc::DesktopCaptureOptions&)>;
  Capturer capturer;
  // Reports changed pixels; may be empty or give null (then every turn reads the screen).
  CaptureWatch<ScreenDamage>::Factory damage;
  // Reports display changes; may be empty or give null (then every turn reads the display
  // list).
  CaptureWatch<DisplayChanges>::Factory displays;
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
  // An unchanged picture goes out again this often, for this long after it last changed:
  // the encoder codes a repeat whole, so a few of them refine every block and mend what a
  // lost packet left stale; a still screen then costs nothing.
  static constexpr int kRepeatIntervalMs = 1000;
  static constexpr int kRepeatForMs = 3000;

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
  // Looks at the displays; a change of layout, first-display scale or PPI makes the next
  // turn read the screen, where the change is reported.
  void CheckDisplays();
  bool Delivering() const;
  // The display set changed: follow the capturer's new source list, keeping the selected
  // display when it is still there, else the first.
  void RefreshSources();
  // A repeat of the still picture is due.
  bool RepeatDue(int64_t now_ms) const;
  void Deliver(const webrtc::DesktopFrame& frame, const webrtc::DesktopRegion& changed);
  void DeliverBuffer(rtc::scoped_refptr<webrtc::I420Buffer> buffer,
                     const webrtc::DesktopRegion& changed);
  // Capture and conversion times and what the loop did, logged every few seconds for
  // whoever tunes the road.
  void CountFrame(int64_t capture_us, int64_t convert_us);
  void LogStats();

  rtc::Thread* const capture_thread_;
  const rtc::scoped_refptr<FrameChanges> changes_;
  webrtc::Clock* const clock_;
  std::atomic<SourceState> state_{kEnded};
  std::atomic<int32_t> screen_ppi_{0};
  // Counts the Stops, so that a SetDelivering posted before one cannot outlive it.
  std::atomic<uint64_t> stops_{0};

  const CaptureSourceDeps::Capturer make_capturer_;
  CaptureSourceObserver* observer_ RTC_GUARDED_BY(capture_thread_) = nullptr;
  std::unique_ptr<MyDesktopAndCursorComposer> composer_ RTC_GUARDED_BY(capture_thread_);
  GatedCapturer* gate_ RTC_GUARDED_BY(capture_thread_) = nullptr;  // owned by the composer
  CaptureWatch<ScreenDamage> damage_ RTC_GUARDED_BY(capture_thread_);
  DisplayWatch displays_ RTC_GUARDED_BY(capture_thread_);
  CapturePictures pictures_ RTC_GUARDED_BY(capture_thread_);
  // The screen may differ from the last frame read.
  bool dirty_ RTC_GUARDED_BY(capture_thread_) = true;
  // Something the frame size shows may have changed: the next turn reads, delivering or
  // not, and reports it.
  bool check_displays_ RTC_GUARDED_BY(capture_thread_) = true;
  bool reading_ RTC_GUARDED_BY(capture_thread_) = false;
  // The next frame read goes out whole, changed or not (start, acceptance, a new size,
  // a frame that could not go out, a refresh request).
  bool send_whole_ RTC_GUARDED_BY(capture_thread_) = true;
  bool delivering_ RTC_GUARDED_BY(capture_thread_) = false;
  bool was_delivering_ RTC_GUARDED_BY(capture_thread_) = false;
  bool first_of_call_ RTC_GUARDED_BY(capture_thread_) = false;
  int64_t last_read_ms_ RTC_GUARDED_BY(capture_thread_) = 0;
  bool read_once_ RTC_GUARDED_BY(capture_thread_) = false;
  int64_t last_delivery_ms_ RTC_GUARDED_BY(capture_thread_) = 0;
  // When the picture last changed: repeats stop after a few seconds of a still screen.
  int64_t last_change_ms_ RTC_GUARDED_BY(capture_thread_) = 0;
  Counts counts_ RTC_GUARDED_BY(capture_thread_);
  bool composer_started_ RTC_GUARDED_BY(capture_thread_) = false;
  uint64_t generation_ RTC_GUARDED_BY(capture_thread_) = 0;
  webrtc::DesktopCapturer::SourceList sources_ RTC_GUARDED_BY(capture_thread_);
  size_t selected_ RTC_GUARDED_BY(capture_thread_) = 0;
  int32_t frame_width_ RTC_GUARDED_BY(capture_thread_) = 0;
  int32_t frame_height_ RTC_GUARDED_BY(capture_thread_) = 0;
  int32_t ppi_ RTC_GUARDED_BY(capture_thread_) = 0;
  int64_t tick_start_us_ RTC_GUARDED_BY(capture_thread_) = 0;
  int64_t capture_us_ RTC_GUARDED_BY(capture_thread_) = 0;
  int64_t window_start_us_ RTC_GUARDED_BY(capture_thread_) = 0;
  Counts window_counts_ RTC_GUARDED_BY(capture_thread_);
  int64_t window_frames_ RTC_GUARDED_BY(capture_thread_) = 0;
  int64_t window_capture_us_ RTC_GUARDED_BY(capture_thread_) = 0;
  int64_t window_convert_us_ RTC_GUARDED_BY(capture_thread_) = 0;
};

}  // namespace quorvale

#endif  // REMOTE_DESKTOP_CAPTURE_TRACK_SOURCE_H_
