// The "remote-video" element behaviour: the peer's received video track drawn into the
// element's video destination by a render thread of the behaviour.
#ifndef REMOTE_REMOTE_VIDEO_H_
#define REMOTE_REMOTE_VIDEO_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "absl/types/optional.h"
#include "api/media_stream_interface.h"
#include "api/scoped_refptr.h"
#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "base/video_bounds.h"
#include "platform/engine/sciter_behavior.h"

namespace sciter {

// The newest frame a track delivered, for an element that attaches after it: the first
// picture of a call often arrives while the video window is still being shown, and the
// host sends the next one only when its screen changes or a second later. A frame over
// the size bound is not kept. Any thread.
class last_frame_keeper : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  last_frame_keeper();
  void OnFrame(const webrtc::VideoFrame& frame) override;
  absl::optional<webrtc::VideoFrame> last() const;
  // The track's refusals, shared with its elements: one log line for the call.
  const std::shared_ptr<quorvale::VideoSizeGate>& gate() const { return gate_; }

 private:
  const std::shared_ptr<quorvale::VideoSizeGate> gate_;
  mutable std::mutex mutex_;
  absl::optional<webrtc::VideoFrame> last_;
};

// Maps element ids ("<peer id>-remote") to received tracks. Any thread.
class remote_video_factory : public behavior_factory {
 public:
  static remote_video_factory& instance();

  // Replaces the track of that id (the old one is released).
  void register_source(const std::string& id,
                       rtc::scoped_refptr<webrtc::VideoTrackInterface> track);
  void unregister_source(const std::string& id);
  rtc::scoped_refptr<webrtc::VideoTrackInterface> find_source(const std::string& id) const;

  event_handler* create(const element& he) override;

 private:
  struct Source {
    rtc::scoped_refptr<webrtc::VideoTrackInterface> track;
    std::shared_ptr<last_frame_keeper> keeper;
  };
  remote_video_factory();
  static void Release(Source source);
  mutable std::mutex mutex_;
  std::map<std::string, Source> registry_;
};

// One element's behaviour. The render thread is started by the first bind request; a
// later bind replaces the destination it draws into. The thread never waits for the main
// thread (a destination hands frames on without waiting), so detaching may join it there.
class remote_video : public event_handler, public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  // Only the newest decoded frame waits: a late frame is drawn at once instead of
  // behind older ones, which nobody wants to see any more.
  static constexpr size_t kMaxQueuedFrames = 1;
  // How often a queued frame looks again for a destination that is not alive.
  static constexpr int kIdleWaitMs = 5;

  // `keeper`, when given, holds the frame that arrived before this element attached.
  explicit remote_video(rtc::scoped_refptr<webrtc::VideoTrackInterface> track,
                        std::shared_ptr<const last_frame_keeper> keeper = nullptr);
  ~remote_video() override;

  void attached(const element& he) override;
  void detached(const element& he) override;
  bool on_event(const element& he, behavior_event_params& params) override;

  // rtc::VideoSinkInterface, on WebRTC's decoding thread (tests call it directly).
  void OnFrame(const webrtc::VideoFrame& frame) override;

  // Frames of about width x height are to come: while none has, the render thread makes
  // its own buffers and the bound destination's ready for them (memory touched the first
  // time is slow here: 1080p's three buffers took 130-230 ms of the first frame). Any thread.
  void expect_frames(int width, int height);

  // Figures for tests and benchmarks.
  struct Stats {
    int64_t queued = 0;
    int64_t dropped = 0;
    int64_t refused = 0;  // over the size bound, never converted
    int64_t rendered = 0;
    int64_t stream_starts = 0;
    int64_t binds = 0;
    int64_t turns = 0;  // the render thread's wake-ups with a frame waiting
  };
  Stats stats() const;
  bool render_thread_running() const;

 private:
  void Stop();
  // Queues a frame for the render thread; `only_as_first`: unless one came already.
  void Queue(const webrtc::VideoFrame& frame, bool only_as_first);
  void RenderLoop();

  const rtc::scoped_refptr<webrtc::VideoTrackInterface> track_;
  const std::shared_ptr<const last_frame_keeper> keeper_;
  const std::shared_ptr<quorvale::VideoSizeGate> gate_;
  // 1: frames are taken and drawn; 0: stopped (for good).
  std::atomic<int> state_{1};

  mutable std::mutex mutex_;  // the queue, the destination, the thread and the figures
  std::condition_variable wake_;
  std::deque<rtc::scoped_refptr<webrtc::I420BufferInterface>> queue_;
  om::hasset<video_destination> destination_;
  uint64_t destination_generation_ = 0;
  std::thread render_thread_;
  Stats stats_;
  bool sink_added_ = false;
  int expected_width_ = 0, expected_height_ = 0;  // set by expect_frames, until taken

  // The render thread's own.
  std::vector<uint8_t> pixels_;
  int frame_width_ = 0;
  int frame_height_ = 0;
};

}  // namespace sciter

#endif  // REMOTE_REMOTE_VIDEO_H_
