#include "peer/call/call_session.h"

#include <algorithm>
#include <utility>

#include "api/units/time_delta.h"
#include "peer/call/connect_state.h"
#include "peer/call/peer_connection_setup.h"
#include "peer/call/peer_object_callback.h"
#include "peer/media/video_codec_factory.h"
#include "rtc_base/logging.h"

const char* ToString(CallLoss loss) {
  switch (loss) {
    case CallLoss::kConnectionFailed:
      return "connection failed";
    case CallLoss::kConnectionClosed:
      return "connection closed";
    case CallLoss::kChannelClosed:
      return "channel closed by the remote";
    case CallLoss::kRemoteOffline:
      return "remote offline";
    case CallLoss::kNeverConnected:
      return "never connected";
    case CallLoss::kNeverAsked:
      return "never asked";
  }
  return "";
}

std::unique_ptr<CallSession> CallSession::Create(
    const PeerThreads& threads,
    const webrtc::PeerConnectionInterface::RTCConfiguration& config,
    const Peer& peer,
    bool controlling,
    quorvale::DisplayDevice::DisplayList own_displays,
    const Limits& limits) {
  std::unique_ptr<CallSession> session(
      new CallSession(peer, controlling, std::move(own_displays), limits));
  RTC_DCHECK_RUN_ON(&session->sequence_);
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory =
      CreateQuorvaleFactory(threads, session->frame_changes_, session->prepared_encoder_);
  if (!factory)
    return nullptr;
  session->factory_ = factory;

  webrtc::PeerConnectionDependencies dependencies(session.get());
  auto created = factory->CreatePeerConnectionOrError(config, std::move(dependencies));
  if (!created.ok() || !created.value()) {
    RTC_LOG(LS_ERROR) << "CreateConnection"
                      << ", " << created.error().message();
    return nullptr;
  }
  session->connection_ = created.MoveValue();
  ApplyStartBitrate(session->connection_.get());
  session->stats_.Start(session->connection_);
  if (controlling)
    session->channels_->CreateOwn(session->connection_.get());
  session->AddOwnTrack(peer.session->CreateCaptureSource(session->frame_changes_));
  CallSession* self = session.get();
  session->Post(
      [self] {
        RTC_DCHECK_RUN_ON(&self->sequence_);
        if (!self->ever_connected_)
          self->Lose(CallLoss::kNeverConnected);
      },
      limits.connect_ms);
  if (limits.status_check_ms > 0)
    session->Post([self] { self->CheckRemoteStatus(); }, limits.status_check_ms);
  return session;
}

CallSession::CallSession(const Peer& peer,
                         bool controlling,
                         quorvale::DisplayDevice::DisplayList own_displays,
                         const Limits& limits)
    : peer_(peer),
      controlling_(controlling),
      limits_(limits),
      channels_(std::make_shared<ChannelSet>(peer.channels)),
      stats_(peer.thread,
             alive_,
             [call = peer.call](const std::string& json) {
               if (call->exiting())
                 return;
               if (quorvale::PeerObjectCallback* owner = call->Owner())
                 owner->OnStatsInfo(json);
             }),
      input_(std::make_shared<quorvale::InputTracker>(peer.call->Input())),
      protocol_(std::make_shared<CallProtocol>(*peer.call,
                                               *peer.lockout,
                                               input_,
                                               std::move(own_displays),
                                               channels_)),
      negotiation_(peer.negotiation) {
  channels_->set_controlling(controlling);
}

CallSession::~CallSession() {
  RTC_DCHECK_RUN_ON(&sequence_);
  ending_ = true;
  stats_.Stop();
  // First: once it returns no capture callback reaches the session.
  if (capture_.desktop)
    capture_.desktop->Stop();
  peer_.session->UnregisterRemoteVideo();
  if (video_sender_ && connection_)
    connection_->RemoveTrackOrError(video_sender_);
  channels_->StopAll();
  // No worker injects any more: what the call still holds down on this host goes up, and
  // nothing of the call is injected after it.
  input_->Release();
  if (connection_)
    connection_->Close();
  alive_->SetNotAlive();
  capture_ = {};
  video_sender_ = nullptr;
  video_track_ = nullptr;
  remote_video_track_ = nullptr;
  connection_ = nullptr;
  factory_ = nullptr;
  // An encoder the call did not take.
  prepared_encoder_->Drop();
}

