// What the signaling object reports to the installation: its peers' callbacks and the LAN
// search replies, passed on as they come. The shell turns them into the main window's
// script calls; a test records them.
//
// Called on whatever thread raised them (the socket.io network thread, a peer's threads, a
// channel worker, the search client's thread, the main thread); every operation but
// OnSearchDeviceInfo may wait for the main queue.
#ifndef PEER_SIGNALING_SIGNALING_OBSERVER_H_
#define PEER_SIGNALING_SIGNALING_OBSERVER_H_

#include <cstddef>
#include <cstdint>
#include <string>

class SignalingObserver {
 public:
  // The other side's device information, as JSON text.
  virtual void OnDeviceInfo(const std::string& info) = 0;
  // A connection state (ConnectState code) for the device id.
  virtual void OnConnect(const std::string& id, int state) = 0;
  // The controlled side asks its user to check the caller's password. False when nothing
  // could judge it: signaling then refuses the call.
  virtual bool OnRequestVerifyPassword(const std::string& id, const std::string& password) = 0;
  // Clipboard contents received from the other side.
  virtual void OnClipboardData(const std::string& type, const uint8_t* data, size_t size) = 0;
  // A search reply (the answering device id). Must not wait for the main queue:
  // stop_search() there waits for the thread this runs on.
  virtual void OnSearchDeviceInfo(const std::string& info) = 0;
  // Main thread, from free(): what was queued and has not run yet is dropped. The
  // operations above may still arrive until free() returns.
  virtual void OnSignalingFreed() {}

 protected:
  virtual ~SignalingObserver() = default;
};

#endif  // PEER_SIGNALING_SIGNALING_OBSERVER_H_
