/*
 * Turns socket.io event objects and relayed JSON text into the plain structs of the header, and
 * back. Each Read builds an EventReader over the message's map and takes members by their kind,
 * returning nullopt as soon as a required one is missing. RelayPayload::Parse does the same for
 * the JSON carried in an envelope's data, checking only the members its type needs. ToMessage and
 * ToText write what the readers read, and OfferAnswerOptions gives the fixed options of every
 * offer and answer.
 */
#include "peer/call/signaling_messages.h"

#include <json/json.h>

#include <map>

#include "base/json_text.h"

namespace {

// Members of an event object, each checked for its kind; false when one is missing or of
// another kind.
class EventReader {
 public:
  // A null message or one that is not an object leaves map_ null, so every lookup fails and each
  // Read returns nullopt.
  explicit EventReader(const sio::message::ptr& message)
      : map_(message && message->get_flag() == sio::message::flag_object ? &message->get_map()
                                                                         : nullptr) {}

  bool Text(const char* key, std::string* out) {
    const sio::message* m = Find(key, sio::message::flag_string);
    if (m)
      *out = m->get_string();
    return m != nullptr;
  }
  bool Bool(const char* key, bool* out) {
    const sio::message* m = Find(key, sio::message::flag_boolean);
    if (m)
      *out = m->get_bool();
    return m != nullptr;
  }
  bool Int(const char* key, int64_t* out) {
    const sio::message* m = Find(key, sio::message::flag_integer);
    if (m)
      *out = m->get_int();
    return m != nullptr;
  }

 private:
  // A member that is absent, holds a null pointer or carries another flag counts as missing; a
  // number sent as a double, for example, does not satisfy Int.
  const sio::message* Find(const char* key, sio::message::flag flag) {
    if (!map_)
      return nullptr;
    auto it = map_->find(key);
    if (it == map_->end() || !it->second || it->second->get_flag() != flag)
      return nullptr;
    return it->second.get();
  }

  // Points into the message's own map, so a reader must not outlive the message it was built from.
  const std::map<std::string, sio::message::ptr>* map_;
};

}  // namespace

std::optional<LoginedReply> LoginedReply::Read(const sio::message::ptr& message) {
  EventReader r(message);
  LoginedReply reply;
  if (!r.Text("room", &reply.room) || !r.Text("id", &reply.id))
    return std::nullopt;
  // Only room and id are required here: when "ret" is absent or not an integer the reply is still
  // returned, with ret left unset.
  int64_t ret;
  if (r.Int("ret", &ret))
    reply.ret = ret;
  return reply;
}

std::optional<StatusReply> StatusReply::Read(const sio::message::ptr& message) {
  EventReader r(message);
  StatusReply reply;
  // Every member is required, so a missing or mistyped "ret", for example, drops the whole reply.
  if (!r.Text("room", &reply.room) || !r.Text("info", &reply.info) || !r.Text("id", &reply.id) ||
      !r.Bool("online", &reply.online) || !r.Int("ret", &reply.ret)) {
    return std::nullopt;
  }
  return reply;
}

std::optional<DisconnectNotice> DisconnectNotice::Read(const sio::message::ptr& message) {
  EventReader r(message);
  DisconnectNotice notice;
  if (!r.Text("room", &notice.room) || !r.Text("id", &notice.id))
    return std::nullopt;
  return notice;
}

std::optional<RelayEnvelope> RelayEnvelope::Read(const sio::message::ptr& message) {
  EventReader r(message);
  RelayEnvelope envelope;
  if (!r.Bool("master", &envelope.master) || !r.Text("room", &envelope.room) ||
      !r.Text("src", &envelope.src) || !r.Text("data", &envelope.data)) {
    return std::nullopt;
  }
  return envelope;
}

// Writes the same four members RelayEnvelope::Read requires, with master as a boolean and the rest
// as text, so the message built here reads back as the same envelope.
sio::message::ptr RelayEnvelope::ToMessage() const {
  auto object = sio::object_message::create();
  auto* map = static_cast<sio::object_message*>(object.get());
  map->insert("room", room);
  map->insert("src", src);
  map->insert("master", sio::bool_message::create(master));
  map->insert("data", data);
  return object;
}

std::optional<RelayPayload> RelayPayload::Parse(const std::string& text, std::string* error) {
  Json::Value json;
  if (!quorvale::ReadJsonText(text, &json, nullptr) || !json.isObject()) {
    *error = "parse json fail";
    return std::nullopt;
  }
  // Text that parses but is not an object, such as an array, has already failed above; here an
  // object whose "type" is missing or not text fails.
  if (!json["type"].isString()) {
    *error = "parse json, not found type";
    return std::nullopt;
  }
  RelayPayload payload;
  payload.type = json["type"].asString();
  // Only offers, answers and candidates have further members checked; any other type returns with
  // just type set and the other fields left empty.
  if (payload.is_description()) {
    if (!json["sdp"].isString()) {
      *error = payload.type + " without sdp";
      return std::nullopt;
    }
    payload.sdp = json["sdp"].asString();
  } else if (payload.type == "candidate") {
    // sdpMLineIndex must be a number that jsoncpp's isInt accepts; a text value such as "0" makes
    // the candidate malformed.
    if (!json["candidate"].isString() || !json["sdpMid"].isString() ||
        !json["sdpMLineIndex"].isInt()) {
      *error = "malformed candidate";
      return std::nullopt;
    }
    payload.candidate = json["candidate"].asString();
    payload.sdp_mid = json["sdpMid"].asString();
    payload.sdp_mline_index = json["sdpMLineIndex"].asInt();
  }
  return payload;
}

RelayPayload RelayPayload::Description(const std::string& type, const std::string& sdp) {
  RelayPayload payload;
  payload.type = type;
  payload.sdp = sdp;
  return payload;
}

RelayPayload RelayPayload::Candidate(const std::string& sdp_mid,
                                     int sdp_mline_index,
                                     const std::string& candidate) {
  RelayPayload payload;
  payload.type = "candidate";
  payload.sdp_mid = sdp_mid;
  payload.sdp_mline_index = sdp_mline_index;
  payload.candidate = candidate;
  return payload;
}

// Writes exactly the members Parse reads for the same type, so parsing this text gives back an
// equal payload for offers, answers and candidates; other types are written with their type only.
std::string RelayPayload::ToText() const {
  Json::Value json;
  json["type"] = type;
  if (is_description()) {
    json["sdp"] = sdp;
  } else if (type == "candidate") {
    json["sdpMid"] = sdp_mid;
    json["sdpMLineIndex"] = sdp_mline_index;
    json["candidate"] = candidate;
  }
  return quorvale::WriteJsonText(json);
}

// offer_to_receive_video set to 1 asks the remote to send video, the 0 for audio declines it, and
// voice activity detection is turned off.
webrtc::PeerConnectionInterface::RTCOfferAnswerOptions OfferAnswerOptions() {
  webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
  options.offer_to_receive_video = 1;
  options.offer_to_receive_audio = 0;
  options.voice_activity_detection = false;
  return options;
}
