/*
 * Draws a moving test pattern into a bound video destination on a thread of its own. A bind stops
 * any earlier thread and starts one that waits 100 ms, starts an 800x600 RGB32 stream, then paints
 * one pattern step per loop turn after a 30 ms wait, until stopped or the destination is no longer
 * alive. Stop, used by detach, the destructor and each bind, clears the flag under the mutex and
 * joins outside it.
 */
#include "remote/video_generator.h"

#include <chrono>
#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/platform_thread.h"

namespace sciter {

video_generated_stream_full_factory& video_generated_stream_full_factory::instance() {
  static video_generated_stream_full_factory* factory = new video_generated_stream_full_factory();
  return *factory;
}

video_generated_stream_full_factory::video_generated_stream_full_factory()
    : behavior_factory("video-generator-full") {}

event_handler* video_generated_stream_full_factory::create(const element& he) {
  return new video_generated_stream_full();
}

TestPattern::TestPattern(uint32_t seed)
    : state_(seed), pixels_(static_cast<size_t>(kWidth) * kHeight, 0) {
  colour_ = NextColour();
}

uint32_t TestPattern::NextColour() {
  // A small generator of our own: the C library's is shared by the whole process.
  auto next = [this] {
    // Each channel takes bits 16 to 23 of the next state.
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 16) & 0xFF;
  };
  const uint32_t r = next(), g = next(), b = next();
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

void TestPattern::Step() {
  if (counter_ < kBand) {
    ++counter_;
  } else {
    colour_ = NextColour();
    counter_ = 0;
  }
  // Counter 3 paints indices 3, 83, 163 and on; as 800 is a multiple of 80 these are the same
  // columns in every row, and pixels painted in earlier steps keep their colours.
  for (size_t i = static_cast<size_t>(counter_); i < pixels_.size(); i += kBand)
    pixels_[i] = colour_;
}

video_generated_stream_full::~video_generated_stream_full() {
  Stop();
}

void video_generated_stream_full::detached(const element& he) {
  Stop();
}

void video_generated_stream_full::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.store(false);
    thread = std::move(thread_);
  }
  if (thread.joinable())
    thread.join();
}

bool video_generated_stream_full::on_event(const element& he, behavior_event_params& params) {
  if (params.cmd != VIDEO_BIND_RQ)
    return false;
  void* iface = nullptr;
  if (!params.reason ||
      !params.reason->asset_get_interface(video_destination::interface_name, &iface) || !iface)
    return true;
  om::hasset<video_destination> destination(static_cast<video_destination*>(iface));
  // Stop takes mutex_ itself, so it runs before the lock here.
  Stop();
  std::lock_guard<std::mutex> lock(mutex_);
  running_.store(true);
  thread_ = std::thread([this, destination] {
    rtc::SetCurrentThreadName("video_generator");
    Run(destination);
  });
  return true;
}

void video_generated_stream_full::Run(om::hasset<video_destination> destination) {
  auto wait = [this](int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Sleeping in 5 ms slices lets Stop's join return within about 5 ms instead of a whole wait.
    while (running_.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  wait(100);
  if (!running_.load())
    return;
  destination->start_streaming(TestPattern::kWidth, TestPattern::kHeight, COLOR_SPACE_RGB32);
  TestPattern pattern(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(destination.get())));
  while (running_.load() && destination->is_alive()) {
    wait(30);
    pattern.Step();
    const auto& px = pattern.pixels();
    // Bytes, not pixels: 480000 pixels are 1920000 bytes, each row 3200.
    destination->render_frame(reinterpret_cast<const uint8_t*>(px.data()), px.size() * 4,
                              TestPattern::kWidth * 4);
  }
}

}  // namespace sciter
