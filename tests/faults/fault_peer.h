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
  // What the server's answers to the call's own status checks of the remote become.
  enum class StatusAnswers {
    kAsGiven,
    kUnknown,  // what a server whose registry is away says: offline, ret -5
    kOffline,  // what a restarted server says until the remote is logged in again
  };

  explicit FaultPeer(SignalingEmitter* signaling,
                     CallSession::Limits limits = {},
                     bool silent = false)
      : NetnsTestPeer(signaling, {.keep_test_messages = true, .limits = limits}), silent_(silent) {}

  void set_status_answers(StatusAnswers answers) { answers_.store(answers); }
  // The status answers changed so far.
  int changed_answers() const { return changed_answers_.load(); }
  netns_support::MessageRecord& input() { return input_; }
  // The server's answers to the own id's logins.
  int logins() const { return logins_.load(); }
  // Connections that WebRTC reported failed.
  int failed_connections() const { return failed_connections_.load(); }

  void OnSessionEnded(CallEnd reason) override {
    if (reason == CallEnd::kConnectionFailed)
      failed_connections_.fetch_add(1);
    NetnsTestPeer::OnSessionEnded(reason);
  }

  void OnLogined(const LoginedReply& reply) override {
    NetnsTestPeer::OnLogined(reply);
    logins_.fetch_add(1);
  }

  void OnStatus(const StatusReply& reply) override {
    const StatusAnswers answers = answers_.load();
    if (answers == StatusAnswers::kAsGiven || !AwaitsStatus(reply.room)) {
      NetnsTestPeer::OnStatus(reply);
      return;
    }
    StatusReply changed = reply;
    changed.online = false;
    changed.ret = answers == StatusAnswers::kUnknown ? -5 : 0;
    NetnsTestPeer::OnStatus(changed);
    changed_answers_.fetch_add(1);
  }

  // A silent caller never asks to be let in: it neither asks for the host's device
  // information nor answers the host's asking for its own, which is what raises its request.
  int GetDeviceInfo(DataChannelDelegate& call) override {
    return silent_ ? 0 : NetnsTestPeer::GetDeviceInfo(call);
  }
  void OnCustomMessage(DataChannelDelegate& call, const std::string& message) override {
    if (silent_ && ReadMessageType(message) == MSG_GET_DEVICE_INFO)
      return;
    NetnsTestPeer::OnCustomMessage(call, message);
  }

  void OnMouseKeyboardMessage(DataChannelDelegate& call, const std::string& message) override {
    if (ReadMessageType(message) == MSG_MOUSE_DATA)
      input_.Add(message);
    else
      NetnsTestPeer::OnMouseKeyboardMessage(call, message);
  }

 private:
  const bool silent_;
  std::atomic<StatusAnswers> answers_{StatusAnswers::kAsGiven};
  std::atomic<int> changed_answers_{0};
  netns_support::MessageRecord input_;
  std::atomic<int> logins_{0};
  std::atomic<int> failed_connections_{0};
};

inline rtc::scoped_refptr<PeerInterface> MakeFaultPeer(SignalingEmitter* signaling) {
  return rtc::scoped_refptr<PeerInterface>(new rtc::RefCountedObject<FaultPeer>(signaling));
}

#endif  // TESTS_FAULTS_FAULT_PEER_H_