void PostWhileAlive(rtc::Thread* thread,
                    rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> alive,
                    absl::AnyInvocable<void() &&> task,
                    int delay_ms) {
  if (delay_ms > 0) {
    thread->PostDelayedTask(webrtc::SafeTask(std::move(alive), std::move(task)),
                            webrtc::TimeDelta::Millis(delay_ms));
  } else {
    thread->PostTask(webrtc::SafeTask(std::move(alive), std::move(task)));
  }
}

void CallSession::Post(absl::AnyInvocable<void() &&> task, int delay_ms) {
  PostWhileAlive(peer_.thread, alive_, std::move(task), delay_ms);
}

Negotiation& CallSession::negotiation() {
  RTC_DCHECK_RUN_ON(&sequence_);
  return negotiation_;
}

webrtc::PeerConnectionInterface* CallSession::connection() const {
  RTC_DCHECK_RUN_ON(&sequence_);
  return connection_.get();
}

quorvale::DesktopCaptureTrackSource* CallSession::desktop_source() const {
  RTC_DCHECK_RUN_ON(&sequence_);
  return capture_.desktop.get();
}

void CallSession::PrepareEncoder(const quorvale::DisplayDevice::DisplayList& displays) {
  RTC_DCHECK_RUN_ON(&sequence_);
  if (encoder_prepared_ || controlling_ || displays.empty() || !displays.front())
    return;
  encoder_prepared_ = true;
  // The screen a host shows first is its first display: its encoder is made once the
  // caller has asked, while the host's user decides, and fed only once the host has
  // accepted. A caller that never asks costs no encoder.
  const quorvale::DisplayDevice::Display& first = *displays.front();
  const int scale = std::max(first.multiple, 100);
  const rtc::scoped_refptr<quorvale::FrameChanges> changes = frame_changes_;
  prepared_encoder_->Prepare(webrtc::QuorvaleVideoFormats().front(),
                             static_cast<int>(first.width * scale / 100),
                             static_cast<int>(first.height * scale / 100),
                             [changes](const webrtc::SdpVideoFormat& format) {
                               return webrtc::CreateQuorvaleEncoder(format, changes);
                             });
}

bool CallSession::AddOwnTrack(CaptureSource source) {
  RTC_DCHECK_RUN_ON(&sequence_);
  if (!connection_->GetSenders().empty())
    return true;
  capture_ = std::move(source);
  auto sender = AddOwnVideoTrack(factory_.get(), connection_.get(), capture_.track_source);
  if (!sender.ok()) {
    RTC_LOG(LS_ERROR) << "AddTracks"
                      << ", Failed to add video track to PeerConnection: "
                      << sender.error().message();
    return false;
  }
  video_sender_ = sender.MoveValue();
  video_track_ = rtc::scoped_refptr<webrtc::VideoTrackInterface>(
      static_cast<webrtc::VideoTrackInterface*>(video_sender_->track().get()));
  if (capture_.desktop)
    capture_.desktop->Start(this);
  return true;
}

void CallSession::SetAccepted(bool accepted) {
  RTC_DCHECK_RUN_ON(&sequence_);
  if (capture_.desktop && !controlling_)
    capture_.desktop->SetDelivering(accepted);
}

bool CallSession::clear_pending() const {
  RTC_DCHECK_RUN_ON(&sequence_);
  return clear_pending_;
}

void CallSession::set_clear_pending() {
  RTC_DCHECK_RUN_ON(&sequence_);
  clear_pending_ = true;
}

void CallSession::Lose(CallLoss loss) {
  RTC_DCHECK_RUN_ON(&sequence_);
  if (lost_ || ending_ || clear_pending_)
    return;
  lost_ = true;
  peer_.session->OnCallLost(loss);
  // Reports the call's state (waiting for the script) and has the peer clear the call.
  protocol_->control().OnConnectionLost();
}

void CallSession::CheckRemoteStatus() {
  RTC_DCHECK_RUN_ON(&sequence_);
  // Only a request that nobody answered yet waits on the other side; an accepted call has
  // its own ends.
  if (lost_ || protocol_->control().accepted() || protocol_->control().ending())
    return;
  peer_.session->AskRemoteStatus();
  Post([this] { CheckRemoteStatus(); }, limits_.status_check_ms);
}

void CallSession::OnRemoteStatus(bool online) {
  RTC_DCHECK_RUN_ON(&sequence_);
  // An accepted call ends by its connection alone: a short break recovers by itself.
  if (protocol_->control().accepted()) {
    remote_offline_ = false;
    return;
  }
  // The server forgets everyone while it restarts, and the other side may be logging in
  // again: only a remote that the server lacks and whose connection has gone quiet too (or
  // never came up) is gone.
  remote_offline_ = !online;
  if (remote_offline_ && connection_state_ != ConnectionState::kConnected)
    Lose(CallLoss::kRemoteOffline);
}

