#include "remote/desktop_capture_track_source.h"

#include <algorithm>
#include <utility>

#include "api/sequence_checker.h"
#include "api/units/time_delta.h"
#include "api/video/video_frame.h"
#include "modules/desktop_capture/desktop_frame.h"
#include "modules/desktop_capture/linux/x11/screen_capturer_x11.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace quorvale {
namespace {

constexpr int64_t kSlowTurnUs = 200 * 1000;

}  // namespace

CaptureSourceDeps CaptureSourceDeps::ForScreen() {
  CaptureSourceDeps deps;
  deps.capturer = [](const webrtc::DesktopCaptureOptions& options) {
    return webrtc::ScreenCapturerX11::CreateRawScreenCapturer(options);
  };
  deps.damage = [](std::function<void()> on_damage) {
    return ScreenDamage::Create(std::move(on_damage));
  };
  deps.displays = [](std::function<void()> on_change) {
    return DisplayChanges::Create(std::move(on_change));
  };
  deps.clock = webrtc::Clock::GetRealTimeClock();
  return deps;
}

DesktopCaptureTrackSource::DesktopCaptureTrackSource(rtc::Thread* capture_thread)
    : DesktopCaptureTrackSource(capture_thread, CaptureSourceDeps::ForScreen()) {}

DesktopCaptureTrackSource::DesktopCaptureTrackSource(rtc::Thread* capture_thread,
                                                     CaptureSourceDeps deps)
    : rtc::AdaptedVideoTrackSource(/*required_alignment=*/1),
      capture_thread_(capture_thread),
      changes_(std::move(deps.changes)),
      clock_(deps.clock ? deps.clock : webrtc::Clock::GetRealTimeClock()),
      make_capturer_(std::move(deps.capturer)),
      damage_(std::move(deps.damage)),
      displays_(std::move(deps.displays)) {
  if (capture_thread_->IsCurrent())
    BuildPipeline();
  else
    capture_thread_->BlockingCall([this] { BuildPipeline(); });
}

// The last reference goes when no task of this source is pending or running, so the
// pipeline is torn down wherever that happens.
DesktopCaptureTrackSource::~DesktopCaptureTrackSource() = default;

void DesktopCaptureTrackSource::BuildPipeline() {
  RTC_DCHECK_RUN_ON(capture_thread_);
  webrtc::DesktopCaptureOptions options = webrtc::DesktopCaptureOptions::CreateDefault();
  // XDamage: only the changed regions are read, and the frame says which they are. No
  // differ wrapper: comparing whole frames costs what damage saves.
  options.set_use_update_notifications(true);
  options.set_detect_updated_region(false);
  std::unique_ptr<webrtc::DesktopCapturer> capturer =
      make_capturer_ ? make_capturer_(options) : nullptr;
  if (!capturer) {
    RTC_LOG(LS_ERROR) << "DesktopCaptureTrackSource"
                      << ", no X11 screen capturer";
    return;
  }
  auto gate = std::make_unique<GatedCapturer>(std::move(capturer));
  gate_ = gate.get();
  composer_ = std::make_unique<MyDesktopAndCursorComposer>(std::move(gate), options);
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
  RTC_DCHECK_RUN_ON(capture_thread_);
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
  dirty_ = send_whole_ = true;
  read_once_ = false;
  damage_.Start(capture_thread_, [this] { OnDamage(); });
  displays_.Start(capture_thread_);
  ScheduleCapture(clock_->TimeInMilliseconds());
}

void DesktopCaptureTrackSource::Stop() {
  if (capture_thread_->IsCurrent())
    StopOnCaptureThread();
  else
    capture_thread_->BlockingCall([this] { StopOnCaptureThread(); });
}

void DesktopCaptureTrackSource::StopOnCaptureThread() {
  RTC_DCHECK_RUN_ON(capture_thread_);
  state_.store(kEnded);
  // A pending capture finds another generation and ends the loop.
  ++generation_;
  // A cursor switch posted after this must not reach a peer that may be gone.
  observer_ = nullptr;
  if (composer_)
    composer_->set_observer(nullptr);
  damage_.Stop();
  displays_.Stop();
  pictures_.Forget();
  ++stops_;
  delivering_ = was_delivering_ = false;
}

