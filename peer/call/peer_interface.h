// What the signaling object's registry and the main window's connection methods ask of a
// peer. The peer object implements it; tests hand in their own peers through the
// registry's factory. A peer that lacks one of these calls does not build.
#ifndef PEER_CALL_PEER_INTERFACE_H_
#define PEER_CALL_PEER_INTERFACE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "api/scoped_refptr.h"
#include "peer/call/signaling_messages.h"
#include "rtc_base/ref_count.h"

namespace quorvale {
class PeerObjectCallback;
}

class SignalingEmitter;

class PeerInterface : public rtc::RefCountInterface {
 public:
  // ---- The registry (main thread), as signaling::start writes a peer. ----
  virtual void SetCallback(quorvale::PeerObjectCallback* owner) = 0;
  virtual void set_controlling(bool controlling) = 0;
  virtual void set_connection_type(uint8_t type) = 0;
  virtual void set_own_id(const std::string& id) = 0;
  virtual void set_remote_id(const std::string& id) = 0;
  virtual void set_password(const std::string& password) = 0;
  virtual bool controlling() const = 0;

  // Announces the peer to the signaling server (main thread, or the network thread after a
  // reconnect). UnBind ends the call and tears the connection down; the peer stays usable.
  virtual void Bind() = 0;
  virtual void UnBind() = 0;
  // 0 when the EndCall went out, -1 otherwise.
  virtual int EndCall(uint32_t action) = 0;
  // Ends the call a little later on the peer's own thread; never waits.
  virtual void AsyncClear() = 0;

  // ---- The server's events for this peer, read by the registry, on the socket.io network
  // thread. ----
  virtual void OnLogined(const LoginedReply& reply) = 0;
  virtual void OnStatus(const StatusReply& reply) = 0;
  virtual void OnSioMessage(const RelayEnvelope& message) = 0;
  // Whether the peer asked the server about `id` and waits for the answer (a status reply
  // for an id it does not call goes to it then).
  virtual bool AwaitsStatus(const std::string& id) const { return false; }

  // ---- Call settings; each returns 0 when its message went out. ----
  virtual int SetShowRemoteCursor(bool on) = 0;
  virtual int SetBitrate(uint8_t level) = 0;
  virtual int SetClipboardData(const std::string& type, const std::string& data) = 0;

  // ---- The main window's methods (main thread). ----
  // Opens the controlling side's video window with that frame rectangle, or brings the open
  // one to the front: 0. -1 when no window could be made; the call is then ended as the
  // window's close would end it.
  virtual int CreateVideoWindow(int x, int y, int width, int height) = 0;
  virtual void DestoryVideoWindow() = 0;
  // The handshake's senders: 0 when the message went out, -1 otherwise.
  virtual int Call(const std::string& password) = 0;
  // `caller`: the caller whose request the script answers, or empty for the one standing.
  // A request of another caller is not answered (-1).
  virtual int AcceptConnect(uint32_t authorify, const std::string& caller) = 0;
  virtual int RejectConnect(uint32_t reason, const std::string& caller) = 0;

 protected:
  ~PeerInterface() override = default;
};

// Makes the registry's peers; `signaling` is what a peer sends through and outlives it.
using PeerFactory = std::function<rtc::scoped_refptr<PeerInterface>(SignalingEmitter* signaling)>;

#endif  // PEER_CALL_PEER_INTERFACE_H_
