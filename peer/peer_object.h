// One end of a remote-control connection: the installation's own peer serves
// incoming calls, one controlling peer per remote id calls out. Each owns four
// WebRTC threads for its whole life and at most one peer connection per call.
#ifndef PEER_PEER_OBJECT_H_
#define PEER_PEER_OBJECT_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "api/jsep.h"
#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "peer/call_peer.h"
#include "peer/call_protocol.h"
#include "peer/connect_state.h"
#include "peer/data_channel.h"
#include "peer/peer_connection_setup.h"
#include "peer/peer_interface.h"
#include "peer/peer_object_callback.h"
#include "peer/peer_threads.h"
#include "peer/signaling_emitter.h"
#include "remote/capture_source_observer.h"
#include "remote/desktop_capture_track_source.h"
#include "sio/sio_message.h"

class peer_object;

// The observer given to every set-description call; it only logs.
class DummySetSessionDescriptionObserver : public webrtc::SetSessionDescriptionObserver {
 public:
  void OnSuccess() override;
  void OnFailure(webrtc::RTCError error) override;
};

// Hands statistics reports to its peer. Outlives the peer when WebRTC still
// holds it for a late report; the peer detaches it first.
class StatsCollector : public webrtc::RTCStatsCollectorCallback {
 public:
  explicit StatsCollector(peer_object* peer) : peer_(peer) {}
  void OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override;
  void Detach();

 private:
  std::mutex mutex_;
  peer_object* peer_;
};

// Hands a created offer or answer to its peer, which detaches it before it goes (WebRTC may
// hold the observer longer).
class DescriptionCreatedObserver : public webrtc::CreateSessionDescriptionObserver {
 public:
  explicit DescriptionCreatedObserver(peer_object* peer) : peer_(peer) {}
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override;
  void OnFailure(webrtc::RTCError error) override;
  void Detach();

 private:
  std::mutex mutex_;
  peer_object* peer_;
};

