/*
 * Builds one call's peer connection and runs it to its end on the peer's signaling thread. Create
 * makes the factory, the connection with the session as its observer, the own video track, and the
 * timers for connecting and for remote-status checks. WebRTC then reports channels, tracks,
 * candidates and connection states to the observer methods, which pass messages to the protocol
 * and candidates to the negotiation. Every end goes through End, guarded by ended_, which posts
 * OnSessionEnded to the peer; the peer destroys the session, and the destructor does the teardown.
 * Tasks go out through Post, so they carry alive_ and do nothing once the session is gone.
 */
#include "peer/call/call_session.h"

#include <algorithm>
#include <utility>

#include "api/units/time_delta.h"
#include "base/framing.h"
#include "peer/call/call_handle.h"
#include "peer/call/connect_state.h"
#include "peer/call/peer_connection_setup.h"
#include "peer/call/peer_object_callback.h"
#include "peer/media/video_codec_factory.h"
#include "rtc_base/logging.h"

std::unique_ptr<CallSession> CallSession::Create(
    const PeerThreads& threads,
    const webrtc::PeerConnectionInterface::RTCConfiguration& config,
    const Peer& peer,
    bool controlling,
    quorvale::DisplayDevice::DisplayList own_displays,
    const Limits& limits) {
  // The session exists before its factory and connection because the factory takes its frame
  // record and prepared encoder, and the connection takes the session itself as observer.
  std::unique_ptr<CallSession> session(
      new CallSession(peer, controlling, std::move(own_displays), limits));
  RTC_DCHECK_RUN_ON(&session->sequence_);
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory =
      CreateQuorvaleFactory(threads, session->frame_changes_, session->prepared_encoder_);
  // On a failed factory or connection the unique_ptr destroys the partly built session on the way
  // out, so the destructor also runs with connection_ or factory_ still null.
  if (!factory)
    return nullptr;
  session->factory_ = factory;

  webrtc::PeerConnectionDependencies dependencies(session.get());
  auto created = factory->CreatePeerConnectionOrError(config, std::move(dependencies));
  // Both an error and an ok result that holds no connection count as failure.
  if (!created.ok() || !created.value()) {
    RTC_LOG(LS_ERROR) << "CreateConnection"
                      << ", " << created.error().message();
    return nullptr;
  }
  session->connection_ = created.MoveValue();
  ApplyStartBitrate(session->connection_.get());
  session->stats_.Start(session->connection_);
  // Only the controlling side creates the channels; the host gets them through OnDataChannel.
  if (controlling)
    session->channels_->CreateOwn(session->connection_.get());
  // Both sides add their own capture source, fed the same frame record that the factory's encoders
  // read.
  session->AddOwnTrack(peer.session->CreateCaptureSource(session->frame_changes_));
  CallSession* self = session.get();
  // Connect deadline: after limits.connect_ms (20000 by default), a connection that never reached
  // kConnected ends the call with kNeverConnected; once the session is gone, alive_ drops the
  // task.
  session->Post(
      [self] {
        RTC_DCHECK_RUN_ON(&self->sequence_);
        if (!self->ever_connected_)
          self->End(CallEnd::kNeverConnected);
      },
      limits.connect_ms);
  // Polling starts only with a positive interval; CheckRemoteStatus then re-posts itself.
  if (limits.status_check_ms > 0)
    session->Post([self] { self->CheckRemoteStatus(); }, limits.status_check_ms);
  return session;
}

// Fields initialize in declaration order: tap_ before channels_, channels_ before protocol_, and
// protocol_ before own_displays_. So the protocol is built from own_displays before the list is
// moved into own_displays_, and reordering these fields would change what each of them receives.
CallSession::CallSession(const Peer& peer,
                         bool controlling,
                         quorvale::DisplayDevice::DisplayList own_displays,
                         const Limits& limits)
    : peer_(peer),
      controlling_(controlling),
      limits_(limits),
      tap_(peer.session->TapChannels(this)),
      channels_(std::make_shared<ChannelSet>(tap_ ? tap_.get() : this)),
      stats_(peer.thread,
             alive_,
             [call = peer.call_peer](const std::string& json) {
               // A report is dropped while the call peer is exiting or has no owner; the lambda
               // holds the call peer, not the session.
               if (call->exiting())
                 return;
               if (quorvale::PeerObjectCallback* owner = call->owner())
                 owner->OnStatsInfo(json);
             }),
      input_(std::make_shared<quorvale::InputTracker>(peer.call_peer->Input())),
      protocol_(std::make_shared<CallProtocol>(
          *peer.call_peer,
          peer.link
              ? peer.link
              : std::make_shared<CallHandle>(*peer.call_peer, channels_, peer.thread, alive_, this),
          *peer.lockout,
          input_,
          own_displays,
          channels_)),
      own_displays_(std::move(own_displays)),
      negotiation_(this) {
  channels_->set_controlling(controlling);
}

