// Two installations logged in on two signaling server nodes that share one Redis, calling
// each other across them; one node is killed and comes back. Run as
//   --gtest_filter=SignalingNodes.Host        in the host's namespace (its node: B),
//   --gtest_filter=SignalingNodes.Controller  in the controller's (its node: A),
//   --gtest_filter=SignalingNodes.Second      beside the controller, under the host's id;
// QUORVALE_NETNS_DIR names the shared folder (marks, certs), QUORVALE_NETNS_SERVER_URL the
// node as this side reaches it, QUORVALE_NODES_LEASE_MS how long a dead node's ids stay
// claimed. signaling_nodes.sh runs them and the nodes.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/scoped_refptr.h"
#include "gtest/gtest.h"
#include "peer/call/connect_state.h"
#include "peer/signaling/signaling.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "sio/sio_client.h"
#include "tests/peer/netns_fragment_calls.h"
#include "tests/peer/netns_installation.h"
#include "tests/peer/netns_support.h"
#include "tests/peer/netns_test_peer.h"

namespace {

using namespace netns_support;

constexpr char kHostId[] = "nodes-host";
constexpr char kControllerId[] = "nodes-controller";

class Installation : public NetnsInstallation<NetnsTestPeer> {
 public:
  Installation() : NetnsInstallation(&MakeKeepingTestPeer, 5000) {}
  // A lost connection would show as -2 and a new login as -3.
  bool KeptItsConnection() {
    for (const quorvale::test::ScriptCall& c : script().calls()) {
      if (c.name == "onConnect" && c.args.size() == 2 &&
          (c.args[1].to_int() == CONNECT_STATE_NETWORK_ERROR ||
           c.args[1].to_int() == CONNECT_STATE_RECONNECTED))
        return false;
    }
    return true;
  }
};

// Asks this side's node about ids with the program's own socket.io client, logged in under
// an id of its own (the server drops a connection that never logs in).
class StatusAsker {
 public:
  explicit StatusAsker(const std::string& own_id) {
    client_.set_ca_file(Dir() + "/certs/ca.crt");
    client_.set_reconnect_attempts(0);
    socket_ = client_.socket();
    client_.set_open_listener([this, own_id] {
      socket_->emit("login", sio::message::list(sio::string_message::create(own_id)));
      opened_.store(true);
    });
    socket_->on("status", [this](sio::event& ev) {
      const sio::message::ptr m = ev.get_message();
      if (!m || m->get_flag() != sio::message::flag_object)
        return;
      auto& map = m->get_map();
      auto room = map.find("room");
      auto online = map.find("online");
      if (room == map.end() || online == map.end() ||
          online->second->get_flag() != sio::message::flag_boolean)
        return;
      std::lock_guard<std::mutex> lock(mutex_);
      answers_[room->second->get_string()] = online->second->get_bool();
      ++count_;
    });
    client_.connect(Env("QUORVALE_NETNS_SERVER_URL"), {}, {{"device_id", own_id}});
  }
  ~StatusAsker() { client_.sync_close(); }

  std::optional<bool> Online(const std::string& id) {
    if (!WaitUntil([this] { return opened_.load(); }, 10s))
      return std::nullopt;
    size_t before;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      before = count_;
    }
    socket_->emit("status", sio::message::list(sio::string_message::create(id)));
    if (!WaitUntil(
            [&] {
              std::lock_guard<std::mutex> lock(mutex_);
              return count_ > before;
            },
            10s))
      return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_[id];
  }
  // Asks until the answer is `online`, for at most `limit`.
  bool Becomes(const std::string& id, bool online, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    do {
      if (Online(id) == online)
        return true;
      std::this_thread::sleep_for(100ms);
    } while (Clock::now() < end);
    return false;
  }

 private:
  sio::client client_;
  std::shared_ptr<sio::socket> socket_;
  std::atomic<bool> opened_{false};
  std::mutex mutex_;
  std::map<std::string, bool> answers_;
  size_t count_ = 0;
};

class SignalingNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    rtc::LogMessage::LogToDebug(getenv("QUORVALE_NETNS_VERBOSE") ? rtc::LS_VERBOSE
                                                                 : rtc::LS_WARNING);
  }
};

