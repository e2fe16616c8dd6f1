// What the call-protocol units reach of their own call: its channels, and its session on
// the session's thread. Every operation may come from any thread and never waits; once the
// call has gone, sends fail and the rest does nothing, so a unit that outlives its call
// never reaches the next one.
#ifndef PEER_CALL_CALL_LINK_H_
#define PEER_CALL_CALL_LINK_H_

#include <cstdint>
#include <string>

#include "api/transport/bitrate_settings.h"

// Why a call ends.
enum class CallEnd {
  kHungUp,            // this side's EndCall went (its user, the script, a refusal for good)
  kRemoteHungUp,      // the remote's EndCall came
  kConnectionFailed,  // WebRTC gave the connection up
  kConnectionClosed,  // the connection closed under the call
  kChannelClosed,     // the remote closed its end without an EndCall
  kRemoteOffline,     // the server no longer has the remote
  kNeverConnected,    // the connection did not come up in time
  kNeverAsked,        // a caller connected to the host and did not ask in time
};
const char* ToString(CallEnd end);
// The call ended by itself: no EndCall went or came, so its state is reported here.
bool IsLoss(CallEnd end);

class CallLink {
 public:
  virtual ~CallLink() = default;

  // One message (type code and body) on the channel with the label; true when every
  // packet was accepted.
  virtual bool SendData(const std::string& label, const std::string& message) = 0;
  bool SendCustomData(const std::string& message);

  // The call's screen capture; nothing happens without one.
  virtual void SetCaptureShowRemoteCursor(bool show) = 0;
  virtual void SetCaptureActiveScreen(int32_t index) = 0;
  // At each change, whether the host's screen goes out (only while the call is accepted).
  virtual void SetCallAccepted(bool accepted) = 0;
  // Host: the caller asked to be let in (its user is asked now).
  virtual void OnCallRequested() = 0;
  // The limits for the call's connection. See ApplyBitrateSettings.
  virtual void ApplyBitrate(const webrtc::BitrateSettings& settings) = 0;
  // Ends the call after `delay_ms` (0: at once); the first end of a call holds.
  virtual void End(CallEnd reason, int delay_ms) = 0;
};

#endif  // PEER_CALL_CALL_LINK_H_
