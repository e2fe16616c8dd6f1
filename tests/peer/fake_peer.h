// A peer for the signaling object's registry, handed in through its factory: it keeps what
// the registry writes, records every call, and binds as the real one does ("login" for the
// own id, "status" for a called id).
#ifndef TESTS_PEER_FAKE_PEER_H_
#define TESTS_PEER_FAKE_PEER_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "peer/call/peer_interface.h"
#include "peer/call/peer_object_callback.h"
#include "peer/call/signaling_emitter.h"

class FakePeer : public PeerInterface {
 public:
  explicit FakePeer(SignalingEmitter* owner);
  ~FakePeer() override;

  // The registry's factory for these peers.
  static PeerFactory Factory();
  // The peer registered as FakePeer (null for none).
  static FakePeer* From(PeerInterface* peer) { return static_cast<FakePeer*>(peer); }

  void SetCallback(quorvale::PeerObjectCallback* owner) override;
  void set_controlling(bool controlling) override;
  void set_connection_type(uint8_t type) override;
  void set_own_id(const std::string& id) override;
  void set_remote_id(const std::string& id) override;
  void set_password(const std::string& password) override;
  bool controlling() const override;

  void Bind() override;
  void UnBind() override;
  int EndCall(uint32_t action) override;
  void AsyncClear() override;

  void OnLogined(const LoginedReply& reply) override;
  void OnStatus(const StatusReply& reply) override;
  void OnSioMessage(const RelayEnvelope& message) override;

  int SetShowRemoteCursor(bool show) override;
  int SetBitrate(uint8_t level) override;
  int SetClipboardData(const std::string& type, const std::string& data) override;
  int CreateVideoWindow(int x, int y, int width, int height) override;
  void DestoryVideoWindow() override;
  int Call(const std::string& password) override;
  int AcceptConnect(uint32_t authorify, const std::string& caller) override;
  int RejectConnect(uint32_t reason, const std::string& caller) override;

  // What the handshake's senders return (0 sent, -1 not sent); 0 at first.
  void set_send_result(int result);

  // For the tests.
  struct Recorded {
    std::string what;  // "Bind", "OnStatus", "SetBitrate" ...
    std::string detail;
    // For the server's events: their members as "member=value" texts in name order, joined
    // by ";" (empty for other calls).
    std::string fields;
  };
  std::vector<Recorded> calls() const;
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
  void Record(std::string what, std::string detail = {}, std::string fields = {});

  SignalingEmitter* const signaling_;
  mutable std::mutex mutex_;
  bool controlling_ = true;
  uint8_t type_ = 0;
  std::string own_id_;
  std::string remote_id_;
  std::string password_;
  quorvale::PeerObjectCallback* callback_ = nullptr;
  std::vector<Recorded> calls_;
  int send_result_ = 0;
};

#endif  // TESTS_PEER_FAKE_PEER_H_
