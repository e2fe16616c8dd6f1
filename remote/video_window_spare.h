// One video window made ahead of any call: hidden, its document loaded, so that the
// window of an accepted call only has to be given its peer and shown. Making the window
// (its web view, the document's load, its first layout) took seconds on a busy machine,
// all of it between the host's acceptance and the first picture. Main thread.
#ifndef REMOTE_VIDEO_WINDOW_SPARE_H_
#define REMOTE_VIDEO_WINDOW_SPARE_H_

#include <chrono>
#include <functional>
#include <string>

#include "api/sequence_checker.h"
#include "platform/engine/sciter_om.h"
#include "platform/engine/sciter_window.h"
#include "remote/video_window_host.h"
#include "rtc_base/system/no_unique_address.h"
#include "rtc_base/thread_annotations.h"

namespace quorvale {

class VideoWindowSpare {
 public:
  // `document`: the address the windows load, asked each time a spare is made;
  // `share_process_with`: the window whose web process the spares' documents run in (the
  // main window), or null; a new spare is made `refill_delay` after one is taken, so that
  // its loading stays out of the call's first seconds.
  VideoWindowSpare(std::function<std::string()> document,
                   sciter::om::hasset<sciter::window> share_process_with,
                   std::chrono::milliseconds refill_delay);
  // Closes the spare.
  ~VideoWindowSpare();
  VideoWindowSpare(const VideoWindowSpare&) = delete;
  VideoWindowSpare& operator=(const VideoWindowSpare&) = delete;

  // Makes a spare after `delay`, once the main loop is idle, unless one is there or on
  // its way.
  void FillAfter(std::chrono::milliseconds delay);
  // The spare, for a call's window; null when there is none. The next one is made after
  // the refill delay.
  sciter::om::hasset<VideoWindowHost> Take();
  // The spare waiting for a call, or null.
  VideoWindowHost* spare() const {
    RTC_DCHECK_RUN_ON(&main_sequence_);
    return spare_.get();
  }

 private:
  void Fill();
  void CancelFill();

  const std::function<std::string()> document_;
  const sciter::om::hasset<sciter::window> share_process_with_;
  const std::chrono::milliseconds refill_delay_;
  // Bound to the thread that makes the spare, whose GLib main context runs its sources.
  RTC_NO_UNIQUE_ADDRESS webrtc::SequenceChecker main_sequence_;
  sciter::om::hasset<VideoWindowHost> spare_ RTC_GUARDED_BY(main_sequence_);
  // The GLib sources of a pending fill.
  unsigned timer_ RTC_GUARDED_BY(main_sequence_) = 0;
  unsigned idle_ RTC_GUARDED_BY(main_sequence_) = 0;
};

}  // namespace quorvale

#endif  // REMOTE_VIDEO_WINDOW_SPARE_H_
