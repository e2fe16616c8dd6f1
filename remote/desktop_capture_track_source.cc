#include "remote/desktop_capture_track_source.h"

#include <algorithm>
#include <utility>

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

constexpr int64_t kSlowTurnUs = 200 * 1000;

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

webrtc::VideoFrame::UpdateRect Bounds(const webrtc::DesktopRegion& region) {
  webrtc::VideoFrame::UpdateRect bounds{0, 0, 0, 0};
  for (webrtc::DesktopRegion::Iterator it(region); !it.IsAtEnd(); it.Advance()) {
    const webrtc::DesktopRect& r = it.rect();
    bounds.Union({r.left(), r.top(), r.width(), r.height()});
  }
  return bounds;
}

// DesktopFrame pixels are B, G, R, A bytes: libyuv's "ARGB".
bool ConvertWhole(const webrtc::DesktopFrame& frame, webrtc::I420Buffer& buffer) {
  return libyuv::ARGBToI420(frame.data(), frame.stride(), buffer.MutableDataY(), buffer.StrideY(),
                            buffer.MutableDataU(), buffer.StrideU(), buffer.MutableDataV(),
                            buffer.StrideV(), frame.size().width(), frame.size().height()) == 0;
}

void CopyPicture(const webrtc::I420Buffer& from, webrtc::I420Buffer& to) {
  libyuv::I420Copy(from.DataY(), from.StrideY(), from.DataU(), from.StrideU(), from.DataV(),
                   from.StrideV(), to.MutableDataY(), to.StrideY(), to.MutableDataU(), to.StrideU(),
                   to.MutableDataV(), to.StrideV(), from.width(), from.height());
}

