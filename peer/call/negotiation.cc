#include "peer/call/negotiation.h"

#include <optional>
#include <utility>

#include "base/log_redaction.h"
#include "peer/call/peer_connection_setup.h"
#include "rtc_base/logging.h"
#include "rtc_base/synchronization/mutex.h"

// The observer given to every set-description call; it only logs.
class Negotiation::SetObserver : public webrtc::SetSessionDescriptionObserver {
 public:
  void OnSuccess() override { RTC_LOG(LS_VERBOSE) << "OnSuccess"; }
  void OnFailure(webrtc::RTCError error) override {
    RTC_LOG(LS_VERBOSE) << "OnFailure"
                        << " " << ToString(error.type()) << ": " << error.message();
  }
};

// Hands a created offer or answer to the exchange, which detaches it before it goes
// (WebRTC may hold the observer longer). Called on the signaling thread.
class Negotiation::CreatedObserver : public webrtc::CreateSessionDescriptionObserver {
 public:
  explicit CreatedObserver(Negotiation* owner) : owner_(owner) {}
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override {
    std::unique_ptr<webrtc::SessionDescriptionInterface> description(desc);
    webrtc::MutexLock lock(&mutex_);
    // A description that arrives once the exchange is gone is freed here.
    if (owner_)
      owner_->OnDescriptionCreated(std::move(description));
  }
  void OnFailure(webrtc::RTCError error) override {
    RTC_LOG(LS_ERROR) << "OnFailure"
                      << " " << ToString(error.type()) << ": " << error.message();
  }
  void Detach() {
    webrtc::MutexLock lock(&mutex_);
    owner_ = nullptr;
  }

 private:
  webrtc::Mutex mutex_;
  Negotiation* owner_ RTC_GUARDED_BY(mutex_);
};

Negotiation::Negotiation(NegotiationDelegate* delegate)
    : delegate_(delegate),
      set_observer_(rtc::make_ref_counted<SetObserver>()),
      created_observer_(rtc::make_ref_counted<CreatedObserver>(this)) {}

Negotiation::~Negotiation() {
  created_observer_->Detach();
}

void Negotiation::CreateOffer() {
  RTC_DCHECK_RUN_ON(&sequence_);
  if (webrtc::PeerConnectionInterface* connection = delegate_->connection())
    connection->CreateOffer(created_observer_.get(), OfferAnswerOptions());
}

void Negotiation::OnDescriptionCreated(
    std::unique_ptr<webrtc::SessionDescriptionInterface> description) {
  RTC_DCHECK_RUN_ON(&sequence_);
  webrtc::PeerConnectionInterface* connection = delegate_->connection();
  // A description that arrives once the call is over is freed here.
  if (delegate_->exiting() || !connection)
    return;
  std::string sdp;
  description->ToString(&sdp);
  const std::string type = description->type();
  connection->SetLocalDescription(set_observer_.get(), description.release());
  delegate_->Relay(RelayPayload::Description(type, sdp));
}

void Negotiation::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
  RTC_DCHECK_RUN_ON(&sequence_);
  RTC_LOG(LS_VERBOSE) << "OnIceCandidate"
                      << " " << candidate->sdp_mline_index();
  if (delegate_->exiting())
    return;
  std::string line;
  if (!candidate->ToString(&line)) {
    RTC_LOG(LS_ERROR) << "OnIceCandidate"
                      << ", Failed to serialize candidate";
    return;
  }
  RTC_LOG(LS_VERBOSE) << "OnIceCandidate"
                      << ", sdp=" << quorvale::RedactIceCredentials(line);
  delegate_->Relay(
      RelayPayload::Candidate(candidate->sdp_mid(), candidate->sdp_mline_index(), line));
}

