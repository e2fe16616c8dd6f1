// Everything a peer does with the messages of an open connection, built from the units
// of the handshake, device information, settings, input and cursor relay. The peer owns
// one, forwards its channel messages and its call-protocol operations to it, and tells it
// when a connection begins and when the peer is cleared.
#ifndef PEER_CALL_PROTOCOL_H_
#define PEER_CALL_PROTOCOL_H_

#include <string>

#include "peer/call_control.h"
#include "peer/call_peer.h"
#include "peer/call_settings.h"
#include "peer/cursor_relay.h"
#include "peer/device_info.h"
#include "peer/input_relay.h"

class CallProtocol {
 public:
  explicit CallProtocol(CallPeer& peer)
      : peer_(peer),
        device_info_(peer),
        control_(peer, device_info_),
        cursors_(peer, control_),
        settings_(peer, control_, device_info_, cursors_),
        input_(peer, control_, cursors_) {}

  // OnCustomMessage, on the "custom-message" worker: whole messages, type code first.
  void OnCustomMessage(const std::string& message);
  // peer_object::OnMouseKeyboardMessage, on the "mouse-keyboard" worker.
  void OnMouseKeyboardMessage(const std::string& message) {
    input_.OnMouseKeyboardMessage(message);
  }

  void OnConnectionInitialized();
  // The connection and its channels are gone: what its input still holds is let go of.
  void OnConnectionDeleted();
  void OnClear();

  DeviceInfoExchange& device_info() { return device_info_; }
  const DeviceInfoExchange& device_info() const { return device_info_; }
  CallControl& control() { return control_; }
  const CallControl& control() const { return control_; }
  CursorRelay& cursors() { return cursors_; }
  CallSettings& settings() { return settings_; }
  InputRelay& input() { return input_; }

 private:
  CallPeer& peer_;
  DeviceInfoExchange device_info_;
  CallControl control_;
  CursorRelay cursors_;
  CallSettings settings_;
  InputRelay input_;
};

#endif  // PEER_CALL_PROTOCOL_H_
