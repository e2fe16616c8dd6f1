/*
 * Names each reason a call ends, tells a loss apart from a hang-up by either side, and routes
 * custom messages through the link's own SendData.
 */
#include "peer/call/call_link.h"

#include "peer/call/peer_connection_setup.h"

const char* ToString(CallEnd end) {
  switch (end) {
    case CallEnd::kHungUp:
      return "hung up";
    case CallEnd::kRemoteHungUp:
      return "hung up by the remote";
    case CallEnd::kConnectionFailed:
      return "connection failed";
    case CallEnd::kConnectionClosed:
      return "connection closed";
    case CallEnd::kChannelClosed:
      return "channel closed by the remote";
    case CallEnd::kRemoteOffline:
      return "remote offline";
    case CallEnd::kNeverConnected:
      return "never connected";
    case CallEnd::kNeverAsked:
      return "never asked";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

// Every reason except the two hang-ups is a loss: kChannelClosed is one, kRemoteHungUp is not.
bool IsLoss(CallEnd end) {
  return end != CallEnd::kHungUp && end != CallEnd::kRemoteHungUp;
}

bool CallLink::SendCustomData(const std::string& message) {
  return SendData(kCustomMessageLabel, message);
}
