// The peer that the two-namespace call through the signaling server registers: the real
// peer object, with a test pattern as the host's source, a frame sink in place of the video
// window, and a record of the test messages (clipboard-typed) it receives.
#ifndef TESTS_PEER_NETNS_SIGNALING_PEER_H_
#define TESTS_PEER_NETNS_SIGNALING_PEER_H_

#include <string>

#include "api/make_ref_counted.h"
#include "api/media_stream_interface.h"
#include "peer/framing.h"
#include "peer/peer_object.h"
#include "tests/peer/netns_support.h"

class NetnsSignalingPeer : public peer_object {
 public:
  explicit NetnsSignalingPeer(SignalingEmitter* signaling) : peer_object(signaling) {}

  netns_support::MessageRecord& record() { return record_; }
  int frames() const { return sink_.frames_.load(); }
  int frame_width() const { return sink_.width_.load(); }

 protected:
  void OnCustomMessage(const std::string& message) override {
    // Test payloads stop here: they are not clipboard contents for the protocol.
    if (ReadMessageType(message) != MSG_SET_CLIPBOARD_DATA)
      return peer_object::OnCustomMessage(message);
    record_.Add(message);
  }
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> CreateCaptureSource() override {
    if (controlling())
      return peer_object::CreateCaptureSource();
    return rtc::make_ref_counted<netns_support::PatternSource>();
  }
  void RegisterRemoteVideo(rtc::scoped_refptr<webrtc::VideoTrackInterface> track) override {
    peer_object::RegisterRemoteVideo(track);
    UnregisterRemoteVideo();
    track->AddOrUpdateSink(&sink_, rtc::VideoSinkWants());
    registered_ = track;
  }
  void UnregisterRemoteVideo() override {
    peer_object::UnregisterRemoteVideo();
    if (registered_)
      registered_->RemoveSink(&sink_);
    registered_ = nullptr;
  }

 private:
  netns_support::MessageRecord record_;
  netns_support::FrameSink sink_;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> registered_;  // signaling thread
};

#endif  // TESTS_PEER_NETNS_SIGNALING_PEER_H_
