// The video destination of one element: frames go through a shared-memory ring
// to the web-process extension, which hands each to the page to draw.
#ifndef PLATFORM_ENGINE_PAGE_VIDEO_H_
#define PLATFORM_ENGINE_PAGE_VIDEO_H_

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/engine/sciter_behavior.h"

typedef struct _WebKitWebView WebKitWebView;

namespace sciter::engine {

class PageVideoDestination : public video_destination {
 public:
  static constexpr int kSlots = 3;

  // `view` is used on the main thread only, until Disconnect().
  PageVideoDestination(WebKitWebView* view, int64_t node);
  ~PageVideoDestination() override;

  // Main thread: the element or the window is gone.
  void Disconnect();

  bool is_alive() override;
  bool start_streaming(int width,
                       int height,
                       int color_space,
                       om::iasset* source = nullptr) override;
  bool stop_streaming() override;
  bool render_frame(const uint8_t* data, size_t size, int stride) override;

  // Figures for tests and benchmarks.
  struct Stats {
    int64_t rendered = 0;  // accepted by render_frame
    int64_t sent = 0;      // handed to the page
    int64_t acked = 0;     // drawn by the page
    int64_t dropped = 0;   // replaced by a newer frame before it was sent
  };
  Stats stats() const;

 private:
  void SchedulePump();  // any thread
  void Pump();          // main thread
  static void OnFrameAck(GObject* source, GAsyncResult* result, gpointer data);
  void UnmapLocked();

  std::mutex producer_mu_;  // one producer at a time; guards the mapping's writes
  mutable std::mutex mu_;
  WebKitWebView* view_ = nullptr;  // main thread
  int64_t node_;
  std::atomic<bool> alive_{true};
  // Guarded by mu_:
  int width_ = 0, height_ = 0, color_space_ = 0;
  size_t slot_size_ = 0;
  int fd_ = -1;
  uint8_t* map_ = nullptr;
  bool streaming_ = false;
  bool start_pending_ = false, stop_pending_ = false;
  int pending_slot_ = -1, in_flight_slot_ = -1;
  bool pump_scheduled_ = false;
  Stats stats_;
};

}  // namespace sciter::engine

#endif  // PLATFORM_ENGINE_PAGE_VIDEO_H_
