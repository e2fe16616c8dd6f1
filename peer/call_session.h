// What lives exactly one call of a peer: the peer connection and its factory, the call's
// three data channels, its offer/answer exchange, its call protocol (handshake, acceptance,
// cursor relay, device information, settings), the binding of the own capture source
// (source, sender, track), the received track and the tracker of the input injected on
// this host. The peer makes one when it sets up a peer connection for a call and destroys
// it on its signaling thread when that call is cleared; the destructor tears down whatever
// the peer's teardown has not yet, in the same order, and lets go of every key and button
// the call still holds down.
//
// A task posted for the call holds the session's flag: once the session is gone it does
// nothing, so nothing of one call reaches the next.
#ifndef PEER_CALL_SESSION_H_
#define PEER_CALL_SESSION_H_

#include <memory>

#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "api/sequence_checker.h"
#include "api/task_queue/pending_task_safety_flag.h"
#include "peer/call_peer.h"
#include "peer/call_protocol.h"
#include "peer/channel_set.h"
#include "peer/data_channel.h"
#include "peer/negotiation.h"
#include "peer/password_lockout.h"
#include "remote/capture_source_observer.h"
#include "remote/desktop_capture_track_source.h"
#include "remote/display_device.h"
#include "remote/input_tracker.h"
#include "rtc_base/system/no_unique_address.h"
#include "rtc_base/thread_annotations.h"

class CallSession {
 public:
  // What the peer is to its call; all of it outlives the session.
  struct Peer {
    // Gets the channels' messages.
    DataChannelDelegate* channels;
    // Gives the exchange its connection and relays for it.
    NegotiationDelegate* negotiation;
    // What the call protocol needs of its peer, and the injector through Input().
    CallPeer* call;
    // The wrong passwords the peer keeps from call to call.
    PasswordLockout* lockout;
  };

  // On the peer's signaling thread, with the connection just made on `factory`.
  // `own_displays`: what the peer read of its displays when it was bound, if no call has
  // used that yet.
  CallSession(rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory,
              rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection,
              const Peer& peer,
              bool controlling,
              quorvale::DisplayDevice::DisplayList own_displays = {});
  CallSession(const CallSession&) = delete;
  CallSession& operator=(const CallSession&) = delete;
  ~CallSession();

  webrtc::PeerConnectionInterface* connection() const;
  // Shared with the senders of other threads: once the call is torn down they find no
  // channel in it.
  const std::shared_ptr<ChannelSet>& channels() const { return channels_; }
  // Alive while the session stands; tasks posted for this call run only then.
  const rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag>& alive() const { return alive_; }
  // Shared with the threads that call into the protocol (the channel workers, the capture
  // and the script's operations), each for the length of its call: the session holds it
  // from the call's set-up to its end.
  const std::shared_ptr<CallProtocol>& protocol() const { return protocol_; }
  Negotiation& negotiation();

  // The controlling side opens the three channels.
  void OpenOwnChannels();
  // The own track on `source`, once per connection; a screen capture source handed to
  // BindDesktopSource before starts reporting to `observer`. False when it failed.
  bool AddOwnTrack(rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source,
                   quorvale::CaptureSourceObserver* observer);
  // The screen capture that AddOwnTrack is about to get, to start, stop and steer.
  void BindDesktopSource(rtc::scoped_refptr<quorvale::DesktopCaptureTrackSource> source);
  quorvale::DesktopCaptureTrackSource* desktop_source() const;
  void set_remote_video_track(rtc::scoped_refptr<webrtc::VideoTrackInterface> track);

  // Whether the connection ever reached connected.
  bool ever_connected() const;
  void set_ever_connected();
  // A hang-up's delayed clear waits for this call.
  bool clear_pending() const;
  void set_clear_pending();

  // The teardown's steps, each done once.
  // First: once it returns no capture callback reaches the peer.
  void StopCapture();
  void RemoveOwnTrack();
  void StopChannels();
  void CloseConnection();

 private:
  RTC_NO_UNIQUE_ADDRESS webrtc::SequenceChecker sequence_;
  const std::shared_ptr<ChannelSet> channels_;
  const rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> alive_ =
      webrtc::PendingTaskSafetyFlag::Create();
  // Thread-safe: the "mouse-keyboard" worker injects through it.
  const std::shared_ptr<quorvale::InputTracker> input_;
  const std::shared_ptr<CallProtocol> protocol_;
  Negotiation negotiation_ RTC_GUARDED_BY(sequence_);
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_ RTC_GUARDED_BY(sequence_);
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection_ RTC_GUARDED_BY(sequence_);
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> capture_source_ RTC_GUARDED_BY(sequence_);
  rtc::scoped_refptr<quorvale::DesktopCaptureTrackSource> desktop_source_ RTC_GUARDED_BY(sequence_);
  rtc::scoped_refptr<webrtc::RtpSenderInterface> video_sender_ RTC_GUARDED_BY(sequence_);
  rtc::scoped_refptr<webrtc::VideoTrackInterface> video_track_ RTC_GUARDED_BY(sequence_);
  rtc::scoped_refptr<webrtc::VideoTrackInterface> remote_video_track_ RTC_GUARDED_BY(sequence_);
  bool ever_connected_ RTC_GUARDED_BY(sequence_) = false;
  bool clear_pending_ RTC_GUARDED_BY(sequence_) = false;
};

#endif  // PEER_CALL_SESSION_H_
