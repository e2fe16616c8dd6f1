#ifndef PEER_CALL_FILE_TRANSFOR_CHANNEL_H_
#define PEER_CALL_FILE_TRANSFOR_CHANNEL_H_

#include <string>

#include "peer/call/data_channel.h"

// "file-transport": opened and reassembled, but nothing is sent on it.
class FileTransforChannel : public WorkerDataChannel {
 public:
  using WorkerDataChannel::WorkerDataChannel;

 protected:
  void Deliver(const std::string& message) override;
  bool LogQueueSize() const override { return true; }
};

#endif  // PEER_CALL_FILE_TRANSFOR_CHANNEL_H_