void CallSession::OnChannelStateChange(const std::string& label,
                                       webrtc::DataChannelInterface::DataState state) {
  RTC_DCHECK_RUN_ON(&sequence_);
  if (state != webrtc::DataChannelInterface::kClosed || ending_)
    return;
  // The remote closed its connection without an EndCall: noticed at once, instead of at
  // the ICE timeout. Posted: the teardown must not run inside a WebRTC notification.
  RTC_LOG(LS_INFO) << "OnChannelStateChange"
                   << ", " << label << " closed by the remote";
  Post([this] { Lose(CallLoss::kChannelClosed); });
}

void CallSession::OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
  RTC_DCHECK_RUN_ON(&sequence_);
  RTC_LOG(LS_VERBOSE) << "OnDataChannel"
                      << " " << channel->label();
  if (ending_ || peer_.call->exiting())
    return;
  channels_->AddReceived(std::move(channel));
}

void CallSession::OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) {
  RTC_LOG(LS_VERBOSE) << "OnIceConnectionChange"
                      << ", state=" << static_cast<int>(state);
}

void CallSession::OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) {
  using State = webrtc::PeerConnectionInterface::PeerConnectionState;
  RTC_DCHECK_RUN_ON(&sequence_);
  RTC_LOG(LS_VERBOSE) << "OnConnectionChange"
                      << ", state=" << static_cast<int>(state);
  if (ending_ || peer_.call->exiting())
    return;
  connection_state_ = state;
  quorvale::PeerObjectCallback* owner = peer_.call->Owner();
  switch (state) {
    case State::kConnected:
      if (!ever_connected_ && !controlling_ && limits_.request_ms > 0) {
        Post(
            [this] {
              RTC_DCHECK_RUN_ON(&sequence_);
              if (!protocol_->control().asked())
                Lose(CallLoss::kNeverAsked);
            },
            limits_.request_ms);
      }
      ever_connected_ = true;
      if (owner)
        owner->OnConnect(peer_.call->remote_id(), CONNECT_STATE_CONN_CONNECTED);
      break;
    case State::kDisconnected:
      if (owner)
        owner->OnConnect(peer_.call->remote_id(), CONNECT_STATE_CONN_DISCONNECTED);
      if (remote_offline_ && !protocol_->control().accepted())
        Post([this] { Lose(CallLoss::kRemoteOffline); });
      break;
    case State::kFailed:
      Post([this] { Lose(CallLoss::kConnectionFailed); });
      break;
    case State::kClosed:
      Post([this] { Lose(CallLoss::kConnectionClosed); });
      break;
    default:
      break;
  }
}

void CallSession::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
  RTC_DCHECK_RUN_ON(&sequence_);
  negotiation_.OnIceCandidate(candidate);
}

void CallSession::OnAddTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver,
                             const std::vector<rtc::scoped_refptr<webrtc::MediaStreamInterface>>&) {
  RTC_DCHECK_RUN_ON(&sequence_);
  RTC_LOG(LS_VERBOSE) << "OnAddTrack"
                      << " " << receiver->id();
  if (ending_ || peer_.call->exiting())
    return;
  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track = receiver->track();
  if (!track || track->kind() != webrtc::MediaStreamTrackInterface::kVideoKind)
    return;
  remote_video_track_ = rtc::scoped_refptr<webrtc::VideoTrackInterface>(
      static_cast<webrtc::VideoTrackInterface*>(track.get()));
  if (controlling_)
    peer_.session->RegisterRemoteVideo(remote_video_track_);
}

void CallSession::OnRemoveTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) {
  RTC_LOG(LS_VERBOSE) << "OnRemoveTrack"
                      << " " << receiver->id();
}

void CallSession::SendDeviceInfo() {
  protocol_->device_info().SendDeviceInfo();
}

void CallSession::SetResolution(uint8_t display_index, uint16_t width, uint16_t height) {
  protocol_->settings().SetResolution(display_index, width, height);
}

void CallSession::ResetCursors() {
  protocol_->cursors().ResetCursorsFromCapture();
}

void CallSession::OnMouseCursor(webrtc::MouseCursor* cursor) {
  protocol_->cursors().OnMouseCursor(cursor);
}

void CallSession::OnMouseCursorPosition(const webrtc::DesktopVector& position) {
  protocol_->cursors().OnMouseCursorPosition(position);
}
