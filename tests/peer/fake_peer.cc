/*
 * Implements PeerInterface for the registry tests by recording calls instead of connecting.
 * Setters store their values under one mutex, and getters read them back. Every operation appends
 * a Recorded entry through Record, which takes that mutex itself, so no method calls it while
 * holding the lock. Bind picks the id by the controlling flag and emits it on the
 * SignalingEmitter. The server-event handlers flatten their reply into a "member=value" text, and
 * the forwards return fixed constants, the level given, or the result set by set_send_result.
 */
#include "tests/peer/fake_peer.h"

#include <utility>

#include "rtc_base/ref_counted_object.h"

// Bind calls through this emitter and nothing here deletes it, so it must outlive the peer.
FakePeer::FakePeer(SignalingEmitter* owner) : signaling_(owner) {}
FakePeer::~FakePeer() = default;

PeerFactory FakePeer::Factory() {
  // Each call of the returned function makes a new ref-counted FakePeer for the given emitter, and
  // the returned scoped_refptr holds its first reference.
  return [](SignalingEmitter* signaling) {
    return rtc::scoped_refptr<PeerInterface>(new rtc::RefCountedObject<FakePeer>(signaling));
  };
}

void FakePeer::SetCallback(quorvale::PeerObjectCallback* owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = owner;
}
void FakePeer::set_controlling(bool controlling) {
  std::lock_guard<std::mutex> lock(mutex_);
  controlling_ = controlling;
}
void FakePeer::set_connection_type(uint8_t type) {
  std::lock_guard<std::mutex> lock(mutex_);
  type_ = type;
}
void FakePeer::set_own_id(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  own_id_ = id;
}
void FakePeer::set_remote_id(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  remote_id_ = id;
}
void FakePeer::set_password(const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  password_ = password;
}
bool FakePeer::controlling() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return controlling_;
}

// The flag and id are copied under the lock, and recording and emitting happen after it is
// released, because Record locks mutex_ again. For example, a controlling peer with remote id "7"
// records Bind "7" and emits "status" with "7"; otherwise the own id goes out with "login".
void FakePeer::Bind() {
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
void FakePeer::UnBind() {
  Record("UnBind");
}
int FakePeer::EndCall(uint32_t action) {
  Record("EndCall", std::to_string(action));
  return kEndCallResult;
}
void FakePeer::AsyncClear() {
  Record("AsyncClear");
}

// ret is optional and is left out when absent: id "5", ret 0 and room "r" give
// "id=5;ret=0;room=r", and without ret they give "id=5;room=r".
void FakePeer::OnLogined(const LoginedReply& reply) {
  std::string fields = "id=" + reply.id;
  if (reply.ret)
    fields += ";ret=" + std::to_string(*reply.ret);
  Record("OnLogined", "logined", fields + ";room=" + reply.room);
}
void FakePeer::OnStatus(const StatusReply& reply) {
  Record("OnStatus", "status",
         "id=" + reply.id + ";info=" + reply.info + ";online=" + (reply.online ? "true" : "false") +
             ";ret=" + std::to_string(reply.ret) + ";room=" + reply.room);
}
void FakePeer::OnSioMessage(const RelayEnvelope& message) {
  Record("OnSioMessage", "message",
         "data=" + message.data + ";master=" + (message.master ? "true" : "false") +
             ";room=" + message.room + ";src=" + message.src);
}

int FakePeer::SetShowRemoteCursor(bool show) {
  Record("SetShowRemoteCursor", show ? "1" : "0");
  return kShowRemoteCursorResult;
}
// The level comes back unchanged, so a test sees what was forwarded.
int FakePeer::SetBitrate(uint8_t level) {
  Record("SetBitrate", std::to_string(level));
  return level;
}
int FakePeer::SetClipboardData(const std::string& type, const std::string& data) {
  Record("SetClipboardData", type + ":" + data);
  return 0;
}
int FakePeer::CreateVideoWindow(int x, int y, int width, int height) {
  Record("CreateVideoWindow", std::to_string(x) + "," + std::to_string(y) + "," +
                                  std::to_string(width) + "," + std::to_string(height));
  return 0;
}
void FakePeer::DestoryVideoWindow() {
  Record("DestoryVideoWindow");
}
// The call is recorded before locking, as Record takes mutex_ itself; the result is 0 unless
// set_send_result changed it.
int FakePeer::Call(const std::string& password) {
  Record("Call", password);
  std::lock_guard<std::mutex> lock(mutex_);
  return send_result_;
}
int FakePeer::AcceptConnect(uint32_t authorify, const std::string& caller) {
  Record("AcceptConnect", std::to_string(authorify));
  std::lock_guard<std::mutex> lock(mutex_);
  return send_result_;
}
int FakePeer::RejectConnect(uint32_t reason, const std::string& caller) {
  Record("RejectConnect", std::to_string(reason));
  std::lock_guard<std::mutex> lock(mutex_);
  return send_result_;
}
void FakePeer::set_send_result(int result) {
  std::lock_guard<std::mutex> lock(mutex_);
  send_result_ = result;
}

std::vector<FakePeer::Recorded> FakePeer::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}
size_t FakePeer::count(const std::string& what) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const Recorded& c : calls_)
    n += c.what == what;
  return n;
}
std::string FakePeer::own_id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return own_id_;
}
std::string FakePeer::remote_id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remote_id_;
}
std::string FakePeer::password() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return password_;
}
uint8_t FakePeer::connection_type() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return type_;
}
quorvale::PeerObjectCallback* FakePeer::callback() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return callback_;
}

void FakePeer::Record(std::string what, std::string detail, std::string fields) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back({std::move(what), std::move(detail), std::move(fields)});
}
