// The one way from the rest of the program to the local input machinery: the key-name
// table, the one input injector, and the permission, appearance and update operations.
#ifndef REMOTE_CONTROLLED_INPUT_H_
#define REMOTE_CONTROLLED_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quorvale {

class Controlled;

class ControlledInput {
 public:
  // The platform hook run before every injected mouse move, button and key event; its
  // result is ignored. The application object installs it (App's PrepareInput).
  using PrepareInputHook = int (*)();

  static ControlledInput& instance();

  // Main thread, once at start-up: fills the key-name table, creates the platform
  // injector and initialises it; true when that returned 0. A later call keeps what the
  // first one made and returns its result.
  static bool init();
  // The same with a given injector (tests, another platform).
  static bool init(std::unique_ptr<Controlled> controlled);
  static void uninit();

  static void set_prepare_input(PrepareInputHook hook);
  static void set_peer(void* peer);

  // From the "mouse-keyboard" worker.
  static void mouse_move(int32_t x, int32_t y);
  static void mouse_move_relative(int32_t dx, int32_t dy);
  static void mouse_down(int32_t button);
  static void mouse_up(int32_t button);
  static void wheel_vertical(int32_t delta);
  static void wheel_horizontal(int32_t delta);
  static void key_down(uint64_t packed);
  static void key_up(uint64_t packed);
  static void key_press(uint64_t packed);
  // From the capture thread or that worker.
  static void reset_cursor();
  static void resume_local_input();
  static void suspend_local_input();
  static void enable();
  static void disable();

  // Main thread (the video window's key handling).
  static bool key_state(uint64_t code);
  // The key's VirtualKeyCode number; -1 for a name not in the table (exact, case-sensitive).
  static int32_t get_key_code(const std::string& name);
  static size_t key_name_count();

  // Main thread (the main window's native methods and start-up).
  static bool is_screen_recording_authorized();
  static bool is_for_accessibility_access();
  static void request_screen_recording_access();
  // Only the fixed panes "Privacy_Accessibility" and "Privacy_ScreenCapture"; any other
  // name is logged and ignored.
  static void open_privacy_setting_pane(std::string pane);
  static bool is_dark_mode();
  static void check_update();

 private:
  ControlledInput() = default;
};

}  // namespace quorvale

#endif  // REMOTE_CONTROLLED_INPUT_H_
