#ifndef PEER_CALL_CUSTOM_MESSAGE_CHANNEL_H_
#define PEER_CALL_CUSTOM_MESSAGE_CHANNEL_H_

#include <string>

#include "peer/call/data_channel.h"

// "custom-message": call control, device information and settings.
class CustomMessageChannel : public WorkerDataChannel {
 public:
  using WorkerDataChannel::WorkerDataChannel;
  // Asks the other side for its device information once the channel opens.
  void OnStateChange() override;

 protected:
  void Deliver(const std::string& message) override;
};

#endif  // PEER_CALL_CUSTOM_MESSAGE_CHANNEL_H_
