/*
 * Dispatches messages from the mouse-keyboard channel. On the controlled side, mouse and key
 * events are parsed from protobuf and passed to the input tracker; cursor messages go to the
 * cursor relay whatever the role. The controller builds MouseData and KeyboardData messages and
 * sends them on the same channel. Nothing is dispatched while the peer is exiting or before the
 * call is accepted.
 */
#include "peer/call/input_relay.h"

#include "base/framing.h"
#include "peer/call/call_control.h"
#include "peer/call/cursor_relay.h"
#include "peer/call/peer_connection_setup.h"
#include "protobuf/quorvale.protobuf.pb.h"
#include "remote/virtual_key_code.h"
#include "rtc_base/logging.h"

namespace {

// 144 has no name, yet the host's key table maps it (Mute): it is a key like the others.
bool IsKeyCode(uint32_t code) {
  // The code is unsigned, so codes 0 through kVirtualKeyCodeCount - 1 pass and everything larger
  // is dropped.
  return code < static_cast<uint32_t>(quorvale::kVirtualKeyCodeCount);
}

}  // namespace

int32_t ButtonIndex(uint32_t button_state) {
  // Right maps to 2 and middle to 1. Left and any combined mask, such as 3 for left plus right,
  // fall to 0.
  switch (button_state) {
    case MOUSE_BUTTON_RIGHT:
      return 2;
    case MOUSE_BUTTON_MIDDLE:
      return 1;
    default:
      return 0;
  }
}

uint64_t PackKey(uint32_t key_code, uint32_t keyboard_state) {
  // Key 0x41 with state 1 packs to 0x0000000100000041.
  return static_cast<uint64_t>(key_code) | (static_cast<uint64_t>(keyboard_state) << 32);
}

void InputRelay::OnMouseKeyboardMessage(const std::string& message) {
  if (peer_.exiting() || !control_.accepted())
    return;
  // A message whose type cannot be read is dropped without a log.
  const std::optional<uint16_t> type = ReadMessageType(message);
  if (!type)
    return;
  const std::string_view body = MessageBody(message);
  // Mouse and key events take effect only on the controlled side; cursor messages are handled on
  // either side.
  const bool host = !peer_.controlling();
  switch (*type) {
    case MSG_MOUSE_DATA:
      if (host)
        OnMouse(body);
      break;
    case MSG_KEYBOARD_DATA:
      if (host)
        OnKey(body);
      break;
    case MSG_SET_CURSOR_ID:
      cursors_.OnSetCursorId(body);
      break;
    case MSG_SET_CURSOR_DATA:
      cursors_.OnSetCursorData(body);
      break;
    case MSG_SET_CURSOR_POS:
      cursors_.OnSetCursorPos(body);
      break;
    case MSG_CLEAR_CURSORS:
      cursors_.ResetCursors();
      break;
    default:
      break;
  }
}

bool InputRelay::OnMouse(std::string_view body) {
  // Checked again so that a direct call is also refused while exiting.
  if (peer_.exiting())
    return false;
  quorvale::protobuf::MouseData mouse;
  if (!mouse.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    RTC_LOG(LS_ERROR) << "OnMouse"
                      << ", parse MouseData fail, dropped";
    return false;
  }
  RTC_LOG(LS_VERBOSE) << "OnMouse"
                      << ", type=" << mouse.event() << ", pos=[" << mouse.x() << ":" << mouse.y()
                      << "], buttons=" << mouse.button_state()
                      << ", keyStates=" << mouse.keyboard_state();
  const int32_t button = ButtonIndex(mouse.button_state());
  // Returns true without injecting when there is no tracker, since the message itself parsed.
  if (!input_)
    return true;
  switch (mouse.event()) {
    case MOUSE_EVENT_MOVE:
      input_->mouse_move(mouse.x(), mouse.y());
      break;
    case MOUSE_EVENT_UP:
      input_->mouse_up(button);
      break;
    case MOUSE_EVENT_DOWN:
      input_->mouse_down(button);
      break;
    case MOUSE_EVENT_WHEEL: {
      // The wheel delta is a signed value in the low 16 bits of button_state: 0xFF88 gives -120,
      // and a zero delta sends nothing.
      const auto delta = static_cast<int16_t>(mouse.button_state() & 0xFFFF);
      if (delta != 0)
        input_->wheel_vertical(delta);
      break;
    }
    default:
      // A double click arrives as its downs and ups; the injector counts the clicks.
      break;
  }
  return true;
}

void InputRelay::OnKey(std::string_view body) {
  if (peer_.exiting())
    return;
  quorvale::protobuf::KeyboardData key;
  if (!key.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    RTC_LOG(LS_ERROR) << "OnKey"
                      << ", parse KeyboardData fail, dropped";
    return;
  }
  // Which key stays out of the log: it would record what is typed remotely, passwords too.
  RTC_LOG(LS_VERBOSE) << "OnKey"
                      << ", type=" << key.event();
  // The key code is checked before the tracker, so an out-of-range key is logged even when nothing
  // would be injected.
  if (!IsKeyCode(key.key_code())) {
    RTC_LOG(LS_WARNING) << "OnKey"
                        << ", no such key code, dropped";
    return;
  }
  const uint64_t packed = PackKey(key.key_code(), key.keyboard_state());
  if (!input_)
    return;
  // Unknown event values fall through and are ignored.
  switch (key.event()) {
    case KEY_EVENT_DOWN:
      input_->key_down(packed);
      break;
    case KEY_EVENT_UP:
      input_->key_up(packed);
      break;
    case KEY_EVENT_PRESS:
      input_->key_press(packed);
      break;
    default:
      break;
  }
}

bool InputRelay::SendMouseData(uint32_t event,
                               int32_t x,
                               int32_t y,
                               uint32_t button_state,
                               uint32_t keyboard_state) {
  quorvale::protobuf::MouseData mouse;
  mouse.set_event(event);
  mouse.set_x(x);
  mouse.set_y(y);
  mouse.set_button_state(button_state);
  mouse.set_keyboard_state(keyboard_state);
  // Returns whether the link accepted the message, with the type code framed ahead of the
  // serialized protobuf.
  return link_.SendData(kMouseKeyboardLabel,
                        MakeMessage(MSG_MOUSE_DATA, mouse.SerializeAsString()));
}

bool InputRelay::SendKeyboardData(uint32_t event, uint32_t key_code, uint32_t keyboard_state) {
  quorvale::protobuf::KeyboardData key;
  key.set_event(event);
  key.set_key_code(key_code);
  key.set_keyboard_state(keyboard_state);
  return link_.SendData(kMouseKeyboardLabel,
                        MakeMessage(MSG_KEYBOARD_DATA, key.SerializeAsString()));
}
