// One end of a remote-control connection: the installation's own peer serves
// incoming calls, one controlling peer per remote id calls out. Each owns four
// WebRTC threads for its whole life and at most one peer connection per call.
//
// The peer itself keeps what outlives a call: its threads, the ids and the password, the
// wrong-password lockout, the owner, the injector, the displays each call starts from,
// binding to the server and the decision on each relayed message. What lives one call (the
// connection and what observes it, the channels, the offer/answer exchange, the call
// protocol and its link, the capture, the received track and the held input) is its
// CallSession, made when a connection is set up and destroyed when the call is cleared;
// every end of a call the session sees reaches the peer once, as OnSessionEnded. The
// script-facing operations are one-line entries into the call that stands (protocol()).
#ifndef PEER_CALL_PEER_OBJECT_H_
#define PEER_CALL_PEER_OBJECT_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "absl/functional/any_invocable.h"
#include "api/jsep.h"
#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "api/task_queue/pending_task_safety_flag.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "peer/call/call_peer.h"
#include "peer/call/call_protocol.h"
#include "peer/call/call_session.h"
#include "peer/call/channel_set.h"
#include "peer/call/connect_state.h"
#include "peer/call/data_channel.h"
#include "peer/call/negotiation.h"
#include "peer/call/password_lockout.h"
#include "peer/call/peer_connection_setup.h"
#include "peer/call/peer_interface.h"
#include "peer/call/peer_object_callback.h"
#include "peer/call/peer_threads.h"
#include "peer/call/signaling_emitter.h"
#include "remote/desktop_capture_track_source.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/thread_annotations.h"
#include "sio/sio_message.h"

