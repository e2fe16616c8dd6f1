/*
 * Passes each whole "custom-message" message to the delegate and asks for device information once
 * the channel opens.
 */
#include "peer/call/custom_message_channel.h"

void CustomMessageChannel::OnStateChange() {
  DataChannel::OnStateChange();
  if (channel()->state() == webrtc::DataChannelInterface::kOpen && delegate())
    delegate()->GetDeviceInfo();
}

void CustomMessageChannel::Deliver(const std::string& message) {
  delegate()->OnCustomMessage(message);
}
