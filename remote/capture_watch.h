// A platform watcher (screen damage, display changes) whose reports run as tasks on the
// capture thread, none of them after Stop.
#ifndef REMOTE_CAPTURE_WATCH_H_
#define REMOTE_CAPTURE_WATCH_H_

#include <functional>
#include <memory>
#include <utility>

#include "api/scoped_refptr.h"
#include "api/task_queue/pending_task_safety_flag.h"
#include "rtc_base/thread.h"

namespace quorvale {

template <typename Watcher>
class CaptureWatch {
 public:
  // Makes a watcher that reports through the function it is given; may be empty or give
  // null (no reports).
  using Factory = std::function<std::unique_ptr<Watcher>(std::function<void()> on_report)>;

  explicit CaptureWatch(Factory make) : make_(std::move(make)) {}
  ~CaptureWatch() { Stop(); }

  // On `thread`, where `on_report` then runs for each report. Does nothing while started.
  void Start(rtc::Thread* thread, std::function<void()> on_report) {
    if (watcher_ || !make_)
      return;
    safety_ = webrtc::PendingTaskSafetyFlag::CreateDetached();
    watcher_ = make_([thread, safety = safety_, on_report = std::move(on_report)] {
      thread->PostTask(webrtc::SafeTask(safety, on_report));
    });
  }
  // On the thread given to Start: joins the watcher's thread, and a report it posted
  // before is dropped.
  void Stop() {
    watcher_.reset();
    if (safety_)
      safety_->SetNotAlive();
    safety_ = nullptr;
  }
  // Whether reports come: without them, whatever the watcher would tell is looked at.
  bool active() const { return watcher_ != nullptr; }

 private:
  const Factory make_;
  std::unique_ptr<Watcher> watcher_;
  rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> safety_;
};

}  // namespace quorvale

#endif  // REMOTE_CAPTURE_WATCH_H_
