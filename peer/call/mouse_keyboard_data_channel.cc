/*
 * Forwards each delivered message to the delegate's mouse-keyboard handler.
 */
#include "peer/call/mouse_keyboard_data_channel.h"

void MouseKeyboardDataChannel::Deliver(const std::string& message) {
  delegate()->OnMouseKeyboardMessage(message);
}
