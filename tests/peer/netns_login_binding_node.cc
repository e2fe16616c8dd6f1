// Ids bound to installations, with real installations in network namespaces. Run by
// netns_login_binding.sh, one role a process:
//   Host, Controller, Second     beside the server (QUORVALE_NETNS_DIR holds marks, certs and
//                                each installation's data folder);
//   HostAfterLapse, SecondAfterLapse  once the host's binding lapsed;
//   SlowHolder, SlowRival        at the two ends of a slow link to a second server.
// Each installation keeps its secret in a file of its own data folder (no credential store).
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "gtest/gtest.h"
#include "peer/call/connect_state.h"
#include "peer/signaling/signaling.h"
#include "platform/credential_store.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "shell/installation_secret.h"
#include "sio/sio_client.h"
#include "tests/peer/log_count.h"
#include "tests/peer/netns_fragment_calls.h"
#include "tests/peer/netns_installation.h"
#include "tests/peer/netns_support.h"
#include "tests/peer/netns_test_peer.h"

namespace {

using namespace netns_support;

constexpr char kHostId[] = "binding-host";
constexpr char kControllerId[] = "binding-ctl";
constexpr char kSlowId[] = "binding-slow";
constexpr char kRefusedLine[] = "login refused: the id is bound to another installation";

// The secret of the installation whose data folder is DIR/<name>-data, made at its first run.
std::string SecretOf(const std::string& name) {
  const std::string folder = Dir() + "/" + name + "-data";
  mkdir(folder.c_str(), 0700);
  return quorvale::InstallationSecret(nullptr, folder).Get();
}

class Installation : public NetnsInstallation<NetnsTestPeer> {
 public:
  // `name` picks the data folder, so the secret; empty: an old program without one.
  explicit Installation(const std::string& name, int connect_timeout_ms = 10000)
      : NetnsInstallation(&MakeKeepingTestPeer, connect_timeout_ms),
        secret_(name.empty() ? std::string() : SecretOf(name)) {
    (*this)->set_device_secret(secret_);
  }
  const std::string& secret() const { return secret_; }
  // A lost connection would show as -2 and a new login as -3.
  bool KeptItsConnection(const std::string& id) {
    for (int state : States(id)) {
      if (state == CONNECT_STATE_NETWORK_ERROR || state == CONNECT_STATE_RECONNECTED)
        return false;
    }
    return true;
  }

 private:
  const std::string secret_;
};

class NetnsLoginBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    rtc::LogMessage::LogToDebug(getenv("QUORVALE_NETNS_VERBOSE") ? rtc::LS_VERBOSE
                                                                 : rtc::LS_WARNING);
  }
};

// ---- beside the server ----

TEST_F(NetnsLoginBinding, Host) {
  Installation host("host");
  ASSERT_TRUE(quorvale::InstallationSecret::IsWellFormed(host.secret()));
  ASSERT_EQ(host.Connect(kHostId), 0);
  NetnsTestPeer* const peer = host.peer(kHostId);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(WaitUntil([&] { return peer->logins() == 1; }, 20s));
  Mark("host-ready");
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    ASSERT_TRUE(host.script().WaitConnect(kControllerId, CONNECT_STATE_CONN_CONNECTED, call, 60s))
        << Show(host.States(kControllerId));
    ASSERT_TRUE(WaitUntil([&] { return ChannelOpen(peer, "custom-message"); }, 10s));
    ExpectFragmentFrom(peer, 'c');
    ASSERT_TRUE(peer->SendCustomData(TestMessage(kFragmentSize, 'h')));
    ASSERT_TRUE(WaitUntil([&] { return peer->exiting(); }, 30s));
    ASSERT_TRUE(WaitUntil([&] { return !peer->GetChannel("custom-message"); }, 10s));
    if (call == 1) {
      // The server restarts: the host logs in again under its id, with its secret.
      Mark("restart-server");
      ASSERT_TRUE(host.script().WaitConnect(kHostId, CONNECT_STATE_RECONNECTED, 1, 60s))
          << Show(host.States(kHostId));
      ASSERT_TRUE(WaitUntil([&] { return peer->logins() == 2; }, 20s))
          << "ret " << peer->last_login_ret();
      Mark("host-relogged");
    }
  }
  ASSERT_TRUE(WaitMark("ctl-done", 60s));
  MarkHostOk();
}

void RunCall(Installation& ctl, int call) {
  RunFragmentCall(ctl, kHostId, call);
}

TEST_F(NetnsLoginBinding, Controller) {
  Installation ctl("ctl");
  ASSERT_EQ(ctl.Connect(kControllerId), 0);
  // The call goes out while the second installation under the host's id is connected.
  ASSERT_TRUE(WaitMark("second-refused", 60s));
  RunCall(ctl, 1);
  if (HasFatalFailure())
    return;
  Mark("ctl-call-1");
  ASSERT_TRUE(WaitMark("host-relogged", 90s));
  ASSERT_TRUE(ctl.script().WaitConnect(kControllerId, CONNECT_STATE_RECONNECTED, 1, 60s));
  RunCall(ctl, 2);
  if (HasFatalFailure())
    return;
  Mark("ctl-done");
}

