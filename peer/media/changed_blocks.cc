/*
 * Tracks which parts of the screen changed between frames entering the encoder and pictures
 * leaving it, and turns them into a libvpx active map of 16-pixel blocks. OnFrame gathers changes,
 * from the FrameChanges source when it knows the frame's id and otherwise from the frame's update
 * rectangle. MapFor decides whether the picture is coded whole and fills the map, and OnEncoded or
 * OnMapRefused close the cycle for that picture. EncoderThreads separately counts quiet pictures
 * to fall back to one thread.
 */
#include "peer/media/changed_blocks.h"

#include <algorithm>
#include <utility>

namespace webrtc {

ChangedBlocks::ChangedBlocks(rtc::scoped_refptr<quorvale::FrameChanges> changes)
    : changes_(std::move(changes)) {}

void ChangedBlocks::Reset() {
  pending_.Clear();
  whole_ = true;
  last_whole_us_.reset();
  last_key_us_.reset();
}

void ChangedBlocks::OnFrame(const VideoFrame& frame) {
  const int w = frame.width(), h = frame.height();
  // A new size makes the gathered region meaningless, so the next picture is coded whole.
  if (w != pending_width_ || h != pending_height_) {
    pending_width_ = w;
    pending_height_ = h;
    whole_ = true;
  }
  frame_us_ = frame.timestamp_us();
  absl::optional<DesktopRegion> changed;
  if (changes_ && frame.id() != VideoFrame::kNotSetId)
    changed = changes_->Take(frame.id(), w, h);
  if (!changed && frame.has_update_rect()) {
    // WebRTC joins the rectangles of frames it drops on the way into this one.
    const VideoFrame::UpdateRect r = frame.update_rect();
    changed.emplace();
    // An empty update rectangle leaves an empty region, which below marks the picture whole.
    if (!r.IsEmpty())
      changed->SetRect(DesktopRect::MakeXYWH(r.offset_x, r.offset_y, r.width, r.height));
  }
  // A picture that changed nothing is the source's repeat of a still screen, sent so that
  // the encoder can refine it: all of it.
  if (!changed || changed->is_empty())
    whole_ = true;
  else
    pending_.AddRegion(*changed);
}

const vpx_active_map_t& ChangedBlocks::MapFor(unsigned width, unsigned height, bool key) {
  // Rounded up: a 1920x1080 picture gives cols (1920+15)/16 = 120 and rows (1080+15)/16 = 68, 8160
  // blocks.
  const int cols = (static_cast<int>(width) + kBlockSize - 1) / kBlockSize;
  const int rows = (static_cast<int>(height) + kBlockSize - 1) / kBlockSize;
  active_map_.rows = static_cast<unsigned>(rows);
  active_map_.cols = static_cast<unsigned>(cols);
  map_.assign(static_cast<size_t>(rows) * cols, 0);
  // For example, with a key frame at 10.0 s, a frame at 11.5 s falls within kAfterKeyUs and is
  // coded whole.
  encoding_whole_ = key || whole_ || static_cast<int>(width) != pending_width_ ||
                    static_cast<int>(height) != pending_height_ || !last_whole_us_ ||
                    frame_us_ - *last_whole_us_ >= kFullRefreshUs ||
                    (last_key_us_ && frame_us_ - *last_key_us_ < kAfterKeyUs);
  if (encoding_whole_) {
    active_map_.active_map = nullptr;
    active_blocks_ = rows * cols;
    return active_map_;
  }
  for (DesktopRegion::Iterator it(pending_); !it.IsAtEnd(); it.Advance()) {
    const DesktopRect& r = it.rect();
    // Left and top round down, right and bottom round up: x from 20 to 40 gives left 20/16 = 1 and
    // right (40+15)/16 = 3, so blocks 1 and 2. std::max keeps the fill range from running
    // backwards.
    const int left = std::max(r.left(), 0) / kBlockSize;
    const int top = std::max(r.top(), 0) / kBlockSize;
    const int right = std::min((r.right() + kBlockSize - 1) / kBlockSize, cols);
    const int bottom = std::min((r.bottom() + kBlockSize - 1) / kBlockSize, rows);
    for (int y = top; y < bottom; ++y)
      std::fill(map_.begin() + y * cols + left, map_.begin() + y * cols + std::max(left, right), 1);
  }
  active_blocks_ = static_cast<int>(std::count(map_.begin(), map_.end(), 1));
  // libvpx's segments cost time of their own: a map that skips nothing is left out.
  active_map_.active_map = active_blocks_ < rows * cols ? map_.data() : nullptr;
  return active_map_;
}

void ChangedBlocks::OnEncoded(bool key) {
  // A key frame counts as a whole picture too, restarting the refresh interval.
  if (encoding_whole_ || key)
    last_whole_us_ = frame_us_;
  if (key)
    last_key_us_ = frame_us_;
  pending_.Clear();
  whole_ = false;
}

void ChangedBlocks::OnMapRefused() {
  whole_ = true;
}

void EncoderThreads::OnPicture(int active_blocks, int all_blocks) {
  // With 8160 blocks, 510 active gives 8160, not more, so it counts as few; 511 resets the run.
  // calm_ stops at kCalmPictures, so few_ is set only once per run.
  if (static_cast<int64_t>(active_blocks) * kFewBlocksDivisor > all_blocks) {
    calm_ = 0;
    few_ = false;
  } else if (calm_ < kCalmPictures && ++calm_ == kCalmPictures) {
    few_ = true;
  }
}

}  // namespace webrtc