// Converts only `region` of the frame into `buffer`, of the frame's size.
bool ConvertRegion(const webrtc::DesktopFrame& frame,
                   const webrtc::DesktopRegion& region,
                   webrtc::I420Buffer& buffer) {
  const webrtc::DesktopRect bounds = webrtc::DesktopRect::MakeSize(frame.size());
  for (webrtc::DesktopRegion::Iterator it(region); !it.IsAtEnd(); it.Advance()) {
    // Out to even edges: a chroma sample is made from all of its 2x2 pixels.
    const webrtc::DesktopRect& c = it.rect();
    webrtc::DesktopRect r = webrtc::DesktopRect::MakeLTRB(
        c.left() & ~1, c.top() & ~1, c.right() + (c.right() & 1), c.bottom() + (c.bottom() & 1));
    r.IntersectWith(bounds);
    if (r.is_empty())
      continue;
    const int x = r.left(), y = r.top();
    if (libyuv::ARGBToI420(frame.GetFrameDataAtPos(r.top_left()), frame.stride(),
                           buffer.MutableDataY() + y * buffer.StrideY() + x, buffer.StrideY(),
                           buffer.MutableDataU() + y / 2 * buffer.StrideU() + x / 2,
                           buffer.StrideU(),
                           buffer.MutableDataV() + y / 2 * buffer.StrideV() + x / 2,
                           buffer.StrideV(), r.width(), r.height()) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Between the composer and the screen capturer: a turn that wants no screen read still
// runs the cursor monitor, while the screen is left alone and the turn's result is empty.
class DesktopCaptureTrackSource::GatedCapturer : public webrtc::DesktopCapturer {
 public:
  explicit GatedCapturer(std::unique_ptr<webrtc::DesktopCapturer> inner)
      : inner_(std::move(inner)) {}

  void set_open(bool open) { open_ = open; }

  void Start(Callback* callback) override {
    callback_ = callback;
    inner_->Start(callback);
  }
  void CaptureFrame() override {
    if (open_)
      inner_->CaptureFrame();
    else if (callback_)
      callback_->OnCaptureResult(Result::ERROR_TEMPORARY, nullptr);
  }
  void SetSharedMemoryFactory(
      std::unique_ptr<webrtc::SharedMemoryFactory> shared_memory_factory) override {
    inner_->SetSharedMemoryFactory(std::move(shared_memory_factory));
  }
  void SetExcludedWindow(webrtc::WindowId window) override { inner_->SetExcludedWindow(window); }
  bool GetSourceList(SourceList* sources) override { return inner_->GetSourceList(sources); }
  bool SelectSource(SourceId id) override { return inner_->SelectSource(id); }
  bool FocusOnSelectedSource() override { return inner_->FocusOnSelectedSource(); }
  bool IsOccluded(const webrtc::DesktopVector& pos) override { return inner_->IsOccluded(pos); }

 private:
  const std::unique_ptr<webrtc::DesktopCapturer> inner_;
  Callback* callback_ = nullptr;
  bool open_ = true;
};

CaptureSourceDeps CaptureSourceDeps::ForScreen() {
  CaptureSourceDeps deps;
  deps.capturer = [](const webrtc::DesktopCaptureOptions& options) {
    return webrtc::ScreenCapturerX11::CreateRawScreenCapturer(options);
  };
  deps.damage = [](std::function<void()> on_damage) {
    return ScreenDamage::Create(std::move(on_damage));
  };
  deps.clock = webrtc::Clock::GetRealTimeClock();
  return deps;
}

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
    : DesktopCaptureTrackSource(capture_thread, CaptureSourceDeps::ForScreen()) {}

DesktopCaptureTrackSource::DesktopCaptureTrackSource(rtc::Thread* capture_thread,
                                                     CaptureSourceDeps deps)
    : rtc::AdaptedVideoTrackSource(/*required_alignment=*/1),
      capture_thread_(capture_thread),
      deps_(std::move(deps)),
      clock_(deps_.clock ? deps_.clock : webrtc::Clock::GetRealTimeClock()) {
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
  // XDamage: only the changed regions are read, and the frame says which they are. No
  // differ wrapper: comparing whole frames costs what damage saves.
  options.set_use_update_notifications(true);
  options.set_detect_updated_region(false);
  std::unique_ptr<webrtc::DesktopCapturer> capturer =
      deps_.capturer ? deps_.capturer(options) : nullptr;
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
  if (deps_.damage && !damage_) {
    damage_safety_ = webrtc::PendingTaskSafetyFlag::CreateDetached();
    damage_ = deps_.damage([this, thread = capture_thread_, safety = damage_safety_] {
      thread->PostTask(webrtc::SafeTask(safety, [this] { OnDamage(); }));
    });
  }
  ScheduleCapture(clock_->TimeInMilliseconds());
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
  // Joins the damage thread; a report it posted before is dropped.
  damage_.reset();
  if (damage_safety_)
    damage_safety_->SetNotAlive();
  damage_safety_ = nullptr;
  last_buffer_ = nullptr;
  ++stops_;
  delivering_ = was_delivering_ = false;
}

void DesktopCaptureTrackSource::ScheduleCapture(int64_t turn_ms) {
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
  if (state_.load() != kLive || generation != generation_)
    return;
  const int64_t now = clock_->TimeInMilliseconds();
  Turn(now);
  if (state_.load() == kLive && generation == generation_)
    ScheduleCapture(now);
}

void DesktopCaptureTrackSource::OnDamage() {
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
  const uint64_t generation = ++generation_;
  Turn(now);
  if (state_.load() == kLive && generation == generation_)
    ScheduleCapture(now);
}

bool DesktopCaptureTrackSource::MayRead(int64_t now) const {
  return !read_once_ || now - last_read_ms_ >= kCaptureIntervalMs;
}

bool DesktopCaptureTrackSource::Delivering() const {
  return observer_ && delivering_;
}

void DesktopCaptureTrackSource::Turn(int64_t now) {
  ++counts_.turns;
  LogStats();
  CheckDisplays();
  const bool delivering = Delivering();
  if (delivering && !was_delivering_) {
    dirty_ = send_whole_ = true;  // the first frame after acceptance goes out whole
    first_of_call_ = true;
  }
  if (!delivering)
    last_buffer_ = nullptr;
  was_delivering_ = delivering;
  // Without damage reports every turn reads; a side that shows nobody its screen reads
  // only to see a change of its displays.
  const bool wanted =
      !read_once_ || check_displays_ || (delivering && (dirty_ || send_whole_ || !damage_));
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
  if (counts_.delivered == delivered_before && delivering && last_buffer_ &&
      now - last_delivery_ms_ >= kRepeatIntervalMs) {
    ++counts_.repeats;
    last_delivery_ms_ = now;
    DeliverBuffer(last_buffer_, webrtc::DesktopRegion());
  }
}

void DesktopCaptureTrackSource::CheckDisplays() {
  // What the displays look like now; a new layout makes the capturer's list follow, so a
  // display that went away cannot stop the capture for good.
  current_displays_ = DisplayDevice::GetDisplayList();
  std::vector<webrtc::DesktopRect> layout = Layout(current_displays_);
  if (!SameLayout(layout, layout_)) {
    // The peer hears of displays that came or went even when the frames keep their size.
    layout_changed_ = layout_changed_ || !layout_.empty();
    layout_ = std::move(layout);
    RefreshSources();
    check_displays_ = send_whole_ = true;
  }
  if (!current_displays_.empty() && !displays_.empty() &&
      current_displays_.front()->multiple != displays_.front()->multiple)
    check_displays_ = true;
  if (screen_ppi_.load() != ppi_)
    check_displays_ = true;
}

void DesktopCaptureTrackSource::RequestRefreshFrame() {
  rtc::scoped_refptr<DesktopCaptureTrackSource> self(this);
  capture_thread_->PostTask([self] { self->dirty_ = self->send_whole_ = true; });
}

DesktopCaptureTrackSource::Counts DesktopCaptureTrackSource::counts() {
  if (capture_thread_->IsCurrent())
    return counts_;
  return capture_thread_->BlockingCall([this] { return counts_; });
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
    self->check_displays_ = self->send_whole_ = true;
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
  const DisplayDevice::DisplayList& current = current_displays_;
  if (displays_.empty())
    displays_ = current;
  bool changed = false;
  // Only the first display's scale counts, as the peer's device information reports it.
  if (!current.empty() && !displays_.empty() &&
      current.front()->multiple != displays_.front()->multiple) {
    displays_ = current;
    changed = true;
  }
  if (layout_changed_) {
    layout_changed_ = false;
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
  const int w = frame.size().width();
  const int h = frame.size().height();
  if (w <= 0 || h <= 0)
    return;
  const int64_t convert_start_us = rtc::TimeMicros();
  // The frame's pixels outside its changes are those of the last picture read, which
  // went out whole or changed in its turn: only the changes need converting.
  const bool partial = last_buffer_ && last_buffer_->width() == w && last_buffer_->height() == h &&
                       !changed.Equals(webrtc::DesktopRegion(webrtc::DesktopRect::MakeWH(w, h)));
  // Given back to the pool, which keeps it while the size stays: once the encoder is done
  // with it, the pool hands it out again and the changes go straight into it.
  webrtc::I420Buffer* const last = partial ? last_buffer_.get() : nullptr;
  if (partial)
    last_buffer_ = nullptr;
  // Pooled: a fresh 1080p buffer per frame costs page faults worth a tenth of a core.
  rtc::scoped_refptr<webrtc::I420Buffer> buffer = buffer_pool_.CreateI420Buffer(w, h);
  // Every buffer still on its way to the encoder: this frame is dropped, and its changes
  // go out with the next one.
  if (!buffer) {
    send_whole_ = dirty_ = true;
    if (partial)
      last_buffer_ = last;  // repeats go on
    return;
  }
  if (last && buffer.get() != last)
    CopyPicture(*last, *buffer);
  if (!(partial ? ConvertRegion(frame, changed, *buffer) : ConvertWhole(frame, *buffer))) {
    send_whole_ = dirty_ = true;
    return;
  }
  send_whole_ = false;
  CountFrame(capture_us_, rtc::TimeMicros() - convert_start_us);
  if (std::exchange(first_of_call_, false)) {
    RTC_LOG(LS_INFO) << "Deliver, first frame of the call, " << w << "x" << h
                     << ", capture_us=" << capture_us_
                     << ", convert_us=" << rtc::TimeMicros() - convert_start_us;
  }
  last_buffer_ = buffer;
  last_delivery_ms_ = clock_->TimeInMilliseconds();
  DeliverBuffer(std::move(buffer), changed);
}

void DesktopCaptureTrackSource::DeliverBuffer(rtc::scoped_refptr<webrtc::I420Buffer> buffer,
                                              const webrtc::DesktopRegion& changed) {
  ++counts_.delivered;
  // The frame carries the rectangle around its changes; the changes themselves go beside
  // it, under its id.
  const uint16_t id = deps_.changes ? deps_.changes->Add(buffer->width(), buffer->height(), changed)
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
  ++window_frames_;
  window_capture_us_ += capture_us;
  window_convert_us_ += convert_us;
}

void DesktopCaptureTrackSource::LogStats() {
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
