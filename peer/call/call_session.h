// One call of a peer, from the set-up of its connection to its end: the peer connection and
// its factory, which the session observes, with the call's frame record, prepared encoder
// and statistics; the call's three data channels; its offer/answer
// exchange; its call protocol (handshake, acceptance, cursor relay, device information,
// settings); the own capture source with its sender and track; the received track and its
// remote-video entry; and the tracker of the input injected on this host.
//
// The session lives on its peer's signaling thread. Every end of the call goes through its
// End, once: a hang-up of either side (through its protocol's link), or a loss it decides
// itself — a connection that fails or closes, channels that close, a remote that the server
// reports gone, a connection that never comes up or a caller that never asks — reported to
// the script as the call's state then (7 accepted, 8 a request the host's user had not
// answered, 5 a host that went before it answered). End reports to the peer once
// (OnSessionEnded), which destroys the session; it tears down only in its destructor.
//
// A task posted for the call holds the session's flag: once the session is gone it does
// nothing, so nothing of one call reaches the next.
#ifndef PEER_CALL_CALL_SESSION_H_
#define PEER_CALL_CALL_SESSION_H_

#include <memory>
#include <string>
#include <vector>

#include "absl/functional/any_invocable.h"
#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "api/sequence_checker.h"
#include "api/task_queue/pending_task_safety_flag.h"
#include "peer/call/call_link.h"
#include "peer/call/call_peer.h"
#include "peer/call/call_protocol.h"
#include "peer/call/channel_set.h"
#include "peer/call/data_channel.h"
#include "peer/call/negotiation.h"
#include "peer/call/password_lockout.h"
#include "peer/call/peer_threads.h"
#include "peer/media/peer_stats.h"
#include "peer/media/prepared_encoder.h"
#include "remote/capture_source_observer.h"
#include "remote/desktop_capture_track_source.h"
#include "remote/display_device.h"
#include "remote/frame_changes.h"
#include "remote/input_tracker.h"
#include "rtc_base/system/no_unique_address.h"
#include "rtc_base/thread.h"
#include "rtc_base/thread_annotations.h"

// Runs `task` on `thread` after `delay_ms` (at once for 0) while `alive` stands; never waits.
void PostWhileAlive(rtc::Thread* thread,
                    rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> alive,
                    absl::AnyInvocable<void() &&> task,
                    int delay_ms);

// The own video source of a call, and the screen capture behind it when there is one.
struct CaptureSource {
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> track_source;
  rtc::scoped_refptr<quorvale::DesktopCaptureTrackSource> desktop;
};

// What a session needs of its peer beyond the call protocol's CallPeer. Signaling thread.
class CallSessionDelegate {
 public:
  // `changes` is what the source tells the call's encoders about each frame.
  virtual CaptureSource CreateCaptureSource(rtc::scoped_refptr<quorvale::FrameChanges> changes) = 0;
  // The received video track, shown under the remote id followed by "-remote".
  virtual void RegisterRemoteVideo(rtc::scoped_refptr<webrtc::VideoTrackInterface> track) = 0;
  virtual void UnregisterRemoteVideo() = 0;
  // Asks the server again whether the remote is online; the answer comes to
  // CallSession::OnRemoteStatus. Never waits.
  virtual void AskRemoteStatus() = 0;
  // Sends one payload of the exchange to the remote side through the signaling server.
  virtual void Relay(const RelayPayload& payload) = 0;
  // The call has ended (once per session, from a task of its own): the peer destroys it.
  virtual void OnSessionEnded(CallEnd reason) = 0;
  // What the call's channels hand their messages to, on their workers: the session itself
  // (`call`), unless a tap is put before it; tests watch the raw messages so.
  virtual std::unique_ptr<DataChannelDelegate> TapChannels(DataChannelDelegate* call) {
    return nullptr;
  }

 protected:
  virtual ~CallSessionDelegate() = default;
};

