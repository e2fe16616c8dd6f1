// The host's way to its input injector: one per installation, made by Create() and owned
// by the signaling object, which hands it to its peers. The key-name table is constant
// data and needs no instance.
#ifndef REMOTE_CONTROLLED_INPUT_H_
#define REMOTE_CONTROLLED_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvale {

class Controlled;
class GCDService;

class ControlledInput {
 public:
  // The platform hook run before every injected mouse move, button and key event; its
  // result is ignored. The application object hands it in (App's PrepareInput).
  using PrepareInputHook = int (*)();

  // Main thread, at start-up: the platform injector, posting its events to
  // `main_queue`, initialised at once (see initialized()).
  static std::unique_ptr<ControlledInput> Create(GCDService& main_queue,
                                                 PrepareInputHook prepare_input = nullptr);
  // The same over a given injector (tests, another platform).
  static std::unique_ptr<ControlledInput> CreateWith(std::unique_ptr<Controlled> controlled,
                                                     PrepareInputHook prepare_input = nullptr);
  ~ControlledInput();
  ControlledInput(const ControlledInput&) = delete;
  ControlledInput& operator=(const ControlledInput&) = delete;

  // Whether the injector's init returned 0.
  bool initialized() const { return initialized_; }
  // Shuts the injector down; the object stays and drops nothing (the injector decides).
  void uninit();

  // From the "mouse-keyboard" worker (through the call's input tracker).
  void mouse_move(int32_t x, int32_t y);
  void mouse_move_relative(int32_t dx, int32_t dy);
  void mouse_down(int32_t button);
  void mouse_up(int32_t button);
  void wheel_vertical(int32_t delta);
  void wheel_horizontal(int32_t delta);
  void key_down(uint64_t packed);
  void key_up(uint64_t packed);
  void key_press(uint64_t packed);
  // From the capture thread or that worker.
  void reset_cursor();
  void resume_local_input();
  void suspend_local_input();
  void enable();
  void disable();
  // Whether the key with this VirtualKeyCode is down on this computer.
  bool key_state(uint64_t code);
  void set_peer(void* peer);

  // The key's VirtualKeyCode number; -1 for a name not in the table (exact, case-sensitive).
  static int32_t get_key_code(const std::string& name);
  static size_t key_name_count();

 private:
  ControlledInput(std::unique_ptr<Controlled> controlled, PrepareInputHook prepare_input);
  void PrepareInput() const;

  // Made and initialised before the object is handed out; the injector serialises its
  // own work, so any thread may call in.
  const std::unique_ptr<Controlled> controlled_;
  const PrepareInputHook prepare_input_;
  bool initialized_ = false;
};

}  // namespace quorvale

#endif  // REMOTE_CONTROLLED_INPUT_H_
