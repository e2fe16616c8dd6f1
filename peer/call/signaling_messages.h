// The signaling server's events and the messages relayed between two installations, each
// read in this one place: the registry reads an event once and hands the peer the result.
// A Read or Parse that returns nullopt means a malformed message, which its caller logs and
// drops.
#ifndef PEER_CALL_SIGNALING_MESSAGES_H_
#define PEER_CALL_SIGNALING_MESSAGES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "api/peer_connection_interface.h"
#include "sio/sio_message.h"

// "logined": the answer to "login" (ret 0 logged in, negative refused).
struct LoginedReply {
  std::string room;
  std::string id;
  std::optional<int64_t> ret;

  static std::optional<LoginedReply> Read(const sio::message::ptr& message);
};

// "status": the answer to "status", whether the asked id is online.
struct StatusReply {
  std::string room;
  std::string info;
  std::string id;
  bool online = false;
  int64_t ret = 0;

  static std::optional<StatusReply> Read(const sio::message::ptr& message);
};

// "disconnect": another installation went offline.
struct DisconnectNotice {
  std::string room;
  std::string id;

  static std::optional<DisconnectNotice> Read(const sio::message::ptr& message);
};

// "message": the envelope of a relayed message. The server routes it by "room" and stamps
// "src" with the sender's id; "master" is set when the controlling side sent it.
struct RelayEnvelope {
  bool master = false;
  std::string room;
  std::string src;
  std::string data;  // a RelayPayload's text

  static std::optional<RelayEnvelope> Read(const sio::message::ptr& message);
  sio::message::ptr ToMessage() const;
};

// The data of a relayed message: a session description or an ICE candidate. Other kinds
// are read with their type only.
struct RelayPayload {
  std::string type;  // "offer", "answer", "candidate" or another kind
  std::string sdp;   // offer and answer
  std::string candidate;
  std::string sdp_mid;
  int sdp_mline_index = 0;

  bool is_description() const { return type == "offer" || type == "answer"; }
  // Nullopt for text that is not a JSON object with a text "type", or a description or
  // candidate without its members; `error` says which.
  static std::optional<RelayPayload> Parse(const std::string& text, std::string* error);
  static RelayPayload Description(const std::string& type, const std::string& sdp);
  static RelayPayload Candidate(const std::string& sdp_mid,
                                int sdp_mline_index,
                                const std::string& candidate);
  std::string ToText() const;
};

// The options of every offer and answer: video received, no audio.
webrtc::PeerConnectionInterface::RTCOfferAnswerOptions OfferAnswerOptions();

#endif  // PEER_CALL_SIGNALING_MESSAGES_H_