class peer_object : public PeerInterface,
                    public webrtc::VideoEncoderFactory::EncoderSelectorInterface,
                    public RelayGate,
                    public CallPeer,
                    public CallSessionDelegate {
 public:
  // `signaling` (the signaling object) is not owned and outlives the peer. `limits` bound
  // each call's set-up and its checks of the remote (tests shorten them).
  explicit peer_object(SignalingEmitter* signaling, CallSession::Limits limits = {});
  ~peer_object() override;

  // Fields that the registry writes when it starts a peer.
  void SetCallback(quorvale::PeerObjectCallback* owner) override { owner_.store(owner); }
  void set_controlling(bool controlling) override;
  void set_connection_type(uint8_t type) override { connection_type_ = type; }
  void set_own_id(const std::string& id) override;
  void set_remote_id(const std::string& id) override;
  void set_password(const std::string& password) override;

  // The calling side (PeerInterface, CallPeer and the relay decision all ask this).
  bool controlling() const override { return controlling_.load(); }
  // Set from the end of a call until the next one starts (CallPeer and the session ask
  // it too).
  bool exiting() const override { return exiting_.load(); }
  bool accepted() const;
  bool bound() const override { return bound_.load(); }
  std::string own_id() const;
  std::string remote_id() const override;
  const PeerThreads& threads() const { return *threads_; }
  // Whether a peer connection stands: a blocking hop to the signaling thread.
  bool has_connection() override;
  // Calls whose session has gone, counted from the peer's creation: how a call's end is
  // seen from outside, whatever starts next.
  int calls_ended() const { return calls_ended_.load(); }
  // The call that stands (its protocol, which its channels and scripts reach), or null.
  // Any thread; the reference keeps the protocol, not the call.
  std::shared_ptr<CallProtocol> protocol() const;

  // Announces the peer to the signaling server and opens it for calls. On the main
  // thread it also reads the screen's pixels per inch for the capture source.
  void Bind() override;
  // Ends the call and tears the connection down; the threads stay for the
  // next Bind. Until then the peer ignores status replies, connect closures
  // and relayed messages, so nothing builds a connection on a peer that is
  // about to go. A call that stands gets its hang-up out first (a bounded wait
  // that keeps serving the main queue).
  void UnBind() override;
  // Sends the call's EndCall; the call stands until a clear.
  int EndCall(uint32_t action) override;
  // Ends the call that stands at once, or the attempt before its connection.
  void Clear();
  // The same 300 ms (or `delay_ms`) later, once an EndCall has had time to go out.
  void AsyncClear() override;
  void AsyncClear(int delay_ms);

  // Signaling replies and relayed messages, on the socket.io thread.
  void OnLogined(const LoginedReply& reply) override;
  void OnStatus(const StatusReply& reply) override;
  bool AwaitsStatus(const std::string& id) const override;
  void OnSioMessage(const RelayEnvelope& message) override;

  // The wrapper of this side's channel with the label (created on the
  // controlling side, received on the controlled side), or null.
  rtc::scoped_refptr<DataChannel> GetChannel(const std::string& label) const;

  // Sending on the data channels: the message is the type code and body.
  bool SendData(const std::string& label, const std::string& message);
  bool SendCustomData(const std::string& message);

  // webrtc::VideoEncoderFactory::EncoderSelectorInterface (never consulted:
  // the encoder factory hands out no selector).
  void OnCurrentEncoder(const webrtc::SdpVideoFormat& format) override;
  absl::optional<webrtc::SdpVideoFormat> OnAvailableBitrate(const webrtc::DataRate& rate) override {
    return absl::nullopt;
  }
  absl::optional<webrtc::SdpVideoFormat> OnEncoderBroken() override { return absl::nullopt; }

  // The script's operations on the call that stands (-1 without one). Senders return 0
  // when sent.
  int Call(const std::string& password) override;
  int AcceptConnect(uint32_t authorify, const std::string& caller) override;
  int RejectConnect(uint32_t reason, const std::string& caller) override;
  int SetShowRemoteCursor(bool on) override;
  int SetBitrate(uint8_t level) override;
  int SetClipboardData(const std::string& type, const std::string& data) override;
  bool SendMouseData(uint32_t event,
                     int32_t x,
                     int32_t y,
                     uint32_t button_state,
                     uint32_t keyboard_state);
  bool SendKeyboardData(uint32_t event, uint32_t key_code, uint32_t keyboard_state);
  // The screen's pixels per inch, read on the main thread and handed to the capture
  // source. Any thread.
  void SetScreenPpi(int32_t ppi);
  int32_t GetScreenPPI() const { return screen_ppi_.load(); }
  // The controlling side's video window, held under the peer lock. Creating it brings an
  // open one to the front instead; 0 when a window is open then. When none can be made the
  // call ends as the window's close would, and -1.
  int CreateVideoWindow(int x, int y, int width, int height) override;
  void SetVideoWindow(rtc::scoped_refptr<CallVideoWindow> window);
  void DestoryVideoWindow() override;

  // CallPeer.
  std::string OwnId() const override { return own_id(); }
  std::string AccessPassword() const override;
  uint8_t ConnectionType() const override { return connection_type_.load(); }
  void SetConnectionType(uint8_t type) override { connection_type_.store(type); }
  quorvale::PeerObjectCallback* owner() const override { return owner_.load(); }
  quorvale::ControlledInput* Input() const override {
    return signaling_ ? signaling_->controlled_input() : nullptr;
  }
  rtc::scoped_refptr<CallVideoWindow> GetVideoWindow() const override;
  rtc::scoped_refptr<CallVideoWindow> TakeVideoWindow() override;
  void PostToMainQueue(std::function<void()> task) override;
  quorvale::DisplayDevice::DisplayList CurrentDisplays() override;
  quorvale::DeviceInfoTexts SystemTexts() override;

 protected:
  // CallSessionDelegate. The source of the own video track: the screen, captured on the
  // signaling thread (tests put a pattern in its place).
  CaptureSource CreateCaptureSource(rtc::scoped_refptr<quorvale::FrameChanges> changes) override;
  // Where a received video track is shown: the remote-video registry, under the remote id
  // followed by "-remote".
  void RegisterRemoteVideo(rtc::scoped_refptr<webrtc::VideoTrackInterface> track) override;
  void UnregisterRemoteVideo() override;
  void AskRemoteStatus() override;
  void Relay(const RelayPayload& payload) override;
  void OnSessionEnded(CallEnd reason) override;

  // The connection's configuration; tests narrow the ICE policy.
  virtual webrtc::PeerConnectionInterface::RTCConfiguration MakeConfiguration();

  // Hands a state to the owner, whose script call waits for the main queue.
  void ReportBlockingOnMain(int state);

 private:
  // RelayGate, on the signaling thread.
  bool OpenConnection(const std::string& remote) override;
  bool ClearIfEnded() override;

  bool InitializePeerConnection() RTC_RUN_ON(signaling_thread_);
  void ConnectToPeer() RTC_RUN_ON(signaling_thread_);
  // The call's session goes (its destructor tears the call down) on the signaling thread;
  // a blocking hop from elsewhere.
  void DeletePeerConnection();
  // Runs `task` on the signaling thread, never waiting, unless the call that stands now (or
  // the time between two calls) has ended by then.
  void PostForCall(absl::AnyInvocable<void() &&> task, int delay_ms = 0);
  rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> call_alive() const;
  // Runs `task` on the signaling thread and waits, serving the main queue
  // meanwhile when called on the main thread.
  void BlockingCallOnSignaling(const std::function<void()>& task);
  bool IsSignalingThread() const;

  SignalingEmitter* const signaling_;
  const CallSession::Limits limits_;

  std::atomic<uint8_t> connection_type_{0};
  std::atomic<bool> exiting_{false};
  std::atomic<bool> controlling_{true};
  // Between UnBind and the next Bind: nothing may build a connection.
  std::atomic<bool> bound_{false};
  std::atomic<quorvale::PeerObjectCallback*> owner_{nullptr};
  std::atomic<int32_t> screen_ppi_{0};
  std::atomic<int> calls_ended_{0};

  mutable webrtc::Mutex lock_;  // the peer lock
  std::string own_id_ RTC_GUARDED_BY(lock_);
  std::string password_ RTC_GUARDED_BY(lock_);
  std::string remote_id_ RTC_GUARDED_BY(lock_);
  rtc::scoped_refptr<CallVideoWindow> video_window_ RTC_GUARDED_BY(lock_);
  // For the threads other than the signaling thread: the current session's protocol (its
  // channels with it) and its flag; between calls, no protocol and a flag that the next
  // session's set-up sets not alive.
  std::shared_ptr<CallProtocol> protocol_ RTC_GUARDED_BY(lock_);
  rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> call_alive_ RTC_GUARDED_BY(lock_) =
      webrtc::PendingTaskSafetyFlag::CreateDetached();
  // Status checks of the call's remote asked and not yet answered.
  int status_checks_ RTC_GUARDED_BY(lock_) = 0;
  // The own displays as Bind read them, for each call's device information and prepared
  // encoder.
  quorvale::DisplayDevice::DisplayList bound_displays_ RTC_GUARDED_BY(lock_);

  // Kept from call to call, handed to each.
  PasswordLockout lockout_;

  std::unique_ptr<PeerThreads> threads_;
  rtc::Thread* const signaling_thread_;
  // The call that stands, from the setup of its connection to its clear.
  std::unique_ptr<CallSession> session_ RTC_GUARDED_BY(signaling_thread_);
  // Guards the tasks this peer posts to its signaling thread that capture it: they run no
  // more once the peer goes. Set not alive on that thread, in the destructor.
  const rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> safety_ =
      webrtc::PendingTaskSafetyFlag::CreateDetached();
};

#endif  // PEER_CALL_PEER_OBJECT_H_
