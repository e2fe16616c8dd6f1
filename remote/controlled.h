// The input injector of a controlled host, independent of the platform.
#ifndef REMOTE_CONTROLLED_H_
#define REMOTE_CONTROLLED_H_

#include <cstdint>

namespace quorvale {

class Controlled {
 public:
  virtual ~Controlled() = default;

  // 0 on success.
  virtual int32_t init() = 0;
  virtual void uninit() = 0;
  // Global display coordinates.
  virtual void mouse_move(int32_t x, int32_t y) = 0;
  virtual void mouse_move_relative(int32_t dx, int32_t dy) = 0;
  // Button index: 0 left, 1 middle, 2 right.
  virtual void mouse_down(int32_t button) = 0;
  virtual void mouse_up(int32_t button) = 0;
  virtual void wheel_horizontal(int32_t delta) = 0;
  virtual void wheel_vertical(int32_t delta) = 0;
  virtual void reset_cursor() = 0;
  // Packed key value: VirtualKeyCode in the low 32 bits, keyboard_state bits in the high.
  virtual void key_down(uint64_t packed) = 0;
  virtual void key_up(uint64_t packed) = 0;
  virtual void key_press(uint64_t packed) = 0;
  // Whether the key with this VirtualKeyCode is down on this computer.
  virtual bool key_state(uint64_t code) = 0;
  virtual void enable() = 0;
  virtual void disable() = 0;
  virtual void resume_local_input() = 0;
  virtual void suspend_local_input() = 0;

  // The peer the injector works for; stored, not owned, not read here.
  void set_peer(void* peer) { peer_ = peer; }
  void* peer() const { return peer_; }

 private:
  void* peer_ = nullptr;
};

}  // namespace quorvale

#endif  // REMOTE_CONTROLLED_H_
