// The part of the signaling object that a peer sends through. The signaling
// class implements it; a peer test relays these events without a server.
#ifndef PEER_CALL_SIGNALING_EMITTER_H_
#define PEER_CALL_SIGNALING_EMITTER_H_

#include <string>

#include "sio/sio_message.h"

namespace quorvale {
class ControlledInput;
}

class SignalingEmitter {
 public:
  // Sends the event with one text argument ("login", "status").
  virtual void emit(const std::string& event, const std::string& text) = 0;
  // Sends "message" with the object as its single argument.
  virtual void emit(const sio::message::ptr& object) = 0;
  // The installation's input injector, which the peers inject received input with; null
  // when there is none (no display, a test without input).
  virtual quorvale::ControlledInput* controlled_input() const { return nullptr; }

 protected:
  virtual ~SignalingEmitter() = default;
};

#endif  // PEER_CALL_SIGNALING_EMITTER_H_