// What an installation refused for an id bound to another one shows: the log line on its
// side, state -4 to its script, no retry; and no call ever reaches it.
void ExpectRefused(Installation& second, LogCount& refused_line) {
  ASSERT_EQ(second.Connect(kHostId), 0) << "the connection itself opens";
  NetnsTestPeer* const peer = second.peer(kHostId);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(second.script().WaitConnect(kHostId, CONNECT_STATE_ID_BOUND_ELSEWHERE, 1, 20s))
      << Show(second.States(kHostId));
  EXPECT_EQ(peer->last_login_ret(), -4);
  EXPECT_EQ(peer->logins(), 0);
  EXPECT_GE(refused_line.count(), 1);
}

TEST_F(NetnsLoginBinding, Second) {
  ASSERT_TRUE(WaitMark("host-ready", 60s));
  LogCount refused_line(kRefusedLine);
  LogCount retries("login refused, retry in");
  LogCount relayed("on_message");
  LogCount secret_logged(SecretOf("second"));
  {
    SCOPED_TRACE("another installation whose id came out the same");
    Installation second("second");
    ExpectRefused(second, refused_line);
    if (HasFatalFailure())
      return;
    {
      SCOPED_TRACE("an old program without a secret");
      Installation old("");
      ExpectRefused(old, refused_line);
      if (HasFatalFailure())
        return;
    }
    Mark("second-refused");
    // Connected all through the controller's call to the id: nothing reaches it.
    ASSERT_TRUE(WaitMark("ctl-call-1", 120s));
    EXPECT_EQ(relayed.count(), 0);
    for (const quorvale::test::ScriptCall& c : second.script().calls())
      EXPECT_NE(c.name, "onRequestVerifyPassword");
    EXPECT_EQ(second.peer(kHostId)->logins(), 0);
  }
  EXPECT_EQ(retries.count(), 0);
  EXPECT_EQ(secret_logged.count(), 0);
  Mark("second-ok");
}

// ---- after the host's binding lapsed ----

TEST_F(NetnsLoginBinding, HostAfterLapse) {
  Installation host("host");
  ASSERT_EQ(host.Connect(kHostId), 0);
  NetnsTestPeer* const peer = host.peer(kHostId);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(WaitUntil([&] { return peer->logins() == 1; }, 20s))
      << "ret " << peer->last_login_ret();
  Mark("host-back");
  ASSERT_TRUE(WaitMark("second-after-lapse", 60s));
  EXPECT_TRUE(host.KeptItsConnection(kHostId)) << Show(host.States(kHostId));
  MarkHostOk();
}

// The host's new binding is in force: the second installation is refused again.
TEST_F(NetnsLoginBinding, SecondAfterLapse) {
  ASSERT_TRUE(WaitMark("host-back", 60s));
  LogCount refused_line(kRefusedLine);
  Installation second("second");
  ExpectRefused(second, refused_line);
  Mark("second-after-lapse");
}

// ---- the slow link ----

TEST_F(NetnsLoginBinding, SlowHolder) {
  Installation holder("slow", 30000);
  ASSERT_EQ(holder.Connect(kSlowId), 0);
  NetnsTestPeer* const peer = holder.peer(kSlowId);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(WaitUntil([&] { return peer->logins() == 1; }, 30s));
  Mark("slow-ready");
  ASSERT_TRUE(WaitMark("slow-rival-done", 120s));
  EXPECT_TRUE(holder.KeptItsConnection(kSlowId)) << Show(holder.States(kSlowId));
  EXPECT_TRUE(holder->connected());
  EXPECT_EQ(peer->logins(), 1);
  MarkHostOk();
}

// The holder's own installation started a second time (the same secret), on a quick link
// beside the server: it asks for the id again and again through a whole heartbeat cycle.
TEST_F(NetnsLoginBinding, SlowRival) {
  ASSERT_TRUE(WaitMark("slow-ready", 90s));
  sio::client client;
  std::atomic<bool> open{false};
  std::mutex mutex;
  std::vector<int64_t> rets;
  client.set_ca_file(Dir() + "/certs/ca.crt");
  client.set_reconnect_attempts(0);
  client.set_open_listener([&] { open.store(true); });
  client.socket()->on("logined", [&](sio::event& ev) {
    const auto& map = ev.get_message()->get_map();
    auto ret = map.find("ret");
    std::lock_guard<std::mutex> lock(mutex);
    rets.push_back(ret == map.end() ? 99 : ret->second->get_int());
  });
  client.connect(Env("QUORVALE_NETNS_SERVER_URL"), {},
                 {{"device_id", kSlowId}, {"device_secret", SecretOf("slow")}});
  ASSERT_TRUE(WaitUntil([&] { return open.load(); }, 10s));
  constexpr size_t kTries = 12;
  for (size_t i = 0; i < kTries; ++i) {
    client.socket()->emit("login", sio::message::list(sio::string_message::create(kSlowId)));
    ASSERT_TRUE(WaitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(mutex);
          return rets.size() > i;
        },
        10s))
        << "try " << i;
    std::this_thread::sleep_for(150ms);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < rets.size(); ++i)
      EXPECT_EQ(rets[i], -1) << "try " << i << ": the holder answers, it keeps its id";
  }
  client.sync_close();
  Mark("slow-rival-done");
}

}  // namespace