void DesktopCaptureTrackSource::ScheduleCapture(int64_t turn_ms) {
  RTC_DCHECK_RUN_ON(capture_thread_);
  rtc::scoped_refptr<DesktopCaptureTrackSource> self(this);
  // The interval runs from one turn's start to the next, so that the time a turn takes
  // does not lower the rate; a late turn is not made up for.
  const int64_t delay =
      std::max<int64_t>(0, turn_ms + kCaptureIntervalMs - clock_->TimeInMilliseconds());
  capture_thread_->PostDelayedTask(
      [self, generation = generation_] { self->CaptureTick(generation); },
      webrtc::TimeDelta::Millis(delay));
}

void DesktopCaptureTrackSource::CaptureTick(uint64_t generation) {
  RTC_DCHECK_RUN_ON(capture_thread_);
  if (state_.load() != kLive || generation != generation_)
    return;
  const int64_t now = clock_->TimeInMilliseconds();
  Turn(now);
  if (state_.load() == kLive && generation == generation_)
    ScheduleCapture(now);
}

void DesktopCaptureTrackSource::OnDamage() {
  RTC_DCHECK_RUN_ON(capture_thread_);
  dirty_ = true;
  if (state_.load() != kLive || !composer_)
    return;
  // After a quiet spell the change is read at once; in a busy spell the next turn,
  // at most 30 ms away, takes it.
  const int64_t now = clock_->TimeInMilliseconds();
  if (!MayRead(now))
    return;
  if (!Delivering())
    return;  // nobody sees the picture: the turns notice what matters
  ++counts_.woken;
  TurnNow(now);
}

void DesktopCaptureTrackSource::SetDelivering(bool delivering) {
  rtc::scoped_refptr<DesktopCaptureTrackSource> self(this);
  capture_thread_->PostTask([self, delivering, stops = stops_.load()] {
    if (self->stops_.load() == stops)
      self->SetDeliveringOnCaptureThread(delivering);
  });
}

void DesktopCaptureTrackSource::SetDeliveringOnCaptureThread(bool delivering) {
  RTC_DCHECK_RUN_ON(capture_thread_);
  const bool starts = delivering && !delivering_;
  delivering_ = delivering;
  // The turn notices the start and sends the picture whole; the user who just accepted
  // should not wait for it.
  if (!starts || state_.load() != kLive || !composer_)
    return;
  const int64_t now = clock_->TimeInMilliseconds();
  if (MayRead(now))
    TurnNow(now);
}

void DesktopCaptureTrackSource::TurnNow(int64_t now) {
  RTC_DCHECK_RUN_ON(capture_thread_);
  const uint64_t generation = ++generation_;
  Turn(now);
  if (state_.load() == kLive && generation == generation_)
    ScheduleCapture(now);
}

bool DesktopCaptureTrackSource::MayRead(int64_t now) const {
  RTC_DCHECK_RUN_ON(capture_thread_);
  return !read_once_ || now - last_read_ms_ >= kCaptureIntervalMs;
}

bool DesktopCaptureTrackSource::Delivering() const {
  RTC_DCHECK_RUN_ON(capture_thread_);
  return observer_ && delivering_;
}

bool DesktopCaptureTrackSource::RepeatDue(int64_t now) const {
  RTC_DCHECK_RUN_ON(capture_thread_);
  return now - last_delivery_ms_ >= kRepeatIntervalMs && now - last_change_ms_ <= kRepeatForMs;
}