std::optional<RelayPayload> AdmitRelayed(RelayGate& peer, const RelayEnvelope& message) {
  RTC_LOG(LS_VERBOSE) << "OnSioMessageProc"
                      << ", name=message";
  if (!peer.bound()) {
    RTC_LOG(LS_WARNING) << "OnSioMessageProc"
                        << ", peer is not bound, ignored";
    return std::nullopt;
  }
  std::string why;
  const std::optional<RelayPayload> payload = RelayPayload::Parse(message.data, &why);
  if (!payload) {
    RTC_LOG(LS_ERROR) << "OnSioMessageProc"
                      << ", " << why << ", dropped";
    return std::nullopt;
  }
  const std::string& type = payload->type;
  const std::string& src = message.src;
  const bool controlling = peer.controlling();

  // An offer right after the own side hung up starts the next call: the clear that waits
  // for the hang-up to go out runs now instead of swallowing it later.
  if (!controlling && type == "offer" && peer.has_connection() && peer.ClearIfEnded()) {
    RTC_LOG(LS_INFO) << "OnSioMessageProc"
                     << ", offer from " << src << " after a hang-up, the last call is cleared";
  }
  const bool call_stands = peer.has_connection();
  if (call_stands && src != peer.remote_id()) {
    // Another installation while a call stands, connected or not: a call that never
    // connects ends by its own bound, and only then may another caller come in.
    RTC_LOG(LS_WARNING) << "OnSioMessageProc"
                        << ", " << type << " from " << src << " outside the call, dropped";
    return std::nullopt;
  }
  if (!call_stands) {
    // Only an offer starts a call, and only on the controlled side: a late
    // candidate of the last call must not build a connection.
    if (controlling || type != "offer") {
      RTC_LOG(LS_WARNING) << "OnSioMessageProc"
                          << ", " << type << " without a call, dropped";
      return std::nullopt;
    }
    if (!peer.OpenConnection(src)) {
      RTC_LOG(LS_ERROR) << "OnSioMessageProc"
                        << ", Failed to initialize our PeerConnection instance";
      return std::nullopt;
    }
  }

  return payload;
}

void Negotiation::OnRelayed(const RelayPayload& payload) {
  RTC_DCHECK_RUN_ON(&sequence_);
  if (payload.is_description()) {
    ApplyDescription(payload);
  } else if (payload.type == "candidate") {
    ApplyCandidate(payload);
  } else if (payload.type == "offer-loopback") {
    // A debugging path that must not be open to the network.
    RTC_LOG(LS_WARNING) << "OnSioMessageProc"
                        << ", offer-loopback is not accepted, dropped";
  }
}

void Negotiation::ApplyDescription(const RelayPayload& payload) {
  RTC_DCHECK_RUN_ON(&sequence_);
  webrtc::PeerConnectionInterface* connection = delegate_->connection();
  const bool controlling = delegate_->controlling();
  const std::string& type = payload.type;
  const std::string& sdp = payload.sdp;
  if (type == "offer") {
    if (controlling || remote_offer_applied_) {
      RTC_LOG(LS_WARNING) << "OnSioMessageProc"
                          << ", unexpected offer, dropped";
      return;
    }
    RTC_LOG(LS_VERBOSE) << "OnSioMessageProc"
                        << ", offer sdp=" << quorvale::RedactIceCredentials(sdp);
  } else {
    if (!controlling ||
        connection->signaling_state() != webrtc::PeerConnectionInterface::kHaveLocalOffer) {
      RTC_LOG(LS_WARNING) << "OnSioMessageProc"
                          << ", unexpected answer, dropped";
      return;
    }
    RTC_LOG(LS_VERBOSE) << "OnSioMessageProc"
                        << ", answer sdp=" << quorvale::RedactIceCredentials(sdp);
  }
  webrtc::SdpParseError error;
  std::unique_ptr<webrtc::SessionDescriptionInterface> description =
      webrtc::CreateSessionDescription(
          type == "offer" ? webrtc::SdpType::kOffer : webrtc::SdpType::kAnswer, sdp, &error);
  if (!description) {
    RTC_LOG(LS_VERBOSE) << "OnFailure"
                        << ", " << quorvale::RedactIceCredentials(error.description);
    return;
  }
  connection->SetRemoteDescription(set_observer_.get(), description.release());
  if (type == "offer") {
    remote_offer_applied_ = true;
    connection->CreateAnswer(created_observer_.get(), OfferAnswerOptions());
  }
}

void Negotiation::ApplyCandidate(const RelayPayload& payload) {
  RTC_DCHECK_RUN_ON(&sequence_);
  const std::string& line = payload.candidate;
  RTC_LOG(LS_VERBOSE) << "OnSioMessageProc"
                      << ", candidate sdp=" << quorvale::RedactIceCredentials(line);
  webrtc::SdpParseError error;
  std::unique_ptr<webrtc::IceCandidateInterface> candidate(
      webrtc::CreateIceCandidate(payload.sdp_mid, payload.sdp_mline_index, line, &error));
  if (!candidate) {
    RTC_LOG(LS_WARNING) << "OnSioMessageProc"
                        << ", Can't parse received candidate message. SdpParseError was: "
                        << quorvale::RedactIceCredentials(error.description);
    return;
  }
  if (!delegate_->connection()->AddIceCandidate(candidate.get())) {
    RTC_LOG(LS_WARNING) << "OnSioMessageProc"
                        << ", Failed to apply the received candidate";
  }
}