CallSession::~CallSession() {
  RTC_DCHECK_RUN_ON(&sequence_);
  // ended_ is set first so that channel closes reported during teardown post no end, and exiting()
  // turns true for any observer call that still arrives.
  ended_ = true;
  stats_.Stop();
  // First: once it returns no capture callback reaches the session.
  if (capture_.desktop)
    capture_.desktop->Stop();
  // The remote video entry goes before the connection closes, and the own sender is removed while
  // the connection is still open.
  peer_.session->UnregisterRemoteVideo();
  if (video_sender_ && connection_)
    connection_->RemoveTrackOrError(video_sender_);
  channels_->StopAll();
  // No worker injects any more: what the call still holds down on this host goes up, and
  // nothing of the call is injected after it.
  input_->Release();
  if (connection_)
    connection_->Close();
  // From here every task posted through Post is dropped unrun, including a pending End report and
  // the timers.
  alive_->SetNotAlive();
  // References are released with the connection before the factory, so the factory outlives the
  // connection it made.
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
  // A positive delay posts a delayed task, and zero or less posts at once; SafeTask checks the
  // flag when the task runs, not when it is posted.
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

webrtc::PeerConnectionInterface* CallSession::connection() {
  RTC_DCHECK_RUN_ON(&sequence_);
  return connection_.get();
}

quorvale::DesktopCaptureTrackSource* CallSession::desktop_source() const {
  RTC_DCHECK_RUN_ON(&sequence_);
  return capture_.desktop.get();
}

void CallSession::PrepareEncoder() {
  RTC_DCHECK_RUN_ON(&sequence_);
  const quorvale::DisplayDevice::DisplayList& displays = own_displays_;
  // Nothing is prepared twice, on the controlling side, or without a first display.
  if (encoder_prepared_ || controlling_ || displays.empty() || !displays.front())
    return;
  encoder_prepared_ = true;
  // The screen a host shows first is its first display: its encoder is made once the
  // caller has asked, while the host's user decides, and fed only once the host has
  // accepted. A caller that never asks costs no encoder.
  const quorvale::DisplayDevice::Display& first = *displays.front();
  // The scale is the display's percentage, floored at 100: a 1920x1080 display with multiple 150
  // prepares 2880x1620, and a multiple of 0 or 80 keeps 1920x1080.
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
  // A connection that already has a sender is left as it is and counts as success; the source
  // passed in is then not kept.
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
  // The sender's track is the one just added from a video source, so the cast to
  // VideoTrackInterface holds.
  video_track_ = rtc::scoped_refptr<webrtc::VideoTrackInterface>(
      static_cast<webrtc::VideoTrackInterface*>(video_sender_->track().get()));
  // Capture starts only once the sender exists, with the session observing its cursor, resolution
  // and device-info events.
  if (capture_.desktop)
    capture_.desktop->Start(this);
  return true;
}

void CallSession::SetAccepted(bool accepted) {
  RTC_DCHECK_RUN_ON(&sequence_);
  // Only the host's own screen is gated; on the controlling side capture keeps delivering.
  if (capture_.desktop && !controlling_)
    capture_.desktop->SetDelivering(accepted);
}

void CallSession::SetShowRemoteCursor(bool show) {
  RTC_DCHECK_RUN_ON(&sequence_);
  if (capture_.desktop)
    capture_.desktop->SetShowRemoteCursor(show);
}

void CallSession::SetActiveScreen(int32_t index) {
  RTC_DCHECK_RUN_ON(&sequence_);
  if (capture_.desktop)
    capture_.desktop->SetActiveScreen(index);
}

void CallSession::ApplyBitrate(const webrtc::BitrateSettings& settings) {
  RTC_DCHECK_RUN_ON(&sequence_);
  ApplyBitrateSettings(connection_.get(), settings);
}

bool CallSession::ended() const {
  RTC_DCHECK_RUN_ON(&sequence_);
  return ended_;
}

void CallSession::End(CallEnd reason, int delay_ms) {
  RTC_DCHECK_RUN_ON(&sequence_);
  // A second End, whatever its reason, returns here, so the first reason is the one reported.
  if (ended_)
    return;
  ended_ = true;
  RTC_LOG(LS_INFO) << "End"
                   << ", remote=" << peer_.call_peer->remote_id() << ", " << ToString(reason)
                   << ", delay=" << delay_ms;
  // Reports the call's state (waiting for the script) and closes the video window.
  if (IsLoss(reason))
    protocol_->control().OnConnectionLost();
  // OnSessionEnded is posted after delay_ms instead of called, so the peer destroys the session
  // outside End's caller; it carries alive_ and is dropped if the session goes first.
  Post([this, reason] { peer_.session->OnSessionEnded(reason); }, delay_ms);
}

void CallSession::PostEnd(CallEnd reason) {
  Post([this, reason] { End(reason); });
}

void CallSession::Relay(const RelayPayload& payload) {
  peer_.session->Relay(payload);
}

bool CallSession::exiting() const {
  RTC_DCHECK_RUN_ON(&sequence_);
  // Also true while the call peer is exiting, which stops new channels, tracks and connection
  // states from being handled.
  return ended_ || peer_.call_peer->exiting();
}

void CallSession::CheckRemoteStatus() {
  RTC_DCHECK_RUN_ON(&sequence_);
  // Only a request that nobody answered yet waits on the other side; an accepted call has
  // its own ends.
  if (ended_ || protocol_->control().accepted() || protocol_->control().ending())
    return;
  peer_.session->AskRemoteStatus();
  // Re-posts itself every status_check_ms (1000 by default) until acceptance, ending or End stops
  // it; Create posts the first check only for a positive interval.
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
  // A remote missing from the server while the state is kConnected only sets remote_offline_; the
  // end then comes from OnConnectionChange once the state turns kDisconnected.
  if (remote_offline_ && connection_state_ != ConnectionState::kConnected)
    End(CallEnd::kRemoteOffline);
}

void CallSession::OnChannelStateChange(const std::string& label,
                                       webrtc::DataChannelInterface::DataState state) {
  RTC_DCHECK_RUN_ON(&sequence_);
  if (state != webrtc::DataChannelInterface::kClosed || ended_)
    return;
  // The remote closed its connection without an EndCall: noticed at once, instead of at
  // the ICE timeout. Posted: the teardown must not run inside a WebRTC notification.
  RTC_LOG(LS_INFO) << "OnChannelStateChange"
                   << ", " << label << " closed by the remote";
  PostEnd(CallEnd::kChannelClosed);
}

void CallSession::OnCustomMessage(const std::string& message) {
  protocol_->OnCustomMessage(message);
}

void CallSession::OnMouseKeyboardMessage(const std::string& message) {
  protocol_->OnMouseKeyboardMessage(message);
}

void CallSession::OnFileTransforMessage(const std::string& message) {
  if (peer_.call_peer->exiting())
    return;
  // Only the message type is read and logged; the message goes no further.
  if (const std::optional<uint16_t> code = ReadMessageType(message)) {
    RTC_LOG(LS_VERBOSE) << "OnFileTransforMessage"
                        << ", code=" << *code;
  }
}

int CallSession::GetDeviceInfo() {
  // 0 when the link took the request, -1 otherwise.
  return protocol_->link().SendCustomData(MakeMessage(MSG_GET_DEVICE_INFO)) ? 0 : -1;
}

void CallSession::OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
  RTC_DCHECK_RUN_ON(&sequence_);
  RTC_LOG(LS_VERBOSE) << "OnDataChannel"
                      << " " << channel->label();
  // While exiting, a channel offered by the remote is not added to the set.
  if (exiting())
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
  if (exiting())
    return;
  // The state is recorded before the switch so that OnRemoteStatus can tell whether the connection
  // is up.
  connection_state_ = state;
  quorvale::PeerObjectCallback* owner = peer_.call_peer->owner();
  switch (state) {
    case State::kConnected:
      // Host only, on the first kConnected and with a positive request_ms: if the caller has not
      // asked by then, the call ends with kNeverAsked. ever_connected_ is set after this check, so
      // a reconnect does not arm it again.
      if (!ever_connected_ && !controlling_ && limits_.request_ms > 0) {
        Post(
            [this] {
              RTC_DCHECK_RUN_ON(&sequence_);
              if (!protocol_->control().asked())
                End(CallEnd::kNeverAsked);
            },
            limits_.request_ms);
      }
      // This also disarms the connect deadline that Create posted.
      ever_connected_ = true;
      if (owner)
        owner->OnConnect(peer_.call_peer->remote_id(), CONNECT_STATE_CONN_CONNECTED);
      break;
    case State::kDisconnected:
      if (owner)
        owner->OnConnect(peer_.call_peer->remote_id(), CONNECT_STATE_CONN_DISCONNECTED);
      // A disconnect alone ends nothing; it ends only a call not accepted yet whose remote the
      // last status check found missing.
      if (remote_offline_ && !protocol_->control().accepted())
        PostEnd(CallEnd::kRemoteOffline);
      break;
    case State::kFailed:
      // Failed and closed end through PostEnd, so the teardown does not run inside this
      // notification.
      PostEnd(CallEnd::kConnectionFailed);
      break;
    case State::kClosed:
      PostEnd(CallEnd::kConnectionClosed);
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
  if (exiting())
    return;
  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track = receiver->track();
  // Only video tracks are kept; a null track or any other kind is ignored.
  if (!track || track->kind() != webrtc::MediaStreamTrackInterface::kVideoKind)
    return;
  remote_video_track_ = rtc::scoped_refptr<webrtc::VideoTrackInterface>(
      static_cast<webrtc::VideoTrackInterface*>(track.get()));
  // Only the controlling side shows the remote video; the host keeps the track without registering
  // it.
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
