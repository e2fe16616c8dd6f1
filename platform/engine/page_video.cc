/*
 * Carries an element's frames from any producer thread to the page through a ring of three slots
 * in a shared memfd mapping. start_streaming maps width*height*4 bytes a slot and marks a start
 * message pending. render_frame copies a frame into a free slot and makes it the pending one. Each
 * change queues one Pump on the main context, which sends video.stop, then video.start with the
 * memfd, then video.frame naming a slot, keeping at most one frame in flight. OnFrameAck frees
 * that slot and pumps again when a newer frame waits.
 */
#include "platform/engine/page_video.h"

#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <memory>

#include "base/video_bounds.h"
#include "rtc_base/logging.h"

namespace sciter::engine {

PageVideoDestination::PageVideoDestination(WebKitWebView* view, int64_t node)
    : view_(view), node_(node) {}

PageVideoDestination::~PageVideoDestination() {
  std::lock_guard<std::mutex> lock(mu_);
  UnmapLocked();
}

// Leaves map_ null and fd_ at -1, so a second call does nothing. The unmapped size uses the
// current slot_size_, so this must run before slot_size_ changes.
void PageVideoDestination::UnmapLocked() {
  if (map_)
    munmap(map_, slot_size_ * kSlots);
  map_ = nullptr;
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
}

void PageVideoDestination::Disconnect() {
  // After this, start_streaming and render_frame return false, and a queued Pump finds view_ null
  // and sends nothing.
  alive_ = false;
  view_ = nullptr;
}

bool PageVideoDestination::is_alive() {
  return alive_;
}

bool PageVideoDestination::start_streaming(int width, int height, int color_space, om::iasset*) {
  if (!quorvale::VideoSizeAllowed(width, height) ||
      (color_space != COLOR_SPACE_RGB32 && color_space != COLOR_SPACE_RGBA))
    return false;
  std::lock_guard<std::mutex> producer(producer_mu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!alive_)
      return false;
    // A restart drops the old ring; producer_mu_ keeps render_frame from copying into it
    // meanwhile.
    UnmapLocked();
    size_t slot = static_cast<size_t>(width) * height * 4;
    int fd = memfd_create("quorvale-video", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ftruncate(fd, slot * kSlots) != 0) {
      RTC_LOG(LS_ERROR) << "start_streaming, memfd failed, err=" << strerror(errno);
      if (fd >= 0)
        close(fd);
      return false;
    }
    void* map = mmap(nullptr, slot * kSlots, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
      RTC_LOG(LS_ERROR) << "start_streaming, mmap failed, err=" << strerror(errno);
      close(fd);
      return false;
    }
    fd_ = fd;
    map_ = static_cast<uint8_t*>(map);
    slot_size_ = slot;
    width_ = width;
    height_ = height;
    color_space_ = color_space;
    streaming_ = true;
    start_pending_ = true;
    stop_pending_ = false;
    // A frame still waiting is counted as dropped, because its bytes went with the old ring.
    if (pending_slot_ >= 0)
      ++stats_.dropped;
    pending_slot_ = -1;
  }
  SchedulePump();
  return true;
}

bool PageVideoDestination::stop_streaming() {
  std::lock_guard<std::mutex> producer(producer_mu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns false when not streaming, so a repeated stop queues only one video.stop.
    if (!streaming_)
      return false;
    streaming_ = false;
    start_pending_ = false;
    stop_pending_ = true;
    if (pending_slot_ >= 0)
      ++stats_.dropped;
    pending_slot_ = -1;
  }
  SchedulePump();
  return true;
}

bool PageVideoDestination::render_frame(const uint8_t* data, size_t size, int stride) {
  std::lock_guard<std::mutex> producer(producer_mu_);
  int slot = -1;
  int width, height;
  uint8_t* dest;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!alive_ || !streaming_ || !data)
      return false;
    width = width_;
    height = height_;
    const size_t row = static_cast<size_t>(width) * 4;
    // The last row needs only its pixels. For example, 640x480 with stride 2560 needs
    // 2560*479+2560 = 1228800 bytes.
    if (stride < 0 || static_cast<size_t>(stride) < row ||
        size < static_cast<size_t>(stride) * (height - 1) + row)
      return false;
    // Pending and in flight take at most two of the three slots, so a free one is always found.
    // For example, pending 0 and in flight 1 gives slot 2.
    for (int i = 0; i < kSlots; ++i) {
      if (i != pending_slot_ && i != in_flight_slot_) {
        slot = i;
        break;
      }
    }
    dest = map_ + slot_size_ * slot;
  }
  // The slot is neither pending nor in flight, and the producer lock keeps the
  // mapping in place: no lock needed while copying.
  const size_t row = static_cast<size_t>(width) * 4;
  // Packed rows copy in one call; padded rows copy one at a time, leaving out the padding.
  if (static_cast<size_t>(stride) == row) {
    memcpy(dest, data, row * height);
  } else {
    for (int y = 0; y < height; ++y)
      memcpy(dest + row * y, data + static_cast<size_t>(stride) * y, row);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A pending frame that was never sent is replaced, and its slot is free for the next copy.
    if (pending_slot_ >= 0)
      ++stats_.dropped;
    pending_slot_ = slot;
    ++stats_.rendered;
  }
  SchedulePump();
  return true;
}

