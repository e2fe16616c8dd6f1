// What a peer object reports to its owner (the signaling object's registry). Called on
// whatever thread the peer code runs on; an implementation may wait for the main queue.
#ifndef PEER_CALL_PEER_OBJECT_CALLBACK_H_
#define PEER_CALL_PEER_OBJECT_CALLBACK_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvale {

class PeerObjectCallback {
 public:
  // The other side's device information, as JSON text.
  virtual void OnDeviceInfo(const std::string& info) = 0;
  // A connection state (ConnectState code) for the device id.
  virtual void OnConnect(const std::string& id, int state) = 0;
  // The controlled side asks its user to check the caller's password.
  virtual void OnRequestVerifyPassword(const std::string& id, const std::string& password) = 0;
  // Statistics as JSON text.
  virtual void OnStatsInfo(const std::string& info) = 0;
  // Clipboard contents received from the other side.
  virtual void OnClipboardData(const std::string& type, const uint8_t* data, size_t size) = 0;

 protected:
  virtual ~PeerObjectCallback() = default;
};

}  // namespace quorvale

#endif  // PEER_CALL_PEER_OBJECT_CALLBACK_H_