class peer_object : public PeerInterface,
                    public webrtc::PeerConnectionObserver,
                    public webrtc::VideoEncoderFactory::EncoderSelectorInterface,
                    public DataChannelDelegate,
                    public CallPeer,
                    public quorvale::CaptureSourceObserver {
 public:
  // `signaling` (the signaling object) is not owned and outlives the peer.
  explicit peer_object(SignalingEmitter* signaling);
  ~peer_object() override;

  // Fields that the registry writes when it starts a peer.
  void SetCallback(quorvale::PeerObjectCallback* owner) override { owner_.store(owner); }
  void set_controlling(bool controlling) override { controlling_ = controlling; }
  void set_connection_type(uint8_t type) override { connection_type_ = type; }
  void set_own_id(const std::string& id) override;
  void set_remote_id(const std::string& id) override;
  void set_password(const std::string& password) override;

  bool controlling() const override { return controlling_; }
  bool exiting() const { return exiting_.load(); }
  bool accepted() const { return call_.control().accepted(); }
  bool bound() const { return bound_.load(); }
  std::string own_id() const;
  std::string remote_id() const;
  const PeerThreads& threads() const { return *threads_; }
  // Whether a peer connection stands (asked on the signaling thread).
  bool has_connection();

  // Announces the peer to the signaling server and opens it for calls. On the main
  // thread it also reads the screen's pixels per inch for the capture source.
  void Bind() override;
  // Ends the call and tears the connection down; the threads stay for the
  // next Bind. Until then the peer ignores status replies, connect closures
  // and relayed messages, so nothing builds a connection on a peer that is
  // about to go.
  void UnBind() override;
  int EndCall(uint32_t action) override;
  void Clear();
  void AsyncClear() override;
  void DeletePeerConnection();

  // Signaling replies and relayed messages, on the socket.io thread.
  void OnLogined(const std::string& name,
                 const sio::message::ptr& message,
                 bool need_ack,
                 sio::message::list& ack) override;
  void OnStatus(const std::string& name,
                const sio::message::ptr& message,
                bool need_ack,
                sio::message::list& ack) override;
  void OnSioMessage(const std::string& name,
                    const sio::message::ptr& message,
                    bool need_ack,
                    sio::message::list& ack) override;

  // The wrapper of this side's channel with the label (created on the
  // controlling side, received on the controlled side), or null.
  rtc::scoped_refptr<DataChannel> GetChannel(const std::string& label) const;

  // Sending on the data channels: the message is the type code and body.
  bool SendData(const std::string& label, const std::string& message) override;
  bool SendCustomData(const std::string& message) override;
  bool SendFileTransforData(const std::string& message);
  int GetDeviceInfo() override;

  // The channel workers' hand-over to the call protocol (peer_object_call.cc).
  void OnCustomMessage(const std::string& message) override;
  void OnMouseKeyboardMessage(const std::string& message) override;
  void OnFileTransforMessage(const std::string& message) override;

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

  // The created offer or answer, on the signaling thread (DescriptionCreatedObserver).
  void OnSuccess(webrtc::SessionDescriptionInterface* desc);
  void OnFailure(webrtc::RTCError error);

  // webrtc::VideoEncoderFactory::EncoderSelectorInterface (never consulted:
  // the encoder factory hands out no selector).
  void OnCurrentEncoder(const webrtc::SdpVideoFormat& format) override;
  absl::optional<webrtc::SdpVideoFormat> OnAvailableBitrate(const webrtc::DataRate& rate) override {
    return absl::nullopt;
  }
  absl::optional<webrtc::SdpVideoFormat> OnEncoderBroken() override { return absl::nullopt; }

  void OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report);

  // The call protocol, defined in peer_object_call.cc. Senders return 0 when sent.
  void SendDeviceInfo() override;
  int GetDeviceInfoAck(const std::string& serialized_device_info);
  int RequestConnect();
  int Call(const std::string& password) override;
  int AcceptConnect(uint32_t authorify) override;
  int RejectConnect(uint32_t reason) override;
  int HangUp(uint32_t action);
  int SetShowRemoteCursor(bool on) override;
  int SetBitrate(uint8_t level) override;
  int SetActiveScreen(int32_t index);
  int SetClipboardData(const std::string& type, const std::string& data) override;
  void SetResolution(uint8_t index, uint16_t width, uint16_t height) override;
  // On the capture thread: the video window's part is posted to the main queue.
  void ResetCursors() override;
  bool SendClearCursors();
  bool SendMouseData(uint32_t event,
                     int32_t x,
                     int32_t y,
                     uint32_t button_state,
                     uint32_t keyboard_state);
  // The capture source's cursor callbacks, on the capture thread.
  void OnMouseCursor(webrtc::MouseCursor* cursor) override;
  void OnMouseCursorPosition(const webrtc::DesktopVector& position) override;
  // The screen's pixels per inch, read on the main thread and handed to the capture
  // source. Any thread.
  void SetScreenPpi(int32_t ppi);
  int32_t GetScreenPPI() const { return screen_ppi_.load(); }
  // The controlling side's video window, held under the peer lock. Creating it brings an
  // open one to the front instead; without a window on this platform nothing opens.
  void CreateVideoWindow(int x, int y, int width, int height) override;
  void SetVideoWindow(rtc::scoped_refptr<CallVideoWindow> window);
  void DestoryVideoWindow() override;
  quorvale::DisplayDevice::DisplayList remote_displays() const;
  std::string remote_device_info() const;

  // CallPeer and CaptureSourceObserver.
  bool IsExiting() const override { return exiting_.load(); }
  bool IsControllingSide() const override { return controlling_.load(); }
  std::string RemoteId() const override { return remote_id(); }
  std::string OwnId() const override { return own_id(); }
  std::string AccessPassword() const override;
  uint8_t ConnectionType() const override { return connection_type_.load(); }
  void SetConnectionType(uint8_t type) override { connection_type_.store(type); }
  quorvale::PeerObjectCallback* Owner() const override { return owner_.load(); }
  rtc::scoped_refptr<CallVideoWindow> GetVideoWindow() const override;
  rtc::scoped_refptr<CallVideoWindow> TakeVideoWindow() override;
  void PostToMainQueue(std::function<void()> task) override;
  void PostClear(int delay_ms) override;
  quorvale::DisplayDevice::DisplayList CurrentDisplays() override;
  quorvale::DeviceInfoTexts SystemTexts() override;
  void SetCaptureShowRemoteCursor(bool show) override;
  void SetCaptureActiveScreen(int32_t index) override;
  void ApplyBitrate(const webrtc::BitrateSettings& settings) override;

  // CaptureSourceObserver.
  bool IsAccepted() const override { return accepted(); }

 protected:
  // The source of the own video track: the screen, captured on the signaling
  // thread (tests put a pattern in its place).
  virtual rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> CreateCaptureSource();
  // Where a received video track is shown (the remote-video registry, under
  // the remote id followed by "-remote"); nothing but a log line yet.
  virtual void RegisterRemoteVideo(rtc::scoped_refptr<webrtc::VideoTrackInterface> track);
  virtual void UnregisterRemoteVideo();

  // The connection's configuration; tests narrow the ICE policy.
  virtual webrtc::PeerConnectionInterface::RTCConfiguration MakeConfiguration();

  quorvale::PeerObjectCallback* owner() const { return owner_.load(); }
  void Report(int state);

 private:
  bool InitializePeerConnection();
  bool CreateConnection();
  void AddTracks();
  void ConnectToPeer();
  void OnSioMessageProc(const std::string& name, const sio::message::ptr& message);
  void SendSioMessage(const std::string& text);
  void DoDeletePeerConnection();
  void StatsCollect(uint64_t generation);
  // Runs `task` on the signaling thread and waits, serving the main queue
  // meanwhile when called on the main thread.
  void RunOnSignalingThread(const std::function<void()>& task);
  bool IsSignalingThread() const;

  SignalingEmitter* const signaling_;

  std::atomic<uint8_t> connection_type_{0};
  std::atomic<bool> exiting_{false};
  std::atomic<bool> controlling_{true};
  // Between UnBind and the next Bind: nothing may build a connection.
  std::atomic<bool> bound_{false};
  std::atomic<quorvale::PeerObjectCallback*> owner_{nullptr};
  std::atomic<int32_t> screen_ppi_{0};

  mutable std::mutex lock_;  // the peer lock: ids, password, channel maps
  std::string own_id_;
  std::string password_;
  std::string remote_id_;
  DataChannelMap created_channels_;
  DataChannelMap received_channels_;
  rtc::scoped_refptr<CallVideoWindow> video_window_;

  // Touched on the signaling thread only.
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> m_peer_connection;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> m_peer_connection_factory;
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> capture_source_;
  // The same source when it is the screen capture, to start, stop and steer.
  rtc::scoped_refptr<quorvale::DesktopCaptureTrackSource> desktop_source_;
  rtc::scoped_refptr<webrtc::RtpSenderInterface> video_sender_;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> video_track_;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> remote_video_track_;
  rtc::scoped_refptr<DummySetSessionDescriptionObserver> description_observer_;
  // One offer applied per connection on the controlled side.
  bool remote_offer_applied_ = false;
  // Whether the current connection ever reached connected.
  bool ever_connected_ = false;
  // Counts connections: a statistics tick only goes on for the connection it
  // was started for, so a quick restart does not double the chain.
  std::atomic<uint64_t> connection_generation_{0};

  // Handshake, device information, settings, input and cursor relay; it keeps the
  // accepted flag.
  CallProtocol call_{*this};

  rtc::scoped_refptr<StatsCollector> stats_collector_;
  rtc::scoped_refptr<DescriptionCreatedObserver> description_created_;
  std::unique_ptr<PeerThreads> threads_;
};

#endif  // PEER_PEER_OBJECT_H_