void DesktopCaptureTrackSource::Turn(int64_t now) {
  RTC_DCHECK_RUN_ON(capture_thread_);
  ++counts_.turns;
  LogStats();
  CheckDisplays();
  const bool delivering = Delivering();
  if (delivering && !was_delivering_) {
    dirty_ = send_whole_ = true;  // the first frame after acceptance goes out whole
    first_of_call_ = true;
  }
  if (!delivering)
    pictures_.Forget();
  was_delivering_ = delivering;
  // Without damage reports every turn reads; a side that shows nobody its screen reads
  // only to see a change of its displays.
  const bool wanted = !read_once_ || check_displays_ ||
                      (delivering && (dirty_ || send_whole_ || !damage_.active()));
  const bool read = wanted && MayRead(now);
  if (read) {
    dirty_ = check_displays_ = false;
    last_read_ms_ = now;
    read_once_ = true;
    ++counts_.reads;
  }
  const int64_t delivered_before = counts_.delivered;
  gate_->set_open(read);
  reading_ = read;
  // Runs the cursor monitor, then the capturer, which reports before it returns.
  tick_start_us_ = rtc::TimeMicros();
  composer_->CaptureFrame();
  reading_ = false;
  // The X server answers late when it is busy: worth knowing when a call's first
  // seconds are slow.
  if (const int64_t turn_us = rtc::TimeMicros() - tick_start_us_; turn_us > kSlowTurnUs) {
    RTC_LOG(LS_INFO) << "Turn, slow, ms=" << turn_us / 1000 << ", read=" << read
                     << ", delivering=" << delivering;
  }
  gate_->set_open(true);
  // Also after a read that found nothing changed: damage that left the pixels as they
  // were must not hold the repeat back.
  if (counts_.delivered == delivered_before && delivering && pictures_.last() && RepeatDue(now)) {
    ++counts_.repeats;
    last_delivery_ms_ = now;
    DeliverBuffer(pictures_.last(), webrtc::DesktopRegion());
  }
}

void DesktopCaptureTrackSource::CheckDisplays() {
  RTC_DCHECK_RUN_ON(capture_thread_);
  // A new layout makes the capturer's list follow, so a display that went away cannot stop
  // the capture for good.
  if (displays_.Look()) {
    RefreshSources();
    check_displays_ = send_whole_ = true;
  }
  if (displays_.ScaleChanged() || screen_ppi_.load() != ppi_)
    check_displays_ = true;
}

void DesktopCaptureTrackSource::RequestRefreshFrame() {
  rtc::scoped_refptr<DesktopCaptureTrackSource> self(this);
  capture_thread_->PostTask([self] {
    RTC_DCHECK_RUN_ON(self->capture_thread_);
    self->dirty_ = self->send_whole_ = true;
  });
}

DesktopCaptureTrackSource::Counts DesktopCaptureTrackSource::counts() {
  return capture_thread_->BlockingCall([this] {
    RTC_DCHECK_RUN_ON(capture_thread_);
    return counts_;
  });
}

void DesktopCaptureTrackSource::SetShowRemoteCursor(bool show) {
  rtc::scoped_refptr<DesktopCaptureTrackSource> self(this);
  capture_thread_->PostTask([self, show] {
    RTC_DCHECK_RUN_ON(self->capture_thread_);
    if (self->composer_)
      self->composer_->SetShowRemoteCursor(show);
  });
}

void DesktopCaptureTrackSource::SetActiveScreen(int32_t index) {
  rtc::scoped_refptr<DesktopCaptureTrackSource> self(this);
  capture_thread_->PostTask([self, index] {
    RTC_DCHECK_RUN_ON(self->capture_thread_);
    if (!self->composer_ || static_cast<uint32_t>(index) >= self->sources_.size())
      return;
    self->selected_ = static_cast<size_t>(index);
    self->composer_->SelectSource(self->sources_[self->selected_].id);
    self->check_displays_ = self->send_whole_ = true;
  });
}

void DesktopCaptureTrackSource::RefreshSources() {
  RTC_DCHECK_RUN_ON(capture_thread_);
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
  RTC_DCHECK_RUN_ON(capture_thread_);
  if (state_.load() != kLive || !observer_)
    return;
  // A display that has just gone away is reported as an empty frame: no size to take. A
  // turn that left the screen alone comes here empty too.
  if (result != webrtc::DesktopCapturer::Result::SUCCESS || !frame || frame->size().is_empty()) {
    if (reading_) {
      ++counts_.failed;
      check_displays_ = send_whole_ = true;  // whatever changed is looked at again
    }
    return;
  }
  capture_us_ = rtc::TimeMicros() - tick_start_us_;

  const int32_t width = frame->size().width();
  const int32_t height = frame->size().height();
  if (frame_width_ <= 0 || frame_height_ <= 0) {
    frame_width_ = width;
    frame_height_ = height;
  }
  bool changed = displays_.TakeChange();
  const int32_t ppi = screen_ppi_.load();
  if (ppi != ppi_) {
    ppi_ = ppi;
    changed = true;
  }
  if (width != frame_width_ || height != frame_height_ || changed) {
    frame_width_ = width;
    frame_height_ = height;
    send_whole_ = true;
    observer_->SendDeviceInfo();
    observer_->SetResolution(static_cast<uint8_t>(selected_), static_cast<uint16_t>(width),
                             static_cast<uint16_t>(height));
    observer_->ResetCursors();
  }
  if (!Delivering())
    return;
  if (send_whole_) {
    Deliver(*frame, webrtc::DesktopRegion(webrtc::DesktopRect::MakeWH(width, height)));
    return;
  }
  webrtc::DesktopRegion region = frame->updated_region();
  region.IntersectWith(webrtc::DesktopRect::MakeWH(width, height));
  if (region.is_empty()) {
    ++counts_.unchanged;  // the damage was undone, or lay outside this display
    return;
  }
  Deliver(*frame, region);
}

