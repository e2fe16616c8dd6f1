// The I420 pictures the capture loop delivers, made from captured frames: a frame's
// changes are converted into a copy of the last picture, the rest is not touched again.
#ifndef REMOTE_CAPTURE_PICTURES_H_
#define REMOTE_CAPTURE_PICTURES_H_

#include "api/scoped_refptr.h"
#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "common_video/include/video_frame_buffer_pool.h"
#include "modules/desktop_capture/desktop_frame.h"
#include "modules/desktop_capture/desktop_region.h"

namespace quorvale {

// The rectangle around a frame's changes, as a video frame carries it.
webrtc::VideoFrame::UpdateRect Bounds(const webrtc::DesktopRegion& region);

// Lives on the capture thread.
class CapturePictures {
 public:
  // The picture of `frame`: only `changed` converted when the last picture is of its size
  // (the frame's pixels outside its changes are those of the last picture), all of it
  // otherwise. Null when every picture is still on its way to the encoder or the
  // conversion failed: the next one should then be whole.
  rtc::scoped_refptr<webrtc::I420Buffer> Make(const webrtc::DesktopFrame& frame,
                                              const webrtc::DesktopRegion& changed);
  // The last picture made, for a repeat; null after Forget.
  const rtc::scoped_refptr<webrtc::I420Buffer>& last() const { return last_; }
  void Forget() { last_ = nullptr; }

 private:
  // Pooled: a fresh 1080p buffer per frame costs page faults worth a tenth of a core.
  webrtc::VideoFrameBufferPool pool_{/*zero_initialize=*/false, /*max_number_of_buffers=*/8};
  rtc::scoped_refptr<webrtc::I420Buffer> last_;
};

}  // namespace quorvale

#endif  // REMOTE_CAPTURE_PICTURES_H_
