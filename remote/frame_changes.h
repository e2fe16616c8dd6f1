// Which parts of the picture each delivered frame changed, carried from the capture source
// to the encoder beside the frame. A video frame holds one bounding rectangle of its
// changes: for a ticker at the bottom and a clock at the top that is most of the screen.
// Frames are known by their id, which WebRTC keeps from the source to the encoder.
#ifndef REMOTE_FRAME_CHANGES_H_
#define REMOTE_FRAME_CHANGES_H_

#include <cstdint>
#include <deque>

#include "absl/types/optional.h"
#include "api/scoped_refptr.h"
#include "modules/desktop_capture/desktop_region.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/synchronization/mutex.h"

namespace quorvale {

class FrameChanges : public rtc::RefCountInterface {
 public:
  // Frames not yet taken that are remembered; beyond, the oldest go and the next frame
  // taken counts as changed all over.
  static constexpr size_t kMaxFrames = 64;

  static rtc::scoped_refptr<FrameChanges> Create();

  // The source, before it delivers a frame of `width` x `height`: the id the frame must
  // carry (never webrtc::VideoFrame::kNotSetId).
  uint16_t Add(int width, int height, const webrtc::DesktopRegion& changed);
  // The encoder, for the frame `id` it is about to encode at `width` x `height`: what that
  // frame and every frame added before it and not taken yet changed (frames dropped on the
  // way), scaled to that size. Nothing when `id` is not known: then the frame's own update
  // rectangle is all there is.
  absl::optional<webrtc::DesktopRegion> Take(uint16_t id, int width, int height);

 protected:
  FrameChanges() = default;
  ~FrameChanges() override = default;

 private:
  struct Frame {
    uint16_t id;
    int width;
    int height;
    webrtc::DesktopRegion changed;
  };

  webrtc::Mutex lock_;
  std::deque<Frame> frames_ RTC_GUARDED_BY(lock_);
  uint16_t last_id_ RTC_GUARDED_BY(lock_) = 0;
  // Frames went untaken out of the list: their changes are unknown.
  bool lost_ RTC_GUARDED_BY(lock_) = false;
};

}  // namespace quorvale

#endif  // REMOTE_FRAME_CHANGES_H_
