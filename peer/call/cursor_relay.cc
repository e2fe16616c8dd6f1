/*
 * On the host, turns captured cursor shapes and positions into "mouse-keyboard" messages, caching
 * each shape's pixels by MD5 digest so that a repeated shape goes out by id only. On the
 * controller, checks the same messages and hands their raw bodies to the video window. Relaying
 * needs a host that is not exiting, is not controlling and has accepted the call, and shapes also
 * need the cursor switch to have been received. Positions need the switch on and at least one
 * cached shape. Both caches share one mutex and are emptied together by the reset methods.
 */
#include "peer/call/cursor_relay.h"

#include "base/framing.h"
#include "modules/desktop_capture/desktop_frame.h"
#include "peer/call/call_control.h"
#include "peer/call/peer_connection_setup.h"
#include "protobuf/quorvale.protobuf.pb.h"
#include "remote/controlled_input.h"
#include "rtc_base/logging.h"
#include "rtc_base/message_digest.h"

namespace {

bool ParseCursor(std::string_view body, quorvale::protobuf::SetCursorData* cursor) {
  return cursor->ParseFromArray(body.data(), static_cast<int>(body.size()));
}

const uint8_t* Bytes(std::string_view body) {
  return reinterpret_cast<const uint8_t*>(body.data());
}

}  // namespace

std::string MakeCursorShapeBody(uint32_t id,
                                int32_t hot_x,
                                int32_t hot_y,
                                uint32_t width,
                                uint32_t height,
                                const std::string* pixels) {
  quorvale::protobuf::SetCursorData cursor;
  cursor.set_id(id);
  cursor.set_x(hot_x);
  cursor.set_y(hot_y);
  cursor.set_width(width);
  cursor.set_height(height);
  // Without pixels the body stands for a shape already sent, which the receiver looks up by id.
  if (pixels)
    cursor.set_data(*pixels);
  return cursor.SerializeAsString();
}

void CursorRelay::SetShowRemoteCursor(bool show) {
  show_remote_cursor_.store(show);
  cursor_switch_received_.store(true);
}

bool CursorRelay::Relaying() const {
  // The host's cursor is shown only to a caller it has accepted.
  return !peer_.exiting() && !peer_.controlling() && control_.accepted();
}

void CursorRelay::OnMouseCursor(webrtc::MouseCursor* cursor) {
  if (!Relaying() || !cursor || !cursor->image() || !cursor_switch_received_.load())
    return;
  const webrtc::DesktopFrame& image = *cursor->image();
  const int width = image.size().width();
  const int height = image.size().height();
  // Rejects empty or oversized images and any stride shorter than one row of pixels, because the
  // row copy below would then read past the row.
  if (width <= 0 || height <= 0 || static_cast<uint32_t>(width) > kMaxCursorSide ||
      static_cast<uint32_t>(height) > kMaxCursorSide || !image.data() ||
      image.stride() < width * webrtc::DesktopFrame::kBytesPerPixel) {
    RTC_LOG(LS_WARNING) << "OnMouseCursor"
                        << ", unusable cursor image, size=" << width << "x" << height;
    return;
  }
  // Rows are copied one at a time because the stride may be wider than the pixels. For a 32x32
  // image at 4 bytes per pixel each row is 128 bytes, and the packed copy holds 4096 bytes with no
  // padding.
  const size_t row = static_cast<size_t>(width) * webrtc::DesktopFrame::kBytesPerPixel;
  std::string pixels;
  pixels.reserve(row * height);
  for (int y = 0; y < height; ++y)
    pixels.append(reinterpret_cast<const char*>(image.GetFrameDataAtPos({0, y})), row);
  // The digest of the packed pixels is the cache key, so the same image seen again maps to its id.
  // The hot spot is sent anew each time.
  const std::string digest = rtc::ComputeDigest("md5", pixels);

  std::string message;
  {
    webrtc::MutexLock lock(&mutex_);
    auto known = ids_.find(digest);
    if (shapes_.count(digest) && known != ids_.end()) {
      message = MakeMessage(MSG_SET_CURSOR_ID,
                            MakeCursorShapeBody(known->second, cursor->hotspot().x(),
                                                cursor->hotspot().y(), width, height, nullptr));
    } else {
      // Ids count up from the number of cached shapes: the first shape gets 0 and the second gets
      // 1. ForgetShapes clears both maps, so numbering starts again at 0.
      const auto id = static_cast<uint16_t>(ids_.size());
      ids_[digest] = id;
      message = MakeMessage(MSG_SET_CURSOR_DATA,
                            MakeCursorShapeBody(id, cursor->hotspot().x(), cursor->hotspot().y(),
                                                width, height, &pixels));
      shapes_[digest] = std::move(pixels);
    }
  }
  link_.SendData(kMouseKeyboardLabel, message);
}