void DesktopCaptureTrackSource::Deliver(const webrtc::DesktopFrame& frame,
                                        const webrtc::DesktopRegion& changed) {
  RTC_DCHECK_RUN_ON(capture_thread_);
  const int64_t convert_start_us = rtc::TimeMicros();
  rtc::scoped_refptr<webrtc::I420Buffer> buffer = pictures_.Make(frame, changed);
  // Every picture still on its way to the encoder, or a failed conversion: this frame is
  // dropped, and its changes go out with the next one.
  if (!buffer) {
    send_whole_ = dirty_ = true;
    return;
  }
  send_whole_ = false;
  const int64_t convert_us = rtc::TimeMicros() - convert_start_us;
  CountFrame(capture_us_, convert_us);
  if (std::exchange(first_of_call_, false)) {
    RTC_LOG(LS_INFO) << "Deliver, first frame of the call, " << buffer->width() << "x"
                     << buffer->height() << ", capture_us=" << capture_us_
                     << ", convert_us=" << convert_us;
  }
  last_delivery_ms_ = last_change_ms_ = clock_->TimeInMilliseconds();
  DeliverBuffer(std::move(buffer), changed);
}

void DesktopCaptureTrackSource::DeliverBuffer(rtc::scoped_refptr<webrtc::I420Buffer> buffer,
                                              const webrtc::DesktopRegion& changed) {
  RTC_DCHECK_RUN_ON(capture_thread_);
  ++counts_.delivered;
  // The frame carries the rectangle around its changes; the changes themselves go beside
  // it, under its id.
  const uint16_t id = changes_ ? changes_->Add(buffer->width(), buffer->height(), changed)
                               : webrtc::VideoFrame::kNotSetId;
  OnFrame(webrtc::VideoFrame::Builder()
              .set_video_frame_buffer(buffer)
              .set_timestamp_rtp(0)
              .set_timestamp_ms(rtc::TimeMillis())
              .set_rotation(webrtc::kVideoRotation_0)
              .set_update_rect(Bounds(changed))
              .set_id(id)
              .build());
}

void DesktopCaptureTrackSource::CountFrame(int64_t capture_us, int64_t convert_us) {
  RTC_DCHECK_RUN_ON(capture_thread_);
  ++window_frames_;
  window_capture_us_ += capture_us;
  window_convert_us_ += convert_us;
}

void DesktopCaptureTrackSource::LogStats() {
  RTC_DCHECK_RUN_ON(capture_thread_);
  constexpr int64_t kWindowUs = 5 * rtc::kNumMicrosecsPerSec;
  const int64_t now = rtc::TimeMicros();
  if (window_start_us_ == 0) {
    window_start_us_ = now;
    window_counts_ = counts_;
  }
  const int64_t span = now - window_start_us_;
  if (span < kWindowUs)
    return;
  const int64_t frames = std::max<int64_t>(window_frames_, 1);
  const Counts& c = counts_;
  const Counts& w = window_counts_;
  RTC_LOG(LS_INFO) << "CaptureStats"
                   << ", fps=" << window_frames_ * rtc::kNumMicrosecsPerSec / span
                   << ", capture_us=" << window_capture_us_ / frames
                   << ", convert_us=" << window_convert_us_ / frames
                   << ", reads=" << c.reads - w.reads << ", woken=" << c.woken - w.woken
                   << ", unchanged=" << c.unchanged - w.unchanged
                   << ", failed=" << c.failed - w.failed << ", repeats=" << c.repeats - w.repeats;
  window_start_us_ = now;
  window_counts_ = counts_;
  window_frames_ = window_capture_us_ = window_convert_us_ = 0;
}

}  // namespace quorvale
