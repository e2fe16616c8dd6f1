// Everything a peer does with the messages of one call, built from the units of the
// handshake, device information, settings, input and cursor relay, with the call's link
// (its channels, and its session). The call's session makes one with the call and drops it
// with the call; the channel workers, the scripts and the video window reach the one of the
// call that stands.
#ifndef PEER_CALL_CALL_PROTOCOL_H_
#define PEER_CALL_CALL_PROTOCOL_H_

#include <memory>
#include <string>
#include <utility>

#include "peer/call/call_control.h"
#include "peer/call/call_link.h"
#include "peer/call/call_peer.h"
#include "peer/call/call_settings.h"
#include "peer/call/channel_set.h"
#include "peer/call/cursor_relay.h"
#include "peer/call/device_info.h"
#include "peer/call/input_relay.h"
#include "peer/call/password_lockout.h"
#include "remote/display_device.h"
#include "remote/input_tracker.h"

class CallProtocol {
 public:
  // `lockout` (the peer's, kept across calls) outlives the protocol; `link` is how the
  // units reach their call; `input` is the call's tracker; `own_displays` what the peer
  // read of its displays when it was bound.
  CallProtocol(CallPeer& peer,
               std::shared_ptr<CallLink> link,
               PasswordLockout& lockout,
               std::shared_ptr<quorvale::InputTracker> input,
               quorvale::DisplayDevice::DisplayList own_displays = {},
               std::shared_ptr<ChannelSet> channels = nullptr)
      : peer_(peer),
        link_(std::move(link)),
        channels_(std::move(channels)),
        device_info_(peer, *link_, std::move(own_displays)),
        control_(peer, *link_, device_info_, lockout),
        cursors_(peer, *link_, control_),
        settings_(peer, *link_, control_, device_info_, cursors_),
        input_(peer, *link_, control_, cursors_, std::move(input)) {}
  CallProtocol(const CallProtocol&) = delete;
  CallProtocol& operator=(const CallProtocol&) = delete;

  // OnCustomMessage, on the "custom-message" worker: whole messages, type code first.
  void OnCustomMessage(const std::string& message);
  // peer_object::OnMouseKeyboardMessage, on the "mouse-keyboard" worker.
  void OnMouseKeyboardMessage(const std::string& message) {
    input_.OnMouseKeyboardMessage(message);
  }

  CallLink& link() { return *link_; }
  // The call's channels (null in tests, whose link sends).
  const std::shared_ptr<ChannelSet>& channels() const { return channels_; }
  DeviceInfoExchange& device_info() { return device_info_; }
  const DeviceInfoExchange& device_info() const { return device_info_; }
  CallControl& control() { return control_; }
  const CallControl& control() const { return control_; }
  CursorRelay& cursors() { return cursors_; }
  CallSettings& settings() { return settings_; }
  InputRelay& input() { return input_; }

 private:
  CallPeer& peer_;
  const std::shared_ptr<CallLink> link_;
  const std::shared_ptr<ChannelSet> channels_;
  DeviceInfoExchange device_info_;
  CallControl control_;
  CursorRelay cursors_;
  CallSettings settings_;
  InputRelay input_;
};

#endif  // PEER_CALL_CALL_PROTOCOL_H_
