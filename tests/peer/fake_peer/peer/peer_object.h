// A stand-in for the peer object, seen by the signaling object's sources in the tests that
// build them against it: it keeps what the registry writes, records every call, and binds
// as the real one does ("login" for the own id, "status" for a called id).
#ifndef TESTS_PEER_FAKE_PEER_PEER_PEER_OBJECT_H_
#define TESTS_PEER_FAKE_PEER_PEER_PEER_OBJECT_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "peer/peer_object_callback.h"
#include "peer/signaling_emitter.h"
#include "rtc_base/ref_count.h"
#include "sio/sio_message.h"


class peer_object : public rtc::RefCountInterface {
 public:
  explicit peer_object(SignalingEmitter* owner);
  ~peer_object() override;

  void SetCallback(quorvale::PeerObjectCallback* owner);
  void set_controlling(bool controlling);
  void set_connection_type(uint8_t type);
  void set_own_id(const std::string& id);
  void set_remote_id(const std::string& id);
  void set_password(const std::string& password);
  bool controlling() const;

  void Bind();
  void UnBind();
  int EndCall(uint32_t action);
  void AsyncClear();

  void OnLogined(const std::string& name,
                 const sio::message::ptr& message,
                 bool need_ack,
                 sio::message::list& ack);
  void OnStatus(const std::string& name,
                const sio::message::ptr& message,
                bool need_ack,
                sio::message::list& ack);
  void OnSioMessage(const std::string& name,
                    const sio::message::ptr& message,
                    bool need_ack,
                    sio::message::list& ack);

  int SetShowRemoteCursor(bool show);
  int SetBitrate(uint8_t level);
  void SetClipboardData(const std::string& type, const uint8_t* data, size_t size);

  // For the tests.
  struct Call {
    std::string what;  // "Bind", "OnStatus", "SetBitrate" ...
    std::string detail;
    sio::message::ptr message;
  };
  std::vector<Call> calls() const;
  size_t count(const std::string& what) const;
  std::string own_id() const;
  std::string remote_id() const;
  std::string password() const;
  uint8_t connection_type() const;
  quorvale::PeerObjectCallback* callback() const;
  SignalingEmitter* owner() const { return signaling_; }

  // Results the forwards hand back.
  static constexpr int kShowRemoteCursorResult = 7;
  static constexpr int kEndCallResult = 5;

 private:
  void Record(std::string what, std::string detail = {}, sio::message::ptr message = nullptr);

  SignalingEmitter* const signaling_;
  mutable std::mutex mutex_;
  bool controlling_ = true;
  uint8_t type_ = 0;
  std::string own_id_;
  std::string remote_id_;
  std::string password_;
  quorvale::PeerObjectCallback* callback_ = nullptr;
  std::vector<Call> calls_;
};

#endif  // TESTS_PEER_FAKE_PEER_PEER_PEER_OBJECT_H_
