// "video-generator-full": a moving test pattern in any video element whose behaviour names
// it, through the same video destination as the remote video.
#ifndef REMOTE_VIDEO_GENERATOR_H_
#define REMOTE_VIDEO_GENERATOR_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/engine/sciter_behavior.h"

namespace sciter {

class video_generated_stream_full_factory : public behavior_factory {
 public:
  static video_generated_stream_full_factory& instance();
  event_handler* create(const element& he) override;

 private:
  video_generated_stream_full_factory();
};

// The pattern of one frame step: every pixel whose index is counter + 80 k takes the
// colour. Kept apart so that tests can check the picture without a destination.
class TestPattern {
 public:
  static constexpr int kWidth = 800;
  static constexpr int kHeight = 600;
  static constexpr int kBand = 80;

  // `seed` as the generator seeds from its destination.
  explicit TestPattern(uint32_t seed);
  // Advances one frame and paints it.
  void Step();
  const std::vector<uint32_t>& pixels() const { return pixels_; }
  uint32_t colour() const { return colour_; }
  int counter() const { return counter_; }

 private:
  uint32_t NextColour();

  uint32_t state_;
  std::vector<uint32_t> pixels_;
  uint32_t colour_ = 0;
  int counter_ = 0;
};

// The generator's thread is owned: a new bind replaces it, detaching stops and joins it
// (the thread never waits for the main thread).
class video_generated_stream_full : public event_handler {
 public:
  ~video_generated_stream_full() override;
  void detached(const element& he) override;
  bool on_event(const element& he, behavior_event_params& params) override;

 private:
  void Stop();
  void Run(om::hasset<video_destination> destination);

  std::mutex mutex_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace sciter

#endif  // REMOTE_VIDEO_GENERATOR_H_
