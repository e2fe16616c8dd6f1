// The screen capturer as the capture loop drives it: wrapped for cursor handling, and gated
// so that a turn that wants no screen read still runs the cursor monitor.
#ifndef REMOTE_CAPTURE_COMPOSER_H_
#define REMOTE_CAPTURE_COMPOSER_H_

#include <memory>

#include "modules/desktop_capture/desktop_and_cursor_composer.h"
#include "modules/desktop_capture/desktop_capture_options.h"
#include "modules/desktop_capture/desktop_capturer.h"
#include "modules/desktop_capture/mouse_cursor.h"

namespace quorvale {

// The screen capturer wrapped for cursor handling: shapes and positions go to the
// observer; the cursor is never drawn into the frames.
class MyDesktopAndCursorComposer : public webrtc::DesktopAndCursorComposer {
 public:
  MyDesktopAndCursorComposer(std::unique_ptr<webrtc::DesktopCapturer> capturer,
                             const webrtc::DesktopCaptureOptions& options);

  void set_observer(webrtc::MouseCursorMonitor::Callback* observer) { observer_ = observer; }
  // On: the last shape goes out again at once, then positions are forwarded.
  void SetShowRemoteCursor(bool show);

  void OnMouseCursor(webrtc::MouseCursor* cursor) override;
  void OnMouseCursorPosition(const webrtc::DesktopVector& position) override;

 private:
  bool forward_ = false;
  std::unique_ptr<webrtc::MouseCursor> last_cursor_;
  webrtc::MouseCursorMonitor::Callback* observer_ = nullptr;  // not owned
};

// Between the composer and the screen capturer: while closed, a capture leaves the screen
// alone and its result is empty.
class GatedCapturer : public webrtc::DesktopCapturer {
 public:
  explicit GatedCapturer(std::unique_ptr<webrtc::DesktopCapturer> inner)
      : inner_(std::move(inner)) {}

  void set_open(bool open) { open_ = open; }

  void Start(Callback* callback) override;
  void CaptureFrame() override;
  void SetSharedMemoryFactory(
      std::unique_ptr<webrtc::SharedMemoryFactory> shared_memory_factory) override {
    inner_->SetSharedMemoryFactory(std::move(shared_memory_factory));
  }
  void SetExcludedWindow(webrtc::WindowId window) override { inner_->SetExcludedWindow(window); }
  bool GetSourceList(SourceList* sources) override { return inner_->GetSourceList(sources); }
  bool SelectSource(SourceId id) override { return inner_->SelectSource(id); }
  bool FocusOnSelectedSource() override { return inner_->FocusOnSelectedSource(); }
  bool IsOccluded(const webrtc::DesktopVector& pos) override { return inner_->IsOccluded(pos); }

 private:
  const std::unique_ptr<webrtc::DesktopCapturer> inner_;
  Callback* callback_ = nullptr;
  bool open_ = true;
};

}  // namespace quorvale

#endif  // REMOTE_CAPTURE_COMPOSER_H_
