// Calls between namespace test installations whose test peers keep the messages they get:
// one whole fragment each way proves the call carries data. The marks are the files that
// the test's processes leave for each other in its folder.
#ifndef TESTS_PEER_NETNS_FRAGMENT_CALLS_H_
#define TESTS_PEER_NETNS_FRAGMENT_CALLS_H_

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "tests/peer/netns_installation.h"
#include "tests/peer/netns_support.h"
#include "tests/peer/netns_test_peer.h"

namespace netns_support {

inline rtc::scoped_refptr<PeerInterface> MakeKeepingTestPeer(SignalingEmitter* signaling) {
  return rtc::scoped_refptr<PeerInterface>(new rtc::RefCountedObject<NetnsTestPeer>(
      signaling, NetnsTestPeer::Options{.keep_test_messages = true}));
}

inline bool MarkExists(const std::string& mark) {
  return access((Dir() + "/" + mark).c_str(), F_OK) == 0;
}

inline bool WaitMark(const std::string& mark, std::chrono::milliseconds limit) {
  return WaitUntil([&] { return MarkExists(mark); }, limit);
}

// One message of a whole fragment from the other side. Larger ones are the call tests'
// business; these tests' machines may be busy with what runs beside the call.
inline void ExpectFragmentFrom(NetnsTestPeer* peer, char who) {
  const auto received = peer->record().Take(1, std::chrono::seconds(60));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(received[0] == TestMessage(kFragmentSize, who));
}

// The controller's side of call number `call` to `host_id`: connected, a fragment each way,
// the hang-up. `on_connected` runs once the call is connected.
inline void RunFragmentCall(NetnsInstallation<NetnsTestPeer>& ctl,
                            const std::string& host_id,
                            int call,
                            const std::function<void()>& on_connected = {}) {
  using namespace std::chrono_literals;
  ASSERT_EQ(ctl->start(host_id, "", 0, 0, true), 0);
  NetnsTestPeer* const peer = ctl.peer(host_id);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(ctl.script().WaitConnect(host_id, CONNECT_STATE_CONN_CONNECTED, call, 60s))
      << Show(ctl.States(host_id));
  if (on_connected)
    on_connected();
  ASSERT_TRUE(WaitUntil([&] { return ChannelOpen(peer, "custom-message"); }, 10s));
  ASSERT_TRUE(peer->SendCustomData(TestMessage(kFragmentSize, 'c')));
  ExpectFragmentFrom(peer, 'h');
  EXPECT_EQ(ctl->hangup(host_id, 2), 0);
  ASSERT_TRUE(WaitUntil([&] { return peer->exiting(); }, 10s));
  EXPECT_EQ(ctl->stop(host_id), 0);
}

}  // namespace netns_support

#endif  // TESTS_PEER_NETNS_FRAGMENT_CALLS_H_
