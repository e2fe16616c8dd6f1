// The offer/answer and ICE exchange of one call, relayed through the signaling server, and
// the peer's decision on each relayed message before a call sees it. Everything here runs
// on the peer's signaling thread.
#ifndef PEER_CALL_NEGOTIATION_H_
#define PEER_CALL_NEGOTIATION_H_

#include <memory>
#include <optional>
#include <string>

#include "api/jsep.h"
#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "api/sequence_checker.h"
#include "peer/call/signaling_messages.h"
#include "rtc_base/system/no_unique_address.h"

// What the peer's decision on a relayed message needs of the peer. Signaling thread.
class RelayGate {
 public:
  virtual bool bound() const = 0;
  virtual bool controlling() const = 0;
  virtual std::string remote_id() const = 0;
  // Whether a call stands (its connection set up).
  virtual bool has_connection() = 0;
  // Clears a call that has ended and waits only for its delayed end (a hang-up's EndCall
  // going out); false when none waits.
  virtual bool ClearIfEnded() = 0;
  // Builds the connection for a call that an offer from `remote` starts; false on failure.
  virtual bool OpenConnection(const std::string& remote) = 0;

 protected:
  virtual ~RelayGate() = default;
};

// What the exchange needs of its call. Signaling thread.
class NegotiationDelegate {
 public:
  // The call's connection, or null.
  virtual webrtc::PeerConnectionInterface* connection() = 0;
  // Sends one payload to the remote side through the signaling server.
  virtual void Relay(const RelayPayload& payload) = 0;
  // The call is over: what the connection still creates is dropped.
  virtual bool exiting() const = 0;
  virtual bool controlling() const = 0;

 protected:
  virtual ~NegotiationDelegate() = default;
};

// Decides on a relayed message for the peer: a malformed one, or one outside the call
// that stands (another installation's offer included, even before the call connected),
// is logged and dropped; an offer may first end a call hung up and waiting for its clear,
// and sets up the connection of the call it starts.
// Returns the payload for the exchange of the call that stands then, or nullopt. Run
// apart from any call's exchange, since it may end that call.
std::optional<RelayPayload> AdmitRelayed(RelayGate& peer, const RelayEnvelope& message);

// One call's exchange: its session makes it with the connection and drops it with the
// call, so nothing of an earlier connection's exchange is seen.
class Negotiation {
 public:
  explicit Negotiation(NegotiationDelegate* delegate);
  Negotiation(const Negotiation&) = delete;
  Negotiation& operator=(const Negotiation&) = delete;
  ~Negotiation();

  // The controlling side's offer on the standing connection.
  void CreateOffer();
  // A relayed offer, answer or candidate that AdmitRelayed let through; unexpected ones
  // are logged and dropped.
  void OnRelayed(const RelayPayload& payload);
  // The connection's own candidate, to be relayed.
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate);

 private:
  class CreatedObserver;
  class SetObserver;

  void OnDescriptionCreated(std::unique_ptr<webrtc::SessionDescriptionInterface> description);
  void ApplyDescription(const RelayPayload& payload);
  void ApplyCandidate(const RelayPayload& payload);

  NegotiationDelegate* const delegate_;
  RTC_NO_UNIQUE_ADDRESS webrtc::SequenceChecker sequence_;
  // One offer applied on the controlled side.
  bool remote_offer_applied_ RTC_GUARDED_BY(sequence_) = false;
  const rtc::scoped_refptr<SetObserver> set_observer_;
  const rtc::scoped_refptr<CreatedObserver> created_observer_;
};

#endif  // PEER_CALL_NEGOTIATION_H_
