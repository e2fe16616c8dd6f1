// Which 16x16 blocks of the next picture the VP9 encoder codes: those that changed since
// the last picture that came out of it. The rest are skipped (copied from the reference at
// almost no cost and almost no bytes). Everything is coded for a key frame and a while
// after it, the first picture, a new size, changes nobody knows, a repeat of a still
// picture, and once every refresh interval, so that a block coded coarsely in a busy moment
// is coded again before long.
#ifndef PEER_MEDIA_CHANGED_BLOCKS_H_
#define PEER_MEDIA_CHANGED_BLOCKS_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "absl/types/optional.h"

#include "api/scoped_refptr.h"
#include "api/video/video_frame.h"
#include "modules/desktop_capture/desktop_region.h"
#include "remote/frame_changes.h"
#include "rtc_base/time_utils.h"
#include "vpx/vp8cx.h"

namespace webrtc {

// Used on the encoder's thread only: by the encoder that sees the frames, then by the
// libvpx calls that encode them, in that order for each frame.
class ChangedBlocks {
 public:
  static constexpr int kBlockSize = 16;
  static constexpr int64_t kFullRefreshUs = 3 * rtc::kNumMicrosecsPerSec;
  // After a key frame, which comes out coarse, every picture is coded whole for this long,
  // so that it is refined at once rather than at the next refresh.
  static constexpr int64_t kAfterKeyUs = 2 * rtc::kNumMicrosecsPerSec;

  // `changes` may be null: then the frames' update rectangles say what changed.
  explicit ChangedBlocks(rtc::scoped_refptr<quorvale::FrameChanges> changes);

  // The encoder starts again (new settings): its next picture is coded whole.
  void Reset();
  // A frame on its way into the encoder. Its changes add to those not coded yet.
  void OnFrame(const VideoFrame& frame);
  // The active map for the picture libvpx is about to encode, `width` x `height`; its
  // `active_map` is null when every block is coded. Valid until the next call.
  const vpx_active_map_t& MapFor(unsigned width, unsigned height, bool key);
  // A picture came out: its blocks are coded.
  void OnEncoded(bool key);
  // libvpx refused the map: the next picture is coded whole.
  void OnMapRefused();

  // Blocks the last map made active, out of all; for logs, tests and benchmarks.
  int active_blocks() const { return active_blocks_; }
  int all_blocks() const { return static_cast<int>(map_.size()); }

 private:
  const rtc::scoped_refptr<quorvale::FrameChanges> changes_;
  // Changes since the last picture that came out, on a frame of this size.
  webrtc::DesktopRegion pending_;
  int pending_width_ = 0;
  int pending_height_ = 0;
  bool whole_ = true;
  // The capture time of the frame being encoded, and of the last picture coded whole.
  int64_t frame_us_ = 0;
  absl::optional<int64_t> last_whole_us_;
  absl::optional<int64_t> last_key_us_;
  bool encoding_whole_ = false;
  std::vector<unsigned char> map_;
  vpx_active_map_t active_map_{};
  int active_blocks_ = 0;
};

// How many threads libvpx codes a picture with. On a picture with few changed blocks its
// threads cost more than they save: a ticker took 4.5 ms of CPU with four and 2.4 ms with
// one, in the same wall time. A picture with many changes gets them all at once; a run of
// small ones gives them back.
class EncoderThreads {
 public:
  // At most this share of the blocks changed: one thread is as quick.
  static constexpr int kFewBlocksDivisor = 16;
  // Pictures with few changes in a row before the threads go: a busy screen often has a
  // quiet frame or two.
  static constexpr int kCalmPictures = 10;

  // A picture is about to be coded with `active_blocks` of `all_blocks`.
  void OnPicture(int active_blocks, int all_blocks);
  // Its threads, of at most `most`.
  unsigned Threads(unsigned most) const { return few_ ? std::min(most, 1u) : most; }

 private:
  int calm_ = 0;
  bool few_ = false;
};

}  // namespace webrtc

#endif  // PEER_MEDIA_CHANGED_BLOCKS_H_
