/*
 * Implements one call's session on the peer's signaling thread; every method but the constructor
 * checks that it runs on the session's sequence. The constructor wraps the peer's delegates into
 * the shared channel set, the input tracker and the call protocol. The four teardown steps each
 * act only on what they find: RemoveOwnTrack clears its sender, while StopCapture, StopChannels
 * and CloseConnection keep their targets. The destructor runs them again in the header's order,
 * then releases held input, marks the flag dead and drops every reference.
 */
#include "peer/call_session.h"

#include <utility>

#include "peer/peer_connection_setup.h"
#include "rtc_base/logging.h"

// protocol_ is handed input_, which is declared before it in the header and so is already built
// here.
CallSession::CallSession(rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory,
                         rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection,
                         const Peer& peer,
                         bool controlling,
                         quorvale::DisplayDevice::DisplayList own_displays)
    : channels_(std::make_shared<ChannelSet>(peer.channels)),
      input_(std::make_shared<quorvale::InputTracker>(peer.call->Input())),
      protocol_(std::make_shared<CallProtocol>(*peer.call,
                                               *peer.lockout,
                                               input_,
                                               std::move(own_displays))),
      negotiation_(peer.negotiation),
      factory_(std::move(factory)),
      connection_(std::move(connection)) {
  channels_->set_controlling(controlling);
}

CallSession::~CallSession() {
  RTC_DCHECK_RUN_ON(&sequence_);
  StopCapture();
  RemoveOwnTrack();
  StopChannels();
  // No worker injects any more: what the call still holds down on this host goes up, and
  // nothing of the call is injected after it.
  input_->Release();
  CloseConnection();
  // Marked dead only after the connection is closed: from here on any task posted for this call,
  // holding this flag, does nothing, even if the flag itself outlives the session through such
  // tasks.
  alive_->SetNotAlive();
  // The sources, sender and tracks go first, then the connection, and the factory it was made on
  // last.
  capture_source_ = nullptr;
  desktop_source_ = nullptr;
  video_sender_ = nullptr;
  video_track_ = nullptr;
  remote_video_track_ = nullptr;
  connection_ = nullptr;
  factory_ = nullptr;
}

Negotiation& CallSession::negotiation() {
  RTC_DCHECK_RUN_ON(&sequence_);
  return negotiation_;
}

webrtc::PeerConnectionInterface* CallSession::connection() const {
  RTC_DCHECK_RUN_ON(&sequence_);
  return connection_.get();
}

void CallSession::OpenOwnChannels() {
  RTC_DCHECK_RUN_ON(&sequence_);
  channels_->CreateOwn(connection_.get());
}

void CallSession::BindDesktopSource(
    rtc::scoped_refptr<quorvale::DesktopCaptureTrackSource> source) {
  RTC_DCHECK_RUN_ON(&sequence_);
  desktop_source_ = std::move(source);
}

quorvale::DesktopCaptureTrackSource* CallSession::desktop_source() const {
  RTC_DCHECK_RUN_ON(&sequence_);
  return desktop_source_.get();
}

bool CallSession::AddOwnTrack(rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source,
                              quorvale::CaptureSourceObserver* observer) {
  RTC_DCHECK_RUN_ON(&sequence_);
  capture_source_ = std::move(source);
  // On failure capture_source_ stays set, but no sender or track is kept and the desktop source is
  // not started.
  auto sender = AddOwnVideoTrack(factory_.get(), connection_.get(), capture_source_);
  if (!sender.ok()) {
    RTC_LOG(LS_ERROR) << "AddTracks"
                      << ", Failed to add video track to PeerConnection: "
                      << sender.error().message();
    return false;
  }
  video_sender_ = sender.MoveValue();
  video_track_ = rtc::scoped_refptr<webrtc::VideoTrackInterface>(
      static_cast<webrtc::VideoTrackInterface*>(video_sender_->track().get()));
  // Capture starts only once the sender exists, and only for a source bound through
  // BindDesktopSource beforehand; any other source gets no Start here.
  if (desktop_source_)
    desktop_source_->Start(observer);
  return true;
}

void CallSession::set_remote_video_track(rtc::scoped_refptr<webrtc::VideoTrackInterface> track) {
  RTC_DCHECK_RUN_ON(&sequence_);
  remote_video_track_ = std::move(track);
}

bool CallSession::ever_connected() const {
  RTC_DCHECK_RUN_ON(&sequence_);
  return ever_connected_;
}

void CallSession::set_ever_connected() {
  RTC_DCHECK_RUN_ON(&sequence_);
  ever_connected_ = true;
}

bool CallSession::clear_pending() const {
  RTC_DCHECK_RUN_ON(&sequence_);
  return clear_pending_;
}

void CallSession::set_clear_pending() {
  RTC_DCHECK_RUN_ON(&sequence_);
  clear_pending_ = true;
}

void CallSession::StopCapture() {
  RTC_DCHECK_RUN_ON(&sequence_);
  if (desktop_source_)
    desktop_source_->Stop();
}

void CallSession::RemoveOwnTrack() {
  RTC_DCHECK_RUN_ON(&sequence_);
  // Nothing is removed when there is no sender or no connection, but the sender is cleared either
  // way, so a second call does nothing.
  if (video_sender_ && connection_)
    connection_->RemoveTrackOrError(video_sender_);
  video_sender_ = nullptr;
}

void CallSession::StopChannels() {
  RTC_DCHECK_RUN_ON(&sequence_);
  channels_->StopAll();
}

void CallSession::CloseConnection() {
  RTC_DCHECK_RUN_ON(&sequence_);
  // The connection is closed but its reference stays until the destructor drops it.
  if (connection_)
    connection_->Close();
}
