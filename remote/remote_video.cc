/*
 * Shows a remote video track inside UI elements. Per id, the factory keeps the track and a keeper
 * sink that remembers the last admitted frame, so an element created later can draw at once. Each
 * remote_video element is itself a sink: OnFrame converts admitted frames to I420 and queues them.
 * A render thread started by the first bind request turns each queued frame into 32-bit RGB and
 * hands it to the bound destination. Queue, destination, size hint and stats share one mutex and
 * condition variable; Stop clears them, removes the sink and joins the thread.
 */
#include "remote/remote_video.h"

#include <utility>

#include "base/video_bounds.h"

#include "libyuv/convert_argb.h"
#include "rtc_base/logging.h"
#include "rtc_base/platform_thread.h"
#include "rtc_base/time_utils.h"

namespace sciter {

remote_video_factory& remote_video_factory::instance() {
  // Allocated once and never destroyed, so no destructor runs at exit.
  static remote_video_factory* factory = new remote_video_factory();
  return *factory;
}

last_frame_keeper::last_frame_keeper()
    : gate_(std::make_shared<quorvale::VideoSizeGate>("remote_video")) {}

void last_frame_keeper::OnFrame(const webrtc::VideoFrame& frame) {
  // Frames the gate refuses are never kept.
  if (!gate_->Admit(frame.width(), frame.height()))
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  last_ = frame;
}

absl::optional<webrtc::VideoFrame> last_frame_keeper::last() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

remote_video_factory::remote_video_factory() : behavior_factory("remote-video") {}

// The Source is taken by value, so its keeper stays alive until RemoveSink has returned.
void remote_video_factory::Release(Source source) {
  // Outside the registry's lock: the track's delivery may be inside the keeper.
  if (source.track && source.keeper)
    source.track->RemoveSink(source.keeper.get());
}

void remote_video_factory::register_source(const std::string& id,
                                           rtc::scoped_refptr<webrtc::VideoTrackInterface> track) {
  // The sink is attached before the entry is published, so a create right after registration finds
  // a keeper already receiving frames.
  Source fresh{track, std::make_shared<last_frame_keeper>()};
  if (track)
    track->AddOrUpdateSink(fresh.keeper.get(), rtc::VideoSinkWants());
  Source old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // exchange installs the new source and takes out any previous one under the same id in a
    // single step; that old source is released below, outside the lock.
    old = std::exchange(registry_[id], std::move(fresh));
  }
  Release(std::move(old));
  RTC_LOG(LS_INFO) << "register_source, id=" << id;
}

void remote_video_factory::unregister_source(const std::string& id) {
  Source old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = registry_.find(id);
    // An unknown id is a no-op, and nothing is logged.
    if (it == registry_.end())
      return;
    old = std::move(it->second);
    registry_.erase(it);
  }
  Release(std::move(old));
  RTC_LOG(LS_INFO) << "unregister_source, id=" << id;
}

rtc::scoped_refptr<webrtc::VideoTrackInterface> remote_video_factory::find_source(
    const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = registry_.find(id);
  return it == registry_.end() ? nullptr : it->second.track;
}

event_handler* remote_video_factory::create(const element& he) {
  // An element whose id is missing or unregistered gets an empty source, and attached then adds no
  // sink.
  const std::string id = he.get_attribute("id");
  Source source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The Source is copied, so the registry keeps its entry and the element shares the track and
    // keeper.
    if (auto it = registry_.find(id); it != registry_.end())
      source = it->second;
  }
  RTC_LOG(LS_INFO) << "remote_video create, id=" << id << ", track=" << (source.track ? 1 : 0);
  return new remote_video(std::move(source.track), std::move(source.keeper));
}

remote_video::remote_video(rtc::scoped_refptr<webrtc::VideoTrackInterface> track,
                           std::shared_ptr<const last_frame_keeper> keeper)
    : track_(std::move(track)),
      keeper_(std::move(keeper)),
      gate_(keeper_ ? keeper_->gate() : std::make_shared<quorvale::VideoSizeGate>("remote_video")) {
}

remote_video::~remote_video() {
  Stop();
}

