#include "remote/capture_pictures.h"

#include "libyuv.h"

namespace quorvale {
namespace {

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

webrtc::VideoFrame::UpdateRect Bounds(const webrtc::DesktopRegion& region) {
  webrtc::VideoFrame::UpdateRect bounds{0, 0, 0, 0};
  for (webrtc::DesktopRegion::Iterator it(region); !it.IsAtEnd(); it.Advance()) {
    const webrtc::DesktopRect& r = it.rect();
    bounds.Union({r.left(), r.top(), r.width(), r.height()});
  }
  return bounds;
}

rtc::scoped_refptr<webrtc::I420Buffer> CapturePictures::Make(const webrtc::DesktopFrame& frame,
                                                             const webrtc::DesktopRegion& changed) {
  const int w = frame.size().width();
  const int h = frame.size().height();
  if (w <= 0 || h <= 0)
    return nullptr;
  const bool partial = last_ && last_->width() == w && last_->height() == h &&
                       !changed.Equals(webrtc::DesktopRegion(webrtc::DesktopRect::MakeWH(w, h)));
  // Given back to the pool, which keeps it while the size stays: once the encoder is done
  // with it, the pool hands it out again and the changes go straight into it.
  // The pool keeps the last picture alive.
  webrtc::I420Buffer* const last = partial ? last_.get() : nullptr;
  if (partial)
    last_ = nullptr;
  rtc::scoped_refptr<webrtc::I420Buffer> buffer = pool_.CreateI420Buffer(w, h);
  if (!buffer) {
    if (partial)
      last_ = last;  // repeats go on
    return nullptr;
  }
  if (last && buffer.get() != last)
    CopyPicture(*last, *buffer);
  if (!(partial ? ConvertRegion(frame, changed, *buffer) : ConvertWhole(frame, *buffer)))
    return nullptr;
  last_ = buffer;
  return buffer;
}

}  // namespace quorvale
