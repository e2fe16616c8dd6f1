/*
 * Records each frame's changed region under a fresh 16-bit id and gives the encoder the union of
 * the changes of every frame up to the one it encodes. Add, on the source side, and Take, on the
 * encoder side, share the deque, the id counter and the lost flag under one mutex. Take consumes
 * the frames it merges.
 */
#include "remote/frame_changes.h"

#include <utility>

#include "api/make_ref_counted.h"
#include "api/video/video_frame.h"

namespace quorvale {
namespace {

// Rounded outwards, so that a changed pixel stays inside.
webrtc::DesktopRect Scale(const webrtc::DesktopRect& r,
                          int from_w,
                          int from_h,
                          int to_w,
                          int to_h) {
  if (from_w == to_w && from_h == to_h)
    return r;
  // Example: left 1 and right 3, going from width 4 to width 2, give down(1)=1*2/4=0 and
  // up(3)=(6+3)/4=2, so [0,2) still covers the changed pixels. The 64-bit product keeps v*to from
  // overflowing int.
  const auto down = [](int v, int to, int from) {
    return static_cast<int>(int64_t{v} * to / from);
  };
  const auto up = [](int v, int to, int from) {
    return static_cast<int>((int64_t{v} * to + from - 1) / from);
  };
  return webrtc::DesktopRect::MakeLTRB(down(r.left(), to_w, from_w), down(r.top(), to_h, from_h),
                                       up(r.right(), to_w, from_w), up(r.bottom(), to_h, from_h));
}

}  // namespace

rtc::scoped_refptr<FrameChanges> FrameChanges::Create() {
  return rtc::make_ref_counted<FrameChanges>();
}

uint16_t FrameChanges::Add(int width, int height, const webrtc::DesktopRegion& changed) {
  webrtc::MutexLock lock(&lock_);
  // The 16-bit counter wraps; the id WebRTC treats as unset is skipped, so every frame carries a
  // real id.
  if (++last_id_ == webrtc::VideoFrame::kNotSetId)
    ++last_id_;
  // When the deque is full, the oldest frame is dropped and its changes become unknown, so the
  // next successful Take reports the whole picture.
  if (frames_.size() >= kMaxFrames) {
    frames_.pop_front();
    lost_ = true;
  }
  frames_.push_back({last_id_, width, height, changed});
  return last_id_;
}

absl::optional<webrtc::DesktopRegion> FrameChanges::Take(uint16_t id, int width, int height) {
  webrtc::MutexLock lock(&lock_);
  auto it = frames_.begin();
  while (it != frames_.end() && it->id != id)
    ++it;
  // For an unknown id nothing is erased and lost_ keeps its value, so a later Take still sees
  // those frames.
  if (it == frames_.end())
    return absl::nullopt;
  ++it;
  webrtc::DesktopRegion changed;
  for (auto f = frames_.begin(); f != it; ++f) {
    // A zero-sized frame would divide by zero in Scale, so it is skipped.
    if (f->width <= 0 || f->height <= 0)
      continue;
    for (webrtc::DesktopRegion::Iterator r(f->changed); !r.IsAtEnd(); r.Advance())
      changed.AddRect(Scale(r.rect(), f->width, f->height, width, height));
  }
  frames_.erase(frames_.begin(), it);
  // exchange reads the flag and clears it, so only one Take reports the full picture per loss.
  if (std::exchange(lost_, false))
    changed.SetRect(webrtc::DesktopRect::MakeWH(width, height));
  // Rounding outwards may reach past the target size; the intersection keeps the region inside
  // width x height.
  changed.IntersectWith(webrtc::DesktopRect::MakeWH(width, height));
  return changed;
}

}  // namespace quorvale