void remote_video::attached(const element& he) {
  // A stopped element (state_ not above zero) or one with no track attaches nothing.
  if (!track_ || state_.load() <= 0)
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A repeated attach does not add the sink twice.
    if (sink_added_)
      return;
    track_->AddOrUpdateSink(this, rtc::VideoSinkWants());
    sink_added_ = true;
  }
  // What came before this element did, unless a newer frame is here already.
  absl::optional<webrtc::VideoFrame> kept = keeper_ ? keeper_->last() : absl::nullopt;
  if (kept)
    Queue(*kept, /*only_as_first=*/true);
}

void remote_video::detached(const element& he) {
  Stop();
}

void remote_video::Stop() {
  // The state is cleared first, so Queue and the render loop stop taking work before the thread is
  // woken.
  state_.store(0);
  bool remove_sink = false;
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    remove_sink = std::exchange(sink_added_, false);
    queue_.clear();
    // The thread is moved out under the lock and joined outside it, because the render loop takes
    // the same lock.
    thread = std::move(render_thread_);
  }
  // Outside the lock: the track's delivery may be inside OnFrame, which takes it.
  if (remove_sink)
    track_->RemoveSink(this);
  wake_.notify_all();
  if (thread.joinable())
    thread.join();
  std::lock_guard<std::mutex> lock(mutex_);
  // The destination is dropped only after the thread has ended, so the loop never uses a
  // destination that has been released.
  destination_.reset();
}

bool remote_video::on_event(const element& he, behavior_event_params& params) {
  // Returning false leaves every other command unhandled.
  if (params.cmd != VIDEO_BIND_RQ)
    return false;
  // The request counts as handled but is ignored when stopped or without a reason.
  if (!params.reason || state_.load() <= 0)
    return true;
  void* iface = nullptr;
  if (!params.reason->asset_get_interface(video_destination::interface_name, &iface) || !iface) {
    RTC_LOG(LS_WARNING) << "remote_video, bind request without a video destination";
    return true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (++stats_.binds == 1)
    RTC_LOG(LS_INFO) << "remote_video, first bind";
  // A second bind takes the running thread over to the new destination.
  destination_ = om::hasset<video_destination>(static_cast<video_destination*>(iface));
  // The new generation makes the render loop stop the old stream and start one on the new
  // destination at its next frame.
  ++destination_generation_;
  // One thread per element: later binds only swap the destination.
  if (!render_thread_.joinable()) {
    // The lambda captures this; the destructor's Stop joins the thread before the element goes.
    render_thread_ = std::thread([this] {
      rtc::SetCurrentThreadName("remote_video_render");
      RenderLoop();
    });
  }
  wake_.notify_all();
  return true;
}

void remote_video::OnFrame(const webrtc::VideoFrame& frame) {
  Queue(frame, /*only_as_first=*/false);
}

void remote_video::Queue(const webrtc::VideoFrame& frame, bool only_as_first) {
  if (state_.load() <= 0)
    return;
  // Before the conversion: it allocates by the buffer's claimed size.
  const rtc::scoped_refptr<webrtc::VideoFrameBuffer> received = frame.video_frame_buffer();
  // A refused frame only raises the refused count.
  if (!received || !gate_->Admit(received->width(), received->height())) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.refused;
    return;
  }
  // If the conversion yields nothing, the frame is dropped without counting.
  rtc::scoped_refptr<webrtc::I420BufferInterface> buffer = received->ToI420();
  if (!buffer)
    return;
  // Rotation happens here, so the render side sees only upright buffers whose width and height
  // match their pixels.
  if (frame.rotation() != webrtc::kVideoRotation_0)
    buffer = webrtc::I420Buffer::Rotate(*buffer, frame.rotation());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again under the lock, since Stop may have run during the conversion; a kept frame
    // gives way to any live frame already queued.
    if (state_.load() <= 0 || (only_as_first && stats_.queued > 0))
      return;
    queue_.push_back(std::move(buffer));
    // A real frame supersedes any pending buffer preparation.
    expected_width_ = expected_height_ = 0;
    if (++stats_.queued == 1)
      RTC_LOG(LS_INFO) << "remote_video, first frame queued";
    // Over the cap the oldest frames go first, so the newest are drawn.
    while (queue_.size() > kMaxQueuedFrames) {
      queue_.pop_front();
      ++stats_.dropped;
    }
  }
  wake_.notify_one();
}

