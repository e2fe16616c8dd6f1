#include "remote/desktop_capture_track_source.h"

#include <algorithm>

#include "api/units/time_delta.h"
#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "libyuv.h"
#include "modules/desktop_capture/desktop_frame.h"
#include "modules/desktop_capture/linux/x11/screen_capturer_x11.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace quorvale {
namespace {

std::vector<webrtc::DesktopRect> Layout(const DisplayDevice::DisplayList& displays) {
  std::vector<webrtc::DesktopRect> layout;
  for (const auto& d : displays) {
    layout.push_back(webrtc::DesktopRect::MakeXYWH(d->x, d->y, static_cast<int32_t>(d->width),
                                                   static_cast<int32_t>(d->height)));
  }
  return layout;
}

bool SameLayout(const std::vector<webrtc::DesktopRect>& a,
                const std::vector<webrtc::DesktopRect>& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i].equals(b[i]))
      return false;
  }
  return true;
}

}  // namespace

MyDesktopAndCursorComposer::MyDesktopAndCursorComposer(
    std::unique_ptr<webrtc::DesktopCapturer> capturer,
    const webrtc::DesktopCaptureOptions& options)
    : webrtc::DesktopAndCursorComposer(std::move(capturer), options) {}

void MyDesktopAndCursorComposer::OnMouseCursor(webrtc::MouseCursor* cursor) {
  last_cursor_.reset(cursor);
  // Shapes always go out; the peer decides whether to relay them.
  if (observer_ && last_cursor_)
    observer_->OnMouseCursor(last_cursor_.get());
}

void MyDesktopAndCursorComposer::OnMouseCursorPosition(const webrtc::DesktopVector& position) {
  if (forward_) {
    if (observer_)
      observer_->OnMouseCursorPosition(position);
    return;
  }
  webrtc::DesktopAndCursorComposer::OnMouseCursorPosition(webrtc::DesktopVector(-1, -1));
}

void MyDesktopAndCursorComposer::SetShowRemoteCursor(bool show) {
  if (show && last_cursor_ && observer_)
    observer_->OnMouseCursor(last_cursor_.get());
  forward_ = show;
}

DesktopCaptureTrackSource::DesktopCaptureTrackSource(rtc::Thread* capture_thread)
    : rtc::AdaptedVideoTrackSource(/*required_alignment=*/1), capture_thread_(capture_thread) {
  if (capture_thread_->IsCurrent())
    BuildPipeline();
  else
    capture_thread_->BlockingCall([this] { BuildPipeline(); });
}

// The last reference goes when no task of this source is pending or running, so the
// pipeline is torn down wherever that happens.
DesktopCaptureTrackSource::~DesktopCaptureTrackSource() = default;

void DesktopCaptureTrackSource::BuildPipeline() {
  webrtc::DesktopCaptureOptions options = webrtc::DesktopCaptureOptions::CreateDefault();
  // Full frames every time; no damage tracking, no differ wrapper.
  options.set_use_update_notifications(false);
  options.set_detect_updated_region(false);
  std::unique_ptr<webrtc::DesktopCapturer> capturer =
      webrtc::ScreenCapturerX11::CreateRawScreenCapturer(options);
  if (!capturer) {
    RTC_LOG(LS_ERROR) << "DesktopCaptureTrackSource"
                      << ", no X11 screen capturer";
    return;
  }
  composer_ = std::make_unique<MyDesktopAndCursorComposer>(std::move(capturer), options);
  sources_.clear();
  if (composer_->GetSourceList(&sources_) && !sources_.empty()) {
    selected_ = 0;
    composer_->SelectSource(sources_[0].id);
  }
}

webrtc::MediaSourceInterface::SourceState DesktopCaptureTrackSource::state() const {
  return state_.load();
}

void DesktopCaptureTrackSource::Start(CaptureSourceObserver* observer) {
  rtc::scoped_refptr<DesktopCaptureTrackSource> self(this);
  if (capture_thread_->IsCurrent())
    StartOnCaptureThread(observer);
  else
    capture_thread_->PostTask([self, observer] { self->StartOnCaptureThread(observer); });
}