PageVideoDestination::Stats PageVideoDestination::stats() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stats_;
}

void PageVideoDestination::SchedulePump() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only one Pump is queued at a time; frames that arrive before it runs only move
    // pending_slot_.
    if (pump_scheduled_)
      return;
    pump_scheduled_ = true;
  }
  // The counted handle keeps the destination alive until the posted callback has run; the destroy
  // notify releases it.
  auto* self = new om::hasset<PageVideoDestination>(this);
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<om::hasset<PageVideoDestination>*>(data))->Pump();
        return G_SOURCE_REMOVE;
      },
      self, [](gpointer data) { delete static_cast<om::hasset<PageVideoDestination>*>(data); });
}

void PageVideoDestination::Pump() {
  WebKitUserMessage* start = nullptr;
  WebKitUserMessage* stop = nullptr;
  WebKitUserMessage* frame = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Cleared first, so any change after this point queues another Pump.
    pump_scheduled_ = false;
    if (!view_)
      return;
    if (stop_pending_) {
      stop = webkit_user_message_new("video.stop", g_variant_new("(x)", node_));
      stop_pending_ = false;
    }
    if (start_pending_) {
      GUnixFDList* fds = g_unix_fd_list_new();
      GError* error = nullptr;
      // The list takes its own duplicate of fd_. The page gets slot_size_ so it can find each slot
      // in the ring.
      int index = g_unix_fd_list_append(fds, fd_, &error);
      if (index < 0) {
        RTC_LOG(LS_ERROR) << "Pump, fd list failed, err=" << error->message;
        g_error_free(error);
      } else {
        start = webkit_user_message_new_with_fd_list(
            "video.start",
            g_variant_new("(xiiith)", node_, width_, height_, color_space_,
                          static_cast<guint64>(slot_size_), index),
            fds);
      }
      g_object_unref(fds);
      start_pending_ = false;
    }
    // While the page has not answered, the newest frame waits in pending_slot_. No frame is sent
    // after a stop.
    if (in_flight_slot_ < 0 && pending_slot_ >= 0 && streaming_) {
      in_flight_slot_ = pending_slot_;
      pending_slot_ = -1;
      frame = webkit_user_message_new(
          "video.frame", g_variant_new("(xiii)", node_, in_flight_slot_, width_, height_));
      ++stats_.sent;
    }
  }
  // Messages reach the page in the order sent: stop, start, then the frame.
  for (WebKitUserMessage* m : {stop, start}) {
    if (m)
      webkit_web_view_send_message_to_page(view_, m, nullptr, nullptr, nullptr);
  }
  if (frame) {
    webkit_web_view_send_message_to_page(view_, frame, nullptr, OnFrameAck,
                                         new om::hasset<PageVideoDestination>(this));
  }
}

void PageVideoDestination::OnFrameAck(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes over the reference made in Pump and releases it on return.
  std::unique_ptr<om::hasset<PageVideoDestination>> self(
      static_cast<om::hasset<PageVideoDestination>*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (reply)
    g_object_unref(reply);
  PageVideoDestination* d = self->get();
  bool more;
  {
    std::lock_guard<std::mutex> lock(d->mu_);
    // Cleared even on error, so later frames are not held back.
    d->in_flight_slot_ = -1;
    if (error) {
      RTC_LOG(LS_VERBOSE) << "OnFrameAck, err=" << error->message;
    } else {
      ++d->stats_.acked;
    }
    more = d->pending_slot_ >= 0;
  }
  if (error)
    g_error_free(error);
  // Called directly, since this already runs on the main thread.
  if (more)
    d->Pump();
}

}  // namespace sciter::engine