TEST_F(SignalingNodes, Host) {
  Installation host;
  ASSERT_EQ(host.Connect(kHostId), 0);
  NetnsTestPeer* const peer = host.peer(kHostId);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(WaitUntil([&] { return peer->logged_in(); }, 20s));
  Mark("host-ready");
  {
    ASSERT_TRUE(WaitMark("ctl-ready", 30s));
    StatusAsker asker("nodes-asker-b");
    EXPECT_EQ(asker.Online(kControllerId), std::optional<bool>(true))
        << "seen from the host's node";
  }
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    if (call == 2) {
      // The node came back: this installation logged in again by itself.
      ASSERT_TRUE(WaitUntil([&] { return peer->logins() >= 2; }, 90s))
          << "ret " << peer->last_login_ret();
      Mark("host-back");
    }
    ASSERT_TRUE(host.script().WaitConnect(kControllerId, CONNECT_STATE_CONN_CONNECTED, call, 60s))
        << Show(host.States(kControllerId));
    ASSERT_TRUE(WaitUntil([&] { return ChannelOpen(peer, "custom-message"); }, 10s));
    ExpectFragmentFrom(peer, 'c');
    ASSERT_TRUE(peer->SendCustomData(TestMessage(kFragmentSize, 'h')));
    ASSERT_TRUE(WaitUntil([&] { return peer->exiting(); }, 30s))
        << Show(host.States(kControllerId));
    ASSERT_TRUE(WaitUntil([&] { return !peer->GetChannel("custom-message"); }, 10s));
    Mark("host-ended-" + std::to_string(call));
  }
  ASSERT_TRUE(WaitMark("ctl-done", 60s));
  MarkHostOk();
}

// One call up to the test traffic both ways, then the hang-up: offer, answer and
// candidates crossed the two nodes.
void RunCall(Installation& ctl, int call) {
  RunFragmentCall(ctl, kHostId, call);
}

TEST_F(SignalingNodes, Controller) {
  const auto lease = std::chrono::milliseconds(atoi(Env("QUORVALE_NODES_LEASE_MS").c_str()));
  ASSERT_GT(lease.count(), 0);
  Installation ctl;
  ASSERT_EQ(ctl.Connect(kControllerId), 0);
  NetnsTestPeer* const own = ctl.peer(kControllerId);
  ASSERT_TRUE(own);
  ASSERT_TRUE(WaitUntil([&] { return own->logged_in(); }, 20s));
  Mark("ctl-ready");
  ASSERT_TRUE(WaitMark("host-ready", 30s));
  StatusAsker asker("nodes-asker-a");
  EXPECT_EQ(asker.Online(kHostId), std::optional<bool>(true)) << "seen from the controller's node";
  // The driver has run the second installation under the host's id by then.
  ASSERT_TRUE(WaitMark("second-done", 60s));

  RunCall(ctl, 1);
  if (HasFatalFailure())
    return;
  ASSERT_TRUE(WaitMark("host-ended-1", 30s));
  Mark("kill-b");
  ASSERT_TRUE(WaitMark("b-killed", 30s));
  // Its claim runs out: offline within the lease (and the time to ask).
  EXPECT_TRUE(asker.Becomes(kHostId, false, lease + 5s)) << "the host is still online";
  Mark("host-offline");
  ASSERT_TRUE(WaitMark("host-back", 120s));
  EXPECT_TRUE(asker.Becomes(kHostId, true, 10s));
  RunCall(ctl, 2);
  if (HasFatalFailure())
    return;
  // This node's installation lost nothing.
  EXPECT_TRUE(ctl.KeptItsConnection()) << Show(ctl.States(kControllerId));
  EXPECT_EQ(own->logins(), 1);
  Mark("ctl-done");
}

// The host's id on the other node while the host holds it: refused, also after retries.
TEST_F(SignalingNodes, Second) {
  Installation second;
  ASSERT_EQ(second.Connect(kHostId), 0);
  NetnsTestPeer* const peer = second.peer(kHostId);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(WaitUntil([&] { return peer->last_login_ret() == -1; }, 20s))
      << "ret " << peer->last_login_ret();
  // Its own retries (one a second at first) are refused all the same.
  std::this_thread::sleep_for(4s);
  EXPECT_FALSE(peer->logged_in());
  EXPECT_EQ(peer->logins(), 0);
}

}  // namespace