class CallSession : public webrtc::PeerConnectionObserver,
                    public quorvale::CaptureSourceObserver,
                    public DataChannelDelegate,
                    public NegotiationDelegate {
 public:
  // What the peer is to its call; all of it outlives the session.
  struct Peer {
    // What the call protocol needs of its peer, and the injector through Input().
    CallPeer* call_peer;
    CallSessionDelegate* session;
    // The wrong passwords the peer keeps from call to call.
    PasswordLockout* lockout;
    // The peer's signaling thread, where the session lives.
    rtc::Thread* thread;
    // How the call's units reach it; null: the session's own handle (tests hand in fakes).
    std::shared_ptr<CallLink> link = nullptr;
  };

  struct Limits {
    // A connection that has not come up by then ends the call: a caller that never
    // connects must not keep the host from every other one.
    int connect_ms = 20000;
    // A host's connection that came up without its caller asking by then ends the call
    // too: a caller that never asks shows no dialog its user could end.
    int request_ms = 20000;
    // While a request is unanswered, how often the server is asked whether the other side
    // is still there (0: never).
    int status_check_ms = 1000;
  };

  // Makes the session, its factory on the peer's `threads` (with the call's frame record
  // and prepared encoder) and its connection, the session being the connection's observer;
  // the controlling side opens its channels; the own track is added. Null when the factory
  // or the connection cannot be made. Signaling thread.
  static std::unique_ptr<CallSession> Create(
      const PeerThreads& threads,
      const webrtc::PeerConnectionInterface::RTCConfiguration& config,
      const Peer& peer,
      bool controlling,
      quorvale::DisplayDevice::DisplayList own_displays,
      const Limits& limits);
  // A session without a factory and connection yet: Create makes them. Signaling thread.
  CallSession(const Peer& peer,
              bool controlling,
              quorvale::DisplayDevice::DisplayList own_displays,
              const Limits& limits);
  CallSession(const CallSession&) = delete;
  CallSession& operator=(const CallSession&) = delete;
  ~CallSession() override;

  // The call's connection (NegotiationDelegate).
  webrtc::PeerConnectionInterface* connection() override;
  // Shared with the senders of other threads: once the call is torn down they find no
  // channel in it.
  const std::shared_ptr<ChannelSet>& channels() const { return channels_; }
  // Alive while the session stands; tasks posted for this call run only then.
  const rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag>& alive() const { return alive_; }
  // Shared with the threads that call into the protocol (the channel workers and the
  // script's operations), each for the length of its call.
  const std::shared_ptr<CallProtocol>& protocol() const { return protocol_; }
  Negotiation& negotiation();
  quorvale::DesktopCaptureTrackSource* desktop_source() const;

  // Ends the call after `delay_ms` (0: at once; a hang-up leaves its EndCall time to go
  // out): a loss reports its state first; then, once, the peer hears OnSessionEnded. The
  // first end of a call holds.
  void End(CallEnd reason, int delay_ms = 0);
  // End has run: the call waits for its report.
  bool ended() const;

  // Host: starts making the encoder for the first of the displays the call started from,
  // once per call, so that the call's first frames need not wait for it.
  void PrepareEncoder();
  // The host's screen goes out only while the call is accepted.
  void SetAccepted(bool accepted);
  // The capture's settings from the controller; nothing without a capture.
  void SetShowRemoteCursor(bool show);
  void SetActiveScreen(int32_t index);
  void ApplyBitrate(const webrtc::BitrateSettings& settings);
  // DataChannelDelegate: the channels' messages go to the call's protocol, on the channels'
  // workers; a channel's state change comes on the signaling thread.
  void OnCustomMessage(const std::string& message) override;
  void OnMouseKeyboardMessage(const std::string& message) override;
  void OnFileTransforMessage(const std::string& message) override;
  int GetDeviceInfo() override;
  void OnChannelStateChange(const std::string& label,
                            webrtc::DataChannelInterface::DataState state) override;
  // The server's answer to AskRemoteStatus: a remote it lacks ends a call not accepted yet
  // once the connection has gone quiet too.
  void OnRemoteStatus(bool online);

  // NegotiationDelegate: the exchange's payloads go out through the peer.
  void Relay(const RelayPayload& payload) override;
  bool exiting() const override;
  bool controlling() const override { return controlling_; }

  // webrtc::PeerConnectionObserver, on the signaling thread.
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) override;
  void OnRenegotiationNeeded() override {}
  void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override;
  void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) override;
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;
  void OnAddTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver,
                  const std::vector<rtc::scoped_refptr<webrtc::MediaStreamInterface>>&) override;
  void OnRemoveTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) override;

  // quorvale::CaptureSourceObserver, on the signaling thread.
  void SendDeviceInfo() override;
  void SetResolution(uint8_t display_index, uint16_t width, uint16_t height) override;
  void ResetCursors() override;
  void OnMouseCursor(webrtc::MouseCursor* cursor) override;
  void OnMouseCursorPosition(const webrtc::DesktopVector& position) override;

 private:
  bool AddOwnTrack(CaptureSource source);
  // Posted, so that no WebRTC notification tears the call down.
  void PostEnd(CallEnd reason);
  // Runs `task` on the signaling thread while the session stands.
  void Post(absl::AnyInvocable<void() &&> task, int delay_ms = 0);
  void CheckRemoteStatus();

  const Peer peer_;
  const bool controlling_;
  const Limits limits_;
  RTC_NO_UNIQUE_ADDRESS webrtc::SequenceChecker sequence_;
  // Before the channels: it outlives their workers.
  const std::unique_ptr<DataChannelDelegate> tap_;
  const std::shared_ptr<ChannelSet> channels_;
  const rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> alive_ =
      webrtc::PendingTaskSafetyFlag::Create();
  // A report a second to the peer's owner while the connection stands.
  StatsReporter stats_;
  // Thread-safe: the "mouse-keyboard" worker injects through it.
  const std::shared_ptr<quorvale::InputTracker> input_;
  const std::shared_ptr<CallProtocol> protocol_;
  // What the call's screen source tells its encoders about each frame.
  const rtc::scoped_refptr<quorvale::FrameChanges> frame_changes_ =
      quorvale::FrameChanges::Create();
  // What the call starts from: the displays the peer read when it was bound.
  const quorvale::DisplayDevice::DisplayList own_displays_;
  // A host's encoder, made while its user has not answered yet; what the call did not take
  // goes with the session.
  const rtc::scoped_refptr<webrtc::PreparedEncoder> prepared_encoder_ =
      rtc::make_ref_counted<webrtc::PreparedEncoder>();
  bool encoder_prepared_ RTC_GUARDED_BY(sequence_) = false;
  Negotiation negotiation_ RTC_GUARDED_BY(sequence_);
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_ RTC_GUARDED_BY(sequence_);
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection_ RTC_GUARDED_BY(sequence_);
  CaptureSource capture_ RTC_GUARDED_BY(sequence_);
  rtc::scoped_refptr<webrtc::RtpSenderInterface> video_sender_ RTC_GUARDED_BY(sequence_);
  rtc::scoped_refptr<webrtc::VideoTrackInterface> video_track_ RTC_GUARDED_BY(sequence_);
  rtc::scoped_refptr<webrtc::VideoTrackInterface> remote_video_track_ RTC_GUARDED_BY(sequence_);
  bool ever_connected_ RTC_GUARDED_BY(sequence_) = false;
  using ConnectionState = webrtc::PeerConnectionInterface::PeerConnectionState;
  ConnectionState connection_state_ RTC_GUARDED_BY(sequence_) = ConnectionState::kNew;
  // The last check before acceptance found the remote missing from the server.
  bool remote_offline_ RTC_GUARDED_BY(sequence_) = false;
  // From End on (and in the destructor): nothing of the connection is judged any more, and
  // the channels closing are this side's own doing.
  bool ended_ RTC_GUARDED_BY(sequence_) = false;
};

#endif  // PEER_CALL_CALL_SESSION_H_
