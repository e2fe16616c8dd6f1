// libvpx's VP9 encoder allocates, when it is made, a token buffer sized for the worst
// case of every 16x16 block of the frame (100 MB at 1920x1080) and zeroes all of it, so
// that every page of it is resident from the start; a screen's frames write only a
// fraction of it. Its still untouched pages can be handed back to the kernel: they read
// as zeros again, and only those the encoder writes later come back.
#ifndef PEER_MEDIA_VPX_TOKEN_BUFFER_H_
#define PEER_MEDIA_VPX_TOKEN_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace webrtc {

// What memory was mapped when an encoder of `width` x `height` was about to make some of
// its buffers (other encoders' buffers among it): theirs are looked for only beyond it.
class Vp9NewBuffers {
 protected:
  Vp9NewBuffers(int width, int height);

  const int width_, height_;
  const std::vector<std::pair<uintptr_t, uintptr_t>> before_;  // every mapping then
};

// Made just before a VP9 encoder is, on the thread that uses it.
class Vp9TokenBuffers : public Vp9NewBuffers {
 public:
  Vp9TokenBuffers(int width, int height) : Vp9NewBuffers(width, height) {}
  // Between the encoder's creation and its first frame: gives back the pages of the token
  // buffers made since, those that still read as zeros. Returns the bytes given back; 0
  // when none was found (another libvpx or C library lays them out otherwise).
  size_t ReleaseNew() const;
};

// The same for the frame buffers an encoder makes at its first frame, all of them zeroed:
// those it never uses (with no look-ahead and no scaling, four of ten: 18 MB at 1080p)
// stay zero. Made just before the first frame is encoded, on the encoder's thread.
class Vp9FrameBuffers : public Vp9NewBuffers {
 public:
  Vp9FrameBuffers(int width, int height) : Vp9NewBuffers(width, height) {}
  // After that frame: gives back the pages of the frame buffers made since that read as
  // zeros. Returns the bytes given back.
  size_t ReleaseZeroPagesOfNew() const;
};

}  // namespace webrtc

#endif  // PEER_MEDIA_VPX_TOKEN_BUFFER_H_