void CursorRelay::OnMouseCursorPosition(const webrtc::DesktopVector& position) {
  if (!Relaying() || !show_remote_cursor_.load())
    return;
  {
    webrtc::MutexLock lock(&mutex_);
    // No position goes out before a shape has, and a position equal to the last one sent is
    // skipped.
    if (shapes_.empty())
      return;
    const std::pair<int32_t, int32_t> now(position.x(), position.y());
    if (last_position_ == now)
      return;
    last_position_ = now;
  }
  // The position message carries only x and y. Id, size and pixels stay unset.
  quorvale::protobuf::SetCursorData cursor;
  cursor.set_x(position.x());
  cursor.set_y(position.y());
  link_.SendData(kMouseKeyboardLabel, MakeMessage(MSG_SET_CURSOR_POS, cursor.SerializeAsString()));
}

void CursorRelay::ForgetShapes() {
  {
    webrtc::MutexLock lock(&mutex_);
    shapes_.clear();
    ids_.clear();
  }
  if (quorvale::ControlledInput* input = peer_.Input())
    input->reset_cursor();
}

void CursorRelay::ResetCursors() {
  ForgetShapes();
  if (rtc::scoped_refptr<CallVideoWindow> window = peer_.GetVideoWindow())
    window->ClearCursors();
}

void CursorRelay::ResetCursorsFromCapture() {
  ForgetShapes();
  // The lambda holds a reference to the window, so it stays alive until the posted task runs.
  if (rtc::scoped_refptr<CallVideoWindow> window = peer_.GetVideoWindow())
    peer_.PostToMainQueue([window] { window->ClearCursors(); });
}

bool CursorRelay::SendClearCursors() {
  return link_.SendData(kMouseKeyboardLabel, MakeMessage(MSG_CLEAR_CURSORS));
}

void CursorRelay::OnSetCursorId(std::string_view body) {
  rtc::scoped_refptr<CallVideoWindow> window = peer_.GetVideoWindow();
  if (!window)
    return;
  quorvale::protobuf::SetCursorData cursor;
  if (!ParseCursor(body, &cursor) || cursor.width() > kMaxCursorSide ||
      cursor.height() > kMaxCursorSide) {
    RTC_LOG(LS_ERROR) << "OnSetCursorId"
                      << ", bad cursor message, dropped, size=" << body.size();
    return;
  }
  // The body is parsed only to check it. The window gets the original bytes, not the parsed
  // message.
  window->SetCursorId(Bytes(body), body.size());
}

void CursorRelay::OnSetCursorData(std::string_view body) {
  rtc::scoped_refptr<CallVideoWindow> window = peer_.GetVideoWindow();
  if (!window)
    return;
  quorvale::protobuf::SetCursorData cursor;
  const bool parsed = ParseCursor(body, &cursor);
  // This is computed in 64 bits before the parse result is checked. For a 32 by 32 shape it is
  // 4096 bytes, four per pixel, and any other data length drops the message.
  const uint64_t expected = static_cast<uint64_t>(cursor.width()) * cursor.height() * 4;
  if (!parsed || cursor.width() == 0 || cursor.height() == 0 || cursor.width() > kMaxCursorSide ||
      cursor.height() > kMaxCursorSide || cursor.data().size() != expected) {
    RTC_LOG(LS_ERROR) << "OnSetCursorData"
                      << ", bad cursor image, dropped, width=" << cursor.width()
                      << ", height=" << cursor.height() << ", data size=" << cursor.data().size();
    return;
  }
  window->SetCursorData(Bytes(body), body.size());
}

void CursorRelay::OnSetCursorPos(std::string_view body) {
  rtc::scoped_refptr<CallVideoWindow> window = peer_.GetVideoWindow();
  if (!window)
    return;
  quorvale::protobuf::SetCursorData cursor;
  if (!ParseCursor(body, &cursor)) {
    RTC_LOG(LS_ERROR) << "OnSetCursorPos"
                      << ", bad cursor message, dropped, size=" << body.size();
    return;
  }
  window->SetCursorPos(Bytes(body), body.size());
}

size_t CursorRelay::cached_shapes() const {
  webrtc::MutexLock lock(&mutex_);
  return shapes_.size();
}
