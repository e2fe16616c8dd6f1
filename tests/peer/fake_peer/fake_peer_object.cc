/*
 * Implements peer_object the same way as FakePeer: setters and getters share one mutex, every
 * operation is recorded through Record, and the forwards return fixed constants or the level
 * given. Bind emits "status" with the remote id on a controlling peer and "login" with the own id
 * otherwise. The server-event handlers differ: they take the event name, an sio message pointer
 * and acknowledgement arguments, and record the name and pointer as they come. SetClipboardData
 * also differs, taking raw bytes and returning nothing.
 */
#include <utility>

#include "peer/peer_object.h"

peer_object::peer_object(SignalingEmitter* owner) : signaling_(owner) {}
peer_object::~peer_object() = default;

void peer_object::SetCallback(quorvale::PeerObjectCallback* owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = owner;
}
void peer_object::set_controlling(bool controlling) {
  std::lock_guard<std::mutex> lock(mutex_);
  controlling_ = controlling;
}
void peer_object::set_connection_type(uint8_t type) {
  std::lock_guard<std::mutex> lock(mutex_);
  type_ = type;
}
void peer_object::set_own_id(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  own_id_ = id;
}
void peer_object::set_remote_id(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  remote_id_ = id;
}
void peer_object::set_password(const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  password_ = password;
}
bool peer_object::controlling() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return controlling_;
}

// Record and emit run after the lock is released, because Record locks mutex_ again.
void peer_object::Bind() {
  bool controlling;
  std::string id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    controlling = controlling_;
    id = controlling ? remote_id_ : own_id_;
  }
  Record("Bind", id);
  signaling_->emit(controlling ? "status" : "login", id);
}
void peer_object::UnBind() {
  Record("UnBind");
}
int peer_object::EndCall(uint32_t action) {
  Record("EndCall", std::to_string(action));
  return kEndCallResult;
}
void peer_object::AsyncClear() {
  Record("AsyncClear");
}

// The acknowledgement flag and list are ignored, so no acknowledgement is ever filled in; the
// message is kept as the pointer given.
void peer_object::OnLogined(const std::string& name,
                            const sio::message::ptr& message,
                            bool,
                            sio::message::list&) {
  Record("OnLogined", name, message);
}
void peer_object::OnStatus(const std::string& name,
                           const sio::message::ptr& message,
                           bool,
                           sio::message::list&) {
  Record("OnStatus", name, message);
}
void peer_object::OnSioMessage(const std::string& name,
                               const sio::message::ptr& message,
                               bool,
                               sio::message::list&) {
  Record("OnSioMessage", name, message);
}

int peer_object::SetShowRemoteCursor(bool show) {
  Record("SetShowRemoteCursor", show ? "1" : "0");
  return kShowRemoteCursorResult;
}
int peer_object::SetBitrate(uint8_t level) {
  Record("SetBitrate", std::to_string(level));
  return level;
}
// The bytes are copied with their length, so zero bytes survive; the detail reads "type:" followed
// by the raw bytes.
void peer_object::SetClipboardData(const std::string& type, const uint8_t* data, size_t size) {
  Record("SetClipboardData", type + ":" + std::string(reinterpret_cast<const char*>(data), size));
}

std::vector<peer_object::Call> peer_object::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}
size_t peer_object::count(const std::string& what) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  // Only exact names count, and each match adds the bool's 1.
  for (const Call& c : calls_)
    n += c.what == what;
  return n;
}
std::string peer_object::own_id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return own_id_;
}
std::string peer_object::remote_id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remote_id_;
}
std::string peer_object::password() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return password_;
}
uint8_t peer_object::connection_type() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return type_;
}
quorvale::PeerObjectCallback* peer_object::callback() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return callback_;
}

// Takes mutex_ itself, so callers must not hold it; the message defaults to null for calls that
// have none.
void peer_object::Record(std::string what, std::string detail, sio::message::ptr message) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back({std::move(what), std::move(detail), std::move(message)});
}