void remote_video::expect_frames(int width, int height) {
  // Sizes the gate disallows are ignored.
  if (!quorvale::VideoSizeAllowed(width, height))
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // After the first frame, the stream's own size governs and the hint is ignored.
    if (stats_.queued > 0)
      return;
    expected_width_ = width;
    expected_height_ = height;
  }
  wake_.notify_all();
}

void remote_video::RenderLoop() {
  uint64_t streaming_generation = 0;
  om::hasset<video_destination> streaming;  // the destination streaming at frame_width_
  while (state_.load() > 0) {
    rtc::scoped_refptr<webrtc::I420BufferInterface> frame;
    om::hasset<video_destination> destination;
    uint64_t generation = 0;
    int expected_width = 0, expected_height = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Nothing to draw costs nothing: a frame, a bind, expected frames and the stop all
      // wake the thread.
      wake_.wait(lock, [&] {
        return state_.load() <= 0 || !queue_.empty() ||
               (expected_width_ > 0 && destination_ && destination_->is_alive());
      });
      if (state_.load() <= 0)
        break;
      // Only ahead of the first frame: after it the buffers have the stream's size.
      if (queue_.empty() && frame_width_ == 0) {
        expected_width = expected_width_;
        expected_height = expected_height_;
        destination = destination_;
      }
      // The hint is cleared whether it was used or not, so it prepares buffers at most once.
      expected_width_ = expected_height_ = 0;
    }
    if (expected_width > 0) {
      const int64_t start_us = rtc::TimeMicros();
      // Four bytes per pixel; example: 1280x720 needs 3,686,400 bytes.
      pixels_.resize(static_cast<size_t>(expected_width) * expected_height * 4);
      destination->prepare_buffers(expected_width, expected_height);
      RTC_LOG(LS_INFO) << "remote_video, buffers ready for " << expected_width << "x"
                       << expected_height << ", us=" << rtc::TimeMicros() - start_us;
      // A preparation draws nothing, so the loop goes back to waiting.
      continue;
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (queue_.empty())
        continue;
      ++stats_.turns;
      // A destination says nothing when it comes alive: looked at again a turn later, so
      // a dead one never spins.
      if (!destination_ || !destination_->is_alive()) {
        // Frames stay queued meanwhile; only the queue cap drops them.
        wake_.wait_for(lock, std::chrono::milliseconds(kIdleWaitMs));
        continue;
      }
      frame = std::move(queue_.front());
      queue_.pop_front();
      destination = destination_;
      generation = destination_generation_;
    }
    const int64_t start_us = rtc::TimeMicros();
    const int w = frame->width();
    const int h = frame->height();
    // A new destination or a size change restarts streaming; example: a 1280x720 stream followed
    // by a 640x360 frame stops and restarts at 640x360.
    if (generation != streaming_generation || w != frame_width_ || h != frame_height_) {
      if (streaming)
        streaming->stop_streaming();
      pixels_.resize(static_cast<size_t>(w) * h * 4);
      destination->start_streaming(w, h, COLOR_SPACE_RGB32);
      streaming = destination;
      streaming_generation = generation;
      frame_width_ = w;
      frame_height_ = h;
      std::lock_guard<std::mutex> lock(mutex_);
      ++stats_.stream_starts;
    }
    const int64_t sized_us = rtc::TimeMicros();
    // pixels_ is used only on this thread, so no lock is held while converting or rendering.
    libyuv::I420ToARGB(frame->DataY(), frame->StrideY(), frame->DataU(), frame->StrideU(),
                       frame->DataV(), frame->StrideV(), pixels_.data(), w * 4, w, h);
    const int64_t converted_us = rtc::TimeMicros();
    // The stride w*4 matches the ARGB rows written above.
    destination->render_frame(pixels_.data(), pixels_.size(), w * 4);
    std::lock_guard<std::mutex> lock(mutex_);
    if (++stats_.rendered == 1) {
      RTC_LOG(LS_INFO) << "remote_video, first frame rendered, stream_start_us="
                       << sized_us - start_us << ", convert_us=" << converted_us - sized_us
                       << ", hand_us=" << rtc::TimeMicros() - converted_us;
    }
  }
  // On exit the last destination's stream is stopped.
  if (streaming)
    streaming->stop_streaming();
}

remote_video::Stats remote_video::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

bool remote_video::render_thread_running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // This stays true from the first bind until Stop moves the thread out.
  return render_thread_.joinable();
}

}  // namespace sciter
