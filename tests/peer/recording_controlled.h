// An injector that records every call, and the ControlledInput over it that a test hands
// to its peers as an installation would.
#ifndef TESTS_PEER_RECORDING_CONTROLLED_H_
#define TESTS_PEER_RECORDING_CONTROLLED_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "remote/controlled.h"
#include "remote/controlled_input.h"

// Records each injected input call as one text line, behind a mutex, so calls from any thread can
// interleave with a test's Take. Only the button and key codes and absolute positions and vertical
// wheel deltas go into the lines.
class RecordingControlled : public quorvale::Controlled {
 public:
  // Swaps the list out under the lock, so each recorded call comes back once and a second Take
  // with nothing new is empty.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(calls_);
    return out;
  }

  int32_t init() override { return 0; }
  void uninit() override {}
  void mouse_move(int32_t x, int32_t y) override {
    Record("mouse_move " + std::to_string(x) + " " + std::to_string(y));
  }
  // Relative moves and the horizontal wheel record their name alone: a test can count them but not
  // tell their deltas apart.
  void mouse_move_relative(int32_t dx, int32_t dy) override { Record("mouse_move_relative"); }
  void mouse_down(int32_t button) override { Record("mouse_down " + std::to_string(button)); }
  void mouse_up(int32_t button) override { Record("mouse_up " + std::to_string(button)); }
  void wheel_horizontal(int32_t delta) override { Record("wheel_horizontal"); }
  void wheel_vertical(int32_t delta) override { Record("wheel_vertical " + std::to_string(delta)); }
  void reset_cursor() override { Record("reset_cursor"); }
  void key_down(uint64_t packed) override { Record("key_down " + std::to_string(packed)); }
  void key_up(uint64_t packed) override { Record("key_up " + std::to_string(packed)); }
  void key_press(uint64_t packed) override { Record("key_press " + std::to_string(packed)); }
  // Every key reads as up, whatever key_down recorded before.
  bool key_state(uint64_t code) override { return false; }
  void enable() override {}
  void disable() override {}
  void resume_local_input() override { Record("resume_local_input"); }
  void suspend_local_input() override {}

 private:
  void Record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class RecordingInput {
 public:
  // The raw pointer is kept before the recorder moves into CreateWith, so Take can still reach it
  // once the ControlledInput holds it.
  RecordingInput() {
    auto injector = std::make_unique<RecordingControlled>();
    injector_ = injector.get();
    input_ = quorvale::ControlledInput::CreateWith(std::move(injector));
  }
  quorvale::ControlledInput* input() const { return input_.get(); }
  // Goes through injector_, which is valid only while input_ keeps the recorder alive.
  std::vector<std::string> Take() { return injector_->Take(); }

 private:
  RecordingControlled* injector_ = nullptr;  // owned by input_
  std::unique_ptr<quorvale::ControlledInput> input_;
};

#endif  // TESTS_PEER_RECORDING_CONTROLLED_H_
