/*
 * Keeps the last cursor shape and either forwards positions to the observer or hands the base
 * composer (-1, -1). The gate passes CaptureFrame through while open; while closed it reports
 * ERROR_TEMPORARY with no frame to the callback recorded in Start.
 */
#include "remote/capture_composer.h"

#include <utility>

namespace quorvale {

MyDesktopAndCursorComposer::MyDesktopAndCursorComposer(
    std::unique_ptr<webrtc::DesktopCapturer> capturer,
    const webrtc::DesktopCaptureOptions& options)
    : webrtc::DesktopAndCursorComposer(std::move(capturer), options) {}

void MyDesktopAndCursorComposer::OnMouseCursor(webrtc::MouseCursor* cursor) {
  // Takes ownership of `cursor` and frees the previous shape; the observer only borrows the
  // pointer for the call.
  last_cursor_.reset(cursor);
  // Shapes always go out; the peer decides whether to relay them.
  if (observer_ && last_cursor_)
    observer_->OnMouseCursor(last_cursor_.get());
}

void MyDesktopAndCursorComposer::OnMouseCursorPosition(const webrtc::DesktopVector& position) {
  if (forward_) {
    if (observer_)
      observer_->OnMouseCursorPosition(position);
    return;
  }
  webrtc::DesktopAndCursorComposer::OnMouseCursorPosition(webrtc::DesktopVector(-1, -1));
}

void MyDesktopAndCursorComposer::SetShowRemoteCursor(bool show) {
  if (show && last_cursor_ && observer_)
    observer_->OnMouseCursor(last_cursor_.get());
  // The shape is re-sent before forwarding starts, so positions never arrive ahead of a shape.
  forward_ = show;
}

void GatedCapturer::Start(Callback* callback) {
  callback_ = callback;
  inner_->Start(callback);
}

void GatedCapturer::CaptureFrame() {
  if (open_)
    inner_->CaptureFrame();
  else if (callback_)
    callback_->OnCaptureResult(Result::ERROR_TEMPORARY, nullptr);
}

}  // namespace quorvale
