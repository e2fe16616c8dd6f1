// The "mouse-keyboard" channel: the controller's mouse and key input injected on the host,
// the host's cursor messages handed to the controller's cursor relay.
#ifndef PEER_CALL_INPUT_RELAY_H_
#define PEER_CALL_INPUT_RELAY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "peer/call/call_link.h"
#include "peer/call/call_peer.h"
#include "remote/input_tracker.h"

class CallControl;
class CursorRelay;

// MouseData.event and MouseData.button_state.
enum MouseEventType : uint32_t {
  MOUSE_EVENT_MOVE = 2,
  MOUSE_EVENT_UP = 3,
  MOUSE_EVENT_DOWN = 4,
  MOUSE_EVENT_DOUBLE_CLICK = 5,
  MOUSE_EVENT_WHEEL = 6,
};
enum MouseButton : uint32_t {
  MOUSE_BUTTON_LEFT = 1,
  MOUSE_BUTTON_RIGHT = 2,
  MOUSE_BUTTON_MIDDLE = 4,
};

// KeyboardData.event.
enum KeyEventType : uint32_t {
  KEY_EVENT_DOWN = 0,
  KEY_EVENT_UP = 1,
  KEY_EVENT_PRESS = 2,
};

// The injector's button index (0 left, 1 middle, 2 right) of a button_state.
int32_t ButtonIndex(uint32_t button_state);
// The key operations' value: VirtualKeyCode in the low 32 bits, keyboard_state in the high.
uint64_t PackKey(uint32_t key_code, uint32_t keyboard_state);

class InputRelay {
 public:
  // Every injected event goes through `input`, the call's tracker (its session owns it
  // and lets go of what is still down when the call ends).
  InputRelay(CallPeer& peer,
             CallLink& link,
             const CallControl& control,
             CursorRelay& cursors,
             std::shared_ptr<quorvale::InputTracker> input)
      : peer_(peer), link_(link), control_(control), cursors_(cursors), input_(std::move(input)) {}

  // peer_object::OnMouseKeyboardMessage, on the channel's worker: nothing while the peer
  // is exiting or the call is not accepted.
  void OnMouseKeyboardMessage(const std::string& message);
  // The host's input handlers (bodies after the type code). Events come to the injector
  // only with a key code of the key table and a known event.
  bool OnMouse(std::string_view body);
  void OnKey(std::string_view body);

  // The controller's writers of "mouse-keyboard", on the main thread: 2001 and 2002.
  bool SendMouseData(uint32_t event,
                     int32_t x,
                     int32_t y,
                     uint32_t button_state,
                     uint32_t keyboard_state);
  bool SendKeyboardData(uint32_t event, uint32_t key_code, uint32_t keyboard_state);

 private:
  CallPeer& peer_;
  CallLink& link_;
  const CallControl& control_;
  CursorRelay& cursors_;
  // Thread-safe; released, it injects nothing more.
  const std::shared_ptr<quorvale::InputTracker> input_;
};

#endif  // PEER_CALL_INPUT_RELAY_H_