void DesktopCaptureTrackSource::StartOnCaptureThread(CaptureSourceObserver* observer) {
  if (state_.load() == kLive || !composer_)
    return;
  observer_ = observer;
  composer_->set_observer(observer);
  if (!composer_started_) {
    composer_->Start(this);
    composer_started_ = true;
  }
  state_.store(kLive);
  ++generation_;
  ScheduleCapture();
}

void DesktopCaptureTrackSource::Stop() {
  if (capture_thread_->IsCurrent())
    StopOnCaptureThread();
  else
    capture_thread_->BlockingCall([this] { StopOnCaptureThread(); });
}

void DesktopCaptureTrackSource::StopOnCaptureThread() {
  state_.store(kEnded);
  // A pending capture finds another generation and ends the loop.
  ++generation_;
  // A cursor switch posted after this must not reach a peer that may be gone.
  observer_ = nullptr;
  if (composer_)
    composer_->set_observer(nullptr);
}

void DesktopCaptureTrackSource::ScheduleCapture() {
  rtc::scoped_refptr<DesktopCaptureTrackSource> self(this);
  // The interval runs from one capture's start to the next, so that the time a capture
  // takes does not lower the rate; a late capture is not made up for.
  const int64_t now = rtc::TimeMillis();
  next_tick_ms_ = std::max(next_tick_ms_ + kCaptureIntervalMs, now);
  capture_thread_->PostDelayedTask(
      [self, generation = generation_] { self->CaptureTick(generation); },
      webrtc::TimeDelta::Millis(next_tick_ms_ - now));
}

void DesktopCaptureTrackSource::CaptureTick(uint64_t generation) {
  if (state_.load() != kLive || generation != generation_)
    return;
  // Runs the cursor monitor, then the capturer, which reports before it returns.
  tick_start_us_ = rtc::TimeMicros();
  composer_->CaptureFrame();
  if (state_.load() == kLive && generation == generation_)
    ScheduleCapture();
}

void DesktopCaptureTrackSource::SetShowRemoteCursor(bool show) {
  rtc::scoped_refptr<DesktopCaptureTrackSource> self(this);
  capture_thread_->PostTask([self, show] {
    if (self->composer_)
      self->composer_->SetShowRemoteCursor(show);
  });
}

void DesktopCaptureTrackSource::SetActiveScreen(int32_t index) {
  rtc::scoped_refptr<DesktopCaptureTrackSource> self(this);
  capture_thread_->PostTask([self, index] {
    if (!self->composer_ || static_cast<uint32_t>(index) >= self->sources_.size())
      return;
    self->selected_ = static_cast<size_t>(index);
    self->composer_->SelectSource(self->sources_[self->selected_].id);
  });
}

void DesktopCaptureTrackSource::RefreshSources() {
  webrtc::DesktopCapturer::SourceList fresh;
  if (!composer_->GetSourceList(&fresh) || fresh.empty())
    return;
  const webrtc::DesktopCapturer::SourceId current =
      selected_ < sources_.size() ? sources_[selected_].id : fresh[0].id;
  size_t index = 0;
  for (size_t i = 0; i < fresh.size(); ++i) {
    if (fresh[i].id == current)
      index = i;
  }
  const bool lost = fresh[index].id != current;
  sources_ = std::move(fresh);
  selected_ = index;
  if (lost) {
    RTC_LOG(LS_INFO) << "RefreshSources"
                     << ", selected display gone, now=" << selected_;
    composer_->SelectSource(sources_[selected_].id);
  }
}

