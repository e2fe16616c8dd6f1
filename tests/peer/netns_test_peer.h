// The peer of the two-namespace call tests: the real peer object, with a test pattern as
// the host's source, a sink in place of the controller's video window, and a record of the
// test messages (clipboard-typed) it receives.
#ifndef TESTS_PEER_NETNS_TEST_PEER_H_
#define TESTS_PEER_NETNS_TEST_PEER_H_

#include <atomic>
#include <string>

#include "api/make_ref_counted.h"
#include "api/media_stream_interface.h"
#include "base/framing.h"
#include "peer/call/peer_object.h"
#include "tests/peer/netns_support.h"
#include "tests/peer/tapped_peer.h"

namespace netns_support {

class NetnsTestPeer : public TappedPeer {
 public:
  struct Options {
    // The host's own track is the test pattern; otherwise the screen is captured.
    bool pattern_on_host = true;
    // Relayed (TURN) candidates only.
    bool relay_only = false;
    // Test messages stop here instead of reaching the call protocol as clipboard contents.
    bool keep_test_messages = false;
    // Where the received track goes; the peer's own frame counter when null.
    rtc::VideoSinkInterface<webrtc::VideoFrame>* sink = nullptr;
    // The bounds of each call.
    CallSession::Limits limits;
  };

  NetnsTestPeer(SignalingEmitter* signaling, Options options)
      : TappedPeer(signaling, options.limits), options_(options) {}
  explicit NetnsTestPeer(SignalingEmitter* signaling) : NetnsTestPeer(signaling, Options()) {}

  MessageRecord& record() { return record_; }
  int frames() const { return frames_.frames_.load(); }
  int frame_width() const { return frames_.width_.load(); }
  // Whether the server has taken this installation's login (a call to it can find it).
  bool logged_in() const { return logged_in_.load(); }
  // How many logins the server took, and the last "logined" ret.
  int logins() const { return logins_.load(); }
  int64_t last_login_ret() const { return last_login_ret_.load(); }

 protected:
  void OnLogined(const LoginedReply& reply) override {
    peer_object::OnLogined(reply);
    if (reply.ret)
      last_login_ret_.store(*reply.ret);
    if (reply.ret && *reply.ret == 0) {
      logged_in_.store(true);
      logins_.fetch_add(1);
    }
  }
  void OnCustomMessage(DataChannelDelegate& call, const std::string& message) override {
    const bool test_message = ReadMessageType(message) == MSG_SET_CLIPBOARD_DATA;
    if (!test_message || !options_.keep_test_messages)
      TappedPeer::OnCustomMessage(call, message);
    if (test_message)
      record_.Add(message);
  }
  CaptureSource CreateCaptureSource(rtc::scoped_refptr<quorvale::FrameChanges> changes) override {
    if (controlling() || !options_.pattern_on_host)
      return peer_object::CreateCaptureSource(std::move(changes));
    return {rtc::make_ref_counted<PatternSource>(), nullptr};
  }
  // The registry gets the track as in the program, then gives it up to the sink.
  void RegisterRemoteVideo(rtc::scoped_refptr<webrtc::VideoTrackInterface> track) override {
    peer_object::RegisterRemoteVideo(track);
    UnregisterRemoteVideo();
    track->AddOrUpdateSink(sink(), rtc::VideoSinkWants());
    registered_ = track;
  }
  void UnregisterRemoteVideo() override {
    peer_object::UnregisterRemoteVideo();
    if (registered_)
      registered_->RemoveSink(sink());
    registered_ = nullptr;
  }
  webrtc::PeerConnectionInterface::RTCConfiguration MakeConfiguration() override {
    auto config = peer_object::MakeConfiguration();
    if (options_.relay_only)
      config.type = webrtc::PeerConnectionInterface::kRelay;
    return config;
  }

 private:
  rtc::VideoSinkInterface<webrtc::VideoFrame>* sink() {
    return options_.sink ? options_.sink : &frames_;
  }

  const Options options_;
  MessageRecord record_;
  FrameSink frames_;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> registered_;  // signaling thread
  std::atomic<bool> logged_in_{false};
  std::atomic<int> logins_{0};
  std::atomic<int64_t> last_login_ret_{0};
};

}  // namespace netns_support

#endif  // TESTS_PEER_NETNS_TEST_PEER_H_
