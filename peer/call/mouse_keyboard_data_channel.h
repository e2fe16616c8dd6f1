/*
 * Declares the worker data channel for mouse-keyboard traffic. It hands each message to the
 * delegate and asks for its queue size to be logged.
 */
#ifndef PEER_CALL_MOUSE_KEYBOARD_DATA_CHANNEL_H_
#define PEER_CALL_MOUSE_KEYBOARD_DATA_CHANNEL_H_

#include <string>

#include "peer/call/data_channel.h"

// "mouse-keyboard": input events and the cursor relay.
class MouseKeyboardDataChannel : public WorkerDataChannel {
 public:
  using WorkerDataChannel::WorkerDataChannel;

 protected:
  void Deliver(const std::string& message) override;
  bool LogQueueSize() const override { return true; }
};

#endif  // PEER_CALL_MOUSE_KEYBOARD_DATA_CHANNEL_H_
