// The two sides of the hostile-peer tests. The host is the real host-side stack: a signaling
// object logged in to the real server, its own peer the real peer object capturing a real
// (Xvfb) screen, input going to a recording injector, and a main-window script that checks
// the password and runs on the main queue. The attacker is a real peer object in the
// controlling role whose sends it bends at will: raw packets, forged envelopes. In the
// reverse cases the host is the attacker: the real host-side stack whose own video is a
// source of the test's.
#ifndef TESTS_HOSTILE_HOSTILE_PEERS_H_
#define TESTS_HOSTILE_HOSTILE_PEERS_H_

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/media_stream_interface.h"
#include "base/framing.h"
#include "peer/call/call_session.h"
#include "peer/call/peer_connection_setup.h"
#include "peer/call/peer_object.h"
#include "peer/call/signaling_emitter.h"
#include "peer/call/signaling_messages.h"
#include "peer/signaling/signaling.h"
#include "platform/engine/sciter_value.h"
#include "shell/script_callbacks.h"
#include "tests/peer/tapped_peer.h"

namespace hostile {

inline constexpr char kHostId[] = "hostile-host";
inline constexpr char kAttackerId[] = "hostile-attacker";
inline constexpr char kForgedId[] = "trusted-friend";
inline constexpr char kPassword[] = "Qv7x2k";

// The host's main-window script: records every call; on the main queue, as the window runs.
class HostScript : public quorvale::ScriptHost {
 public:
  sciter::value CallFunction(const std::string& name,
                             const std::vector<sciter::value>& args) override;
  void set_signaling(signaling* sig) { signaling_ = sig; }
  // What to hand the signaling object: its reports become this script's calls.
  SignalingObserver* observer() { return &callbacks_; }

  size_t Count(const std::string& name);
  // The states of "onConnect", and every id any call named.
  std::vector<int> States();
  std::set<std::string> Ids();

 private:
  void Record(const std::string& name, const std::vector<sciter::value>& args);

  signaling* signaling_ = nullptr;
  std::mutex mutex_;
  std::map<std::string, size_t> counts_;
  std::vector<int> states_;
  std::set<std::string> ids_;
  // Last: gone before what its calls reach.
  quorvale::ScriptCallbacks callbacks_{this};
};

// Passes every event on, with "src" replaced by an id that is not the sender's.
class ForgingEmitter : public SignalingEmitter {
 public:
  explicit ForgingEmitter(SignalingEmitter* real) : real_(real) {}
  void emit(const std::string& event, const std::string& text) override {
    real_->emit(event, text);
  }
  void emit(const sio::message::ptr& object) override;

 private:
  SignalingEmitter* real_;
};

// The attacker's peer: the real peer object, recording the codes of every message that
// reaches it and counting the video frames it receives.
class AttackerPeer : public TappedPeer, public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  explicit AttackerPeer(SignalingEmitter* emitter) : TappedPeer(emitter) {}

  // Codes received so far, in order of arrival.
  std::vector<uint16_t> Received();
  int frames() const { return frames_.load(); }
  // One packet as it stands, marker byte and all, on the channel `label`.
  bool SendPacket(const std::string& label, const std::string& packet);

  void OnFrame(const webrtc::VideoFrame&) override { frames_.fetch_add(1); }

 protected:
  void OnCustomMessage(DataChannelDelegate& call, const std::string& message) override;
  void OnMouseKeyboardMessage(DataChannelDelegate& call, const std::string& message) override;
  void RegisterRemoteVideo(rtc::scoped_refptr<webrtc::VideoTrackInterface> track) override;
  void UnregisterRemoteVideo() override;

 private:
  void Note(const std::string& message);

  std::mutex mutex_;
  std::vector<uint16_t> received_;
  std::atomic<int> frames_{0};
  rtc::scoped_refptr<webrtc::VideoTrackInterface> track_;  // signaling thread
};

// A hostile host's screen: frames wider than any display, 20 a second, until it is told
// to send frames of a real size.
class OversizedSource : public IdleVideoTrackSource {
 public:
  static constexpr int kWidth = 8200;
  static constexpr int kHeight = 16;
  static constexpr int kRealWidth = 640;
  static constexpr int kRealHeight = 360;

  OversizedSource();
  ~OversizedSource() override;
  void SendRealFrames() { real_.store(true); }

 private:
  std::atomic<bool> real_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The real host-side peer with `source` as its own video.
class HostilePeer : public peer_object {
 public:
  HostilePeer(SignalingEmitter* emitter, rtc::scoped_refptr<OversizedSource> source)
      : peer_object(emitter), source_(std::move(source)) {}

 protected:
  CaptureSource CreateCaptureSource(rtc::scoped_refptr<quorvale::FrameChanges>) override {
    return {source_, nullptr};
  }

 private:
  const rtc::scoped_refptr<OversizedSource> source_;
};

}  // namespace hostile

#endif  // TESTS_HOSTILE_HOSTILE_PEERS_H_
