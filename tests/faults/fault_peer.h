// The peer of the fault tests: the two-namespace call's test peer (pattern source, frame
// sink, record of test messages) with a record of the input that reaches it and a count of
// the server's login answers.
#ifndef TESTS_FAULTS_FAULT_PEER_H_
#define TESTS_FAULTS_FAULT_PEER_H_

#include <atomic>
#include <string>

#include "api/scoped_refptr.h"
#include "base/framing.h"
#include "peer/call/signaling_messages.h"
#include "rtc_base/ref_counted_object.h"
#include "tests/peer/netns_support.h"
#include "tests/peer/netns_test_peer.h"

// Input stops here: it is not for the display of the test machine.
class FaultPeer : public netns_support::NetnsTestPeer {
 public:
  explicit FaultPeer(SignalingEmitter* signaling)
      : NetnsTestPeer(signaling, {.keep_test_messages = true}) {}
  netns_support::MessageRecord& input() { return input_; }
  // The server's answers to the own id's logins.
  int logins() const { return logins_.load(); }
  // Connections that WebRTC reported failed.
  int failed_connections() const { return failed_connections_.load(); }

  void OnCallLost(CallLoss loss) override {
    if (loss == CallLoss::kConnectionFailed)
      failed_connections_.fetch_add(1);
    NetnsTestPeer::OnCallLost(loss);
  }

  void OnLogined(const LoginedReply& reply) override {
    NetnsTestPeer::OnLogined(reply);
    logins_.fetch_add(1);
  }

  void OnMouseKeyboardMessage(const std::string& message) override {
    if (ReadMessageType(message) == MSG_MOUSE_DATA)
      input_.Add(message);
    else
      NetnsTestPeer::OnMouseKeyboardMessage(message);
  }

 private:
  netns_support::MessageRecord input_;
  std::atomic<int> logins_{0};
  std::atomic<int> failed_connections_{0};
};

inline rtc::scoped_refptr<PeerInterface> MakeFaultPeer(SignalingEmitter* signaling) {
  return rtc::scoped_refptr<PeerInterface>(new rtc::RefCountedObject<FaultPeer>(signaling));
}

#endif  // TESTS_FAULTS_FAULT_PEER_H_
