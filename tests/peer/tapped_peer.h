// A test peer that sees each of its calls' channel messages before the call does: its
// handlers hand them on to the call (what they do unless overridden) or keep them.
#ifndef TESTS_PEER_TAPPED_PEER_H_
#define TESTS_PEER_TAPPED_PEER_H_

#include <memory>
#include <string>

#include "peer/call/data_channel.h"
#include "peer/call/peer_object.h"

class TappedPeer : public peer_object {
 public:
  using peer_object::peer_object;

 protected:
  // On the channels' workers; `call` is the session of the call the message came in.
  virtual void OnCustomMessage(DataChannelDelegate& call, const std::string& message) {
    call.OnCustomMessage(message);
  }
  virtual void OnMouseKeyboardMessage(DataChannelDelegate& call, const std::string& message) {
    call.OnMouseKeyboardMessage(message);
  }
  virtual int GetDeviceInfo(DataChannelDelegate& call) { return call.GetDeviceInfo(); }

  std::unique_ptr<DataChannelDelegate> TapChannels(DataChannelDelegate* call) override {
    return std::make_unique<Tap>(*this, *call);
  }

 private:
  class Tap : public DataChannelDelegate {
   public:
    Tap(TappedPeer& peer, DataChannelDelegate& call) : peer_(peer), call_(call) {}
    void OnCustomMessage(const std::string& message) override {
      peer_.OnCustomMessage(call_, message);
    }
    void OnMouseKeyboardMessage(const std::string& message) override {
      peer_.OnMouseKeyboardMessage(call_, message);
    }
    void OnFileTransforMessage(const std::string& message) override {
      call_.OnFileTransforMessage(message);
    }
    int GetDeviceInfo() override { return peer_.GetDeviceInfo(call_); }
    void OnChannelStateChange(const std::string& label,
                              webrtc::DataChannelInterface::DataState state) override {
      call_.OnChannelStateChange(label, state);
    }

   private:
    TappedPeer& peer_;
    DataChannelDelegate& call_;
  };
};

#endif  // TESTS_PEER_TAPPED_PEER_H_