void DesktopCaptureTrackSource::OnCaptureResult(webrtc::DesktopCapturer::Result result,
                                                std::unique_ptr<webrtc::DesktopFrame> frame) {
  if (state_.load() != kLive || !observer_)
    return;
  // What the displays look like now; a new layout makes the capturer's list follow, so a
  // display that went away cannot stop the capture for good.
  DisplayDevice::DisplayList current = DisplayDevice::GetDisplayList();
  std::vector<webrtc::DesktopRect> layout = Layout(current);
  if (!SameLayout(layout, layout_)) {
    layout_ = std::move(layout);
    RefreshSources();
  }
  // A display that has just gone away is reported as an empty frame: no size to take.
  if (result != webrtc::DesktopCapturer::Result::SUCCESS || !frame || frame->size().is_empty())
    return;
  capture_us_ = rtc::TimeMicros() - tick_start_us_;

  const int32_t width = frame->size().width();
  const int32_t height = frame->size().height();
  if (frame_width_ <= 0 || frame_height_ <= 0) {
    frame_width_ = width;
    frame_height_ = height;
  }
  if (displays_.empty())
    displays_ = current;
  bool changed = false;
  // Only the first display's scale counts, as the peer's device information reports it.
  if (!current.empty() && !displays_.empty() &&
      current.front()->multiple != displays_.front()->multiple) {
    displays_ = current;
    changed = true;
  }
  const int32_t ppi = screen_ppi_.load();
  if (ppi != ppi_) {
    ppi_ = ppi;
    changed = true;
  }
  if (width != frame_width_ || height != frame_height_ || changed) {
    frame_width_ = width;
    frame_height_ = height;
    observer_->SendDeviceInfo();
    observer_->SetResolution(static_cast<uint8_t>(selected_), static_cast<uint16_t>(width),
                             static_cast<uint16_t>(height));
    observer_->ResetCursors();
  }
  if (observer_->IsControllingSide() || !observer_->IsAccepted())
    return;
  Deliver(*frame);
}

void DesktopCaptureTrackSource::Deliver(const webrtc::DesktopFrame& frame) {
  const int w = frame.size().width();
  const int h = frame.size().height();
  if (w <= 0 || h <= 0)
    return;
  const int64_t convert_start_us = rtc::TimeMicros();
  // Pooled: a fresh 1080p buffer per frame costs page faults worth a tenth of a core.
  rtc::scoped_refptr<webrtc::I420Buffer> buffer = buffer_pool_.CreateI420Buffer(w, h);
  if (!buffer)
    return;  // every buffer still on its way to the encoder: this frame is dropped
  // DesktopFrame pixels are B, G, R, A bytes: libyuv's "ARGB".
  if (libyuv::ARGBToI420(frame.data(), frame.stride(), buffer->MutableDataY(), buffer->StrideY(),
                         buffer->MutableDataU(), buffer->StrideU(), buffer->MutableDataV(),
                         buffer->StrideV(), w, h) != 0) {
    return;
  }
  CountFrame(capture_us_, rtc::TimeMicros() - convert_start_us);
  OnFrame(webrtc::VideoFrame::Builder()
              .set_video_frame_buffer(buffer)
              .set_timestamp_rtp(0)
              .set_timestamp_ms(rtc::TimeMillis())
              .set_rotation(webrtc::kVideoRotation_0)
              .build());
}

void DesktopCaptureTrackSource::CountFrame(int64_t capture_us, int64_t convert_us) {
  constexpr int64_t kWindowUs = 5 * rtc::kNumMicrosecsPerSec;
  const int64_t now = rtc::TimeMicros();
  if (window_start_us_ == 0)
    window_start_us_ = now;
  ++window_frames_;
  window_capture_us_ += capture_us;
  window_convert_us_ += convert_us;
  const int64_t span = now - window_start_us_;
  if (span < kWindowUs)
    return;
  RTC_LOG(LS_INFO) << "CaptureStats"
                   << ", fps=" << window_frames_ * rtc::kNumMicrosecsPerSec / span
                   << ", capture_us=" << window_capture_us_ / window_frames_
                   << ", convert_us=" << window_convert_us_ / window_frames_;
  window_start_us_ = now;
  window_frames_ = window_capture_us_ = window_convert_us_ = 0;
}

}  // namespace quorvale
