// Test support for the signaling object: a recording stand-in for the main window's script,
// an installation (one signaling object with its script) and a server fixture on loopback.
#ifndef TESTS_PEER_SIGNALING_SUPPORT_H_
#define TESTS_PEER_SIGNALING_SUPPORT_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/scoped_refptr.h"
#include "peer/signaling/signaling.h"
#include "platform/engine/sciter_value.h"
#include "tests/peer/fake_peer.h"
#include "tests/peer/recording_script.h"
#include "tests/sio/signaling_server_process.h"

namespace quorvale::test {

// One installation: a signaling object with recording peers, and the script it reports to.
class Installation {
 public:
  explicit Installation(bool through_main_queue = false);
  ~Installation();

  signaling* operator->() const { return sig_.get(); }
  signaling* get() const { return sig_.get(); }
  RecordingScript& script() { return script_; }
  // Connects trusting the test CA with a short attempt bound.
  int Connect(const std::string& url, const std::string& id, const std::string& ca_file);
  // The peer registered under `id`, or null.
  FakePeer* peer(const std::string& id) const { return FakePeer::From(sig_->find_peer(id)); }

 private:
  RecordingScript script_;
  rtc::scoped_refptr<signaling> sig_;
};

// A peer's recorded calls of one kind, once there are at least `count` of them.
bool WaitPeerCalls(FakePeer* peer,
                   const std::string& what,
                   size_t count = 1,
                   std::chrono::milliseconds limit = kWait);
// The recorded events of one kind handed to a peer, as "member=value" texts joined by ";".
std::vector<std::string> PeerEvents(FakePeer* peer, const std::string& what);
// A "message" object as the peers send it.
sio::message::ptr MakeMessage(const std::string& room,
                              const std::string& src,
                              bool master,
                              const std::string& data);

// A fresh server per test, certificates per suite.
class SignalingServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void StartServer(SignalingServerProcess::Options options = {});
  std::string url() const { return server_.url(); }
  static std::string ca_file() { return certs_->ca_file(); }

  static TestCerts* certs_;
  SignalingServerProcess server_;
};

}  // namespace quorvale::test

#endif  // TESTS_PEER_SIGNALING_SUPPORT_H_
