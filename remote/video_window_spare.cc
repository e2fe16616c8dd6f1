/*
 * Keeps at most one hidden, preloaded VideoWindowHost ready for a call, all on the main thread,
 * and refills it through the GLib main context. FillAfter schedules a timeout; when the timeout
 * fires it queues a low-priority idle source, and that idle source calls Fill. timer_ and idle_
 * hold the ids of those pending sources, so only one fill is in flight at a time, and CancelFill
 * removes them. Take hands the spare out and schedules the next fill.
 */
#include "remote/video_window_spare.h"

#include <glib.h>

#include <utility>

#include "rtc_base/logging.h"

namespace quorvale {

VideoWindowSpare::VideoWindowSpare(std::function<std::string()> document,
                                   sciter::om::hasset<sciter::window> share_process_with,
                                   std::chrono::milliseconds refill_delay)
    : document_(std::move(document)),
      share_process_with_(std::move(share_process_with)),
      refill_delay_(refill_delay) {}

VideoWindowSpare::~VideoWindowSpare() {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  // Both pending sources carry `this` as their data, so they are removed here to keep them from
  // firing on a destroyed object.
  CancelFill();
  if (spare_ && spare_->get_hwnd())
    spare_->request_close();
}

void VideoWindowSpare::FillAfter(std::chrono::milliseconds delay) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  // A spare whose native window has closed counts as absent and may be replaced.
  if ((spare_ && spare_->get_hwnd()) || timer_ || idle_)
    return;
  timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<VideoWindowSpare*>(data);
        RTC_DCHECK_RUN_ON(&self->main_sequence_);
        // The source ends by returning G_SOURCE_REMOVE, so its id is cleared to keep CancelFill
        // from removing a finished source.
        self->timer_ = 0;
        // Behind whatever the main loop has to do: the main window's document, a call.
        self->idle_ = g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer data) -> gboolean {
              auto* self = static_cast<VideoWindowSpare*>(data);
              RTC_DCHECK_RUN_ON(&self->main_sequence_);
              self->idle_ = 0;
              self->Fill();
              return G_SOURCE_REMOVE;
            },
            self, nullptr);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

sciter::om::hasset<VideoWindowHost> VideoWindowSpare::Take() {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  sciter::om::hasset<VideoWindowHost> out = std::move(spare_);
  spare_.reset();
  // A spare whose window was closed is not handed out; the caller gets null instead.
  if (out && !out->get_hwnd())
    out.reset();
  FillAfter(refill_delay_);
  return out;
}

void VideoWindowSpare::Fill() {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (spare_ && spare_->get_hwnd())
    return;
  // The main window's process is shared only while that window still has its native window.
  const sciter::window* share =
      share_process_with_ && share_process_with_->get_hwnd() ? share_process_with_.get() : nullptr;
  spare_ = VideoWindowHost::Prepare(document_(), share);
  RTC_LOG(LS_INFO) << "VideoWindowSpare::Fill, " << (spare_ ? "made" : "none");
}

void VideoWindowSpare::CancelFill() {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (timer_)
    g_source_remove(timer_);
  if (idle_)
    g_source_remove(idle_);
  timer_ = idle_ = 0;
}

}  // namespace quorvale
