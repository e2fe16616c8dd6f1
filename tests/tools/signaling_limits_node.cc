// The signaling server's bounds, each hit by a real socket.io client, while two
// installations beside it keep their logins and call each other. Run as
//   --gtest_filter=SignalingLimits.Host        in the host's namespace,
//   --gtest_filter=SignalingLimits.Controller  in the controller's,
//   --gtest_filter=SignalingLimits.Client      in the server's (it reaches it on 127.0.0.1);
// QUORVALE_NETNS_DIR names the shared folder (marks, certs, server.log),
// QUORVALE_NETNS_SERVER_URL the server as this side reaches it, QUORVALE_NETNS_UNREAD the
// script of a client that stops reading. signaling_limits.sh runs them.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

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

constexpr char kHostId[] = "limits-host";
constexpr char kControllerId[] = "limits-controller";
// The server's defaults, which the test runs it with.
constexpr size_t kMaxMessageBytes = 65536;
constexpr int kEventBurst = 256;
constexpr int kMaxPerAddress = 64;
constexpr int kMaxBadEvents = 8;
constexpr size_t kMaxUnsentBytes = 1048576;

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

class SignalingLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    rtc::LogMessage::LogToDebug(getenv("QUORVALE_NETNS_VERBOSE") ? rtc::LS_VERBOSE
                                                                 : rtc::LS_WARNING);
  }
};

TEST_F(SignalingLimits, Host) {
  Installation host;
  ASSERT_EQ(host.Connect(kHostId), 0);
  NetnsTestPeer* const peer = host.peer(kHostId);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(WaitUntil([&] { return peer->logged_in(); }, 20s));
  Mark("host-ready");
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    // The second call waits for the client beside us, however long its cases take.
    if (call == 2) {
      ASSERT_TRUE(WaitUntil([] { return MarkExists("client-done"); }, 200s));
    }
    ASSERT_TRUE(host.script().WaitConnect(kControllerId, CONNECT_STATE_CONN_CONNECTED, call, 60s))
        << Show(host.States(kControllerId));
    ASSERT_TRUE(WaitUntil([&] { return ChannelOpen(peer, "custom-message"); }, 10s));
    ExpectFragmentFrom(peer, 'c');
    ASSERT_TRUE(peer->SendCustomData(TestMessage(kFragmentSize, 'h')));
    ASSERT_TRUE(WaitUntil([&] { return peer->exiting(); }, 30s))
        << Show(host.States(kControllerId));
    // The channels go with the clear after the hang-up; the next call finds the peer free.
    ASSERT_TRUE(WaitUntil([&] { return !peer->GetChannel("custom-message"); }, 10s));
    Mark("host-ended-" + std::to_string(call));
  }
  ASSERT_TRUE(WaitUntil([] { return MarkExists("ctl-done"); }, 60s));
  EXPECT_TRUE(host.KeptItsConnection()) << Show(host.States(kHostId));
  MarkHostOk();
}

// One call up to the test traffic both ways, then the hang-up.
void RunCall(Installation& ctl, int call) {
  RunFragmentCall(ctl, kHostId, call, [call] { Mark("ctl-connected-" + std::to_string(call)); });
}

TEST_F(SignalingLimits, Controller) {
  Installation ctl;
  ASSERT_EQ(ctl.Connect(kControllerId), 0);
  ASSERT_TRUE(WaitUntil([] { return MarkExists("host-ready"); }, 30s));
  // The first call while the client next to us breaks the bounds, the second after it.
  ASSERT_TRUE(WaitUntil([] { return MarkExists("client-started"); }, 30s));
  RunCall(ctl, 1);
  if (HasFatalFailure())
    return;
  ASSERT_TRUE(WaitUntil([] { return MarkExists("host-ended-1"); }, 30s));
  ASSERT_TRUE(WaitUntil([] { return MarkExists("client-done"); }, 200s));
  RunCall(ctl, 2);
  if (HasFatalFailure())
    return;
  EXPECT_TRUE(ctl.KeptItsConnection()) << Show(ctl.States(kControllerId));
  Mark("ctl-done");
}

// ---- the client that breaks each bound, with the program's own socket.io client ----

// One connection without retries: what happened to it, and the events it got.
class Probe {
 public:
  explicit Probe(const std::string& device_id) {
    client_.set_ca_file(Dir() + "/certs/ca.crt");
    client_.set_reconnect_attempts(0);
    client_.set_open_listener([this] { opened_.store(true); });
    client_.set_fail_listener([this] { ended_.store(true); });
    client_.set_close_listener([this](const sio::client::close_reason&) { ended_.store(true); });
    client_.set_socket_close_listener([this](const std::string&) { ended_.store(true); });
    socket_ = client_.socket();
    for (const char* event : {"logined", "status"}) {
      socket_->on(event, [this](sio::event& ev) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(ev.get_name());
      });
    }
    client_.connect(Env("QUORVALE_NETNS_SERVER_URL"), {}, {{"device_id", device_id}});
  }
  ~Probe() { client_.sync_close(); }

  bool WaitOpen(std::chrono::milliseconds limit = 10s) {
    return WaitUntil([this] { return opened_.load() || ended_.load(); }, limit) && opened_.load() &&
           !ended_.load();
  }
  bool WaitDropped(std::chrono::milliseconds limit = 10s) {
    return WaitUntil([this] { return ended_.load(); }, limit);
  }
  bool ended() const { return ended_.load(); }
  size_t Count(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const std::string& e : events_)
      n += e == name;
    return n;
  }
  bool WaitCount(const std::string& name, size_t n) {
    return WaitUntil([&] { return Count(name) >= n; }, 10s);
  }
  void EmitList(const std::string& name, const sio::message::list& args) {
    socket_->emit(name, args);
  }
  void Emit(const std::string& name, sio::message::ptr arg) {
    EmitList(name, sio::message::list(std::move(arg)));
  }
  void Emit(const std::string& name, const std::string& text) {
    Emit(name, sio::string_message::create(text));
  }
  // Logged in under `id`: the bounds below are not the login's.
  bool LogIn(const std::string& id) {
    if (!WaitOpen())
      return false;
    const size_t before = Count("logined");
    Emit("login", id);
    return WaitCount("logined", before + 1);
  }
  // Still served: a status question is answered.
  bool Answers() {
    const size_t before = Count("status");
    Emit("status", kHostId);
    return WaitCount("status", before + 1);
  }

 private:
  sio::client client_;
  std::shared_ptr<sio::socket> socket_;
  std::atomic<bool> opened_{false};
  std::atomic<bool> ended_{false};
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// The server's "dropped" lines so far.
std::vector<std::string> DroppedLines() {
  std::ifstream log(Dir() + "/server.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) {
    // After the line's time and level.
    if (line.find(" signaling: dropped ") != std::string::npos)
      lines.push_back(line);
  }
  return lines;
}

// Exactly one new "dropped" line since `before`, naming `reason`.
void ExpectOneLine(size_t before, const std::string& reason) {
  std::vector<std::string> lines;
  WaitUntil(
      [&] {
        lines = DroppedLines();
        return lines.size() > before;
      },
      5s);
  std::this_thread::sleep_for(200ms);  // a second line would come with the first
  lines = DroppedLines();
  ASSERT_EQ(lines.size(), before + 1) << reason;
  EXPECT_NE(lines.back().find(reason), std::string::npos) << lines.back();
  EXPECT_EQ(lines.back().find("limits-"), std::string::npos) << lines.back();
}

sio::message::ptr Relay(const std::string& room, const std::string& data) {
  sio::message::ptr m = sio::object_message::create();
  auto* o = static_cast<sio::object_message*>(m.get());
  o->insert("room", room);
  o->insert("src", "bad");
  o->insert("master", sio::bool_message::create(true));
  o->insert("data", data);
  return m;
}

TEST_F(SignalingLimits, Client) {
  ASSERT_TRUE(WaitUntil([] { return MarkExists("host-ready"); }, 30s));
  Mark("client-started");

  {
    SCOPED_TRACE("a client that stops reading");
    // The first call connects while the flood on it is half-way. The script ends within its
    // own bounds; `timeout` is for a hung node.
    const size_t before = DroppedLines().size();
    const std::string log = Dir() + "/unread.log";
    const std::string command = "timeout 120 node '" + Env("QUORVALE_NETNS_UNREAD") + "' '" +
                                Env("QUORVALE_NETNS_SERVER_URL") + "' '" + Dir() +
                                "/certs/ca.crt' '" + Dir() + "/ctl-connected-1' > '" + log +
                                "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream output(log);
    std::stringstream text;
    text << output.rdbuf();
    EXPECT_EQ(status, 0) << text.str();
    ExpectOneLine(before, "id=bad-unread: more than " + std::to_string(kMaxUnsentBytes) +
                              " bytes unsent to it");
  }
  {
    SCOPED_TRACE("largest message");
    const size_t before = DroppedLines().size();
    Probe p("bad-size");
    ASSERT_TRUE(p.LogIn("bad-size"));
    // Half the bound passes; the bound itself with the envelope around it ends the
    // connection. To an id nobody holds: the server drops what it would relay.
    p.Emit("message", Relay("nobody", std::string(kMaxMessageBytes / 2, 'x')));
    EXPECT_TRUE(p.Answers());
    EXPECT_FALSE(p.ended());
    p.Emit("message", Relay("nobody", std::string(kMaxMessageBytes, 'x')));
    EXPECT_TRUE(p.WaitDropped());
    ExpectOneLine(before, "a message over 65536 bytes");
  }
  {
    SCOPED_TRACE("event rate");
    const size_t before = DroppedLines().size();
    Probe p("bad-rate");
    ASSERT_TRUE(p.LogIn("bad-rate"));
    // Twice the burst at once: the rate refills only a few while they go out.
    for (int i = 0; i < 2 * kEventBurst; ++i)
      p.Emit("status", kHostId);
    EXPECT_TRUE(p.WaitDropped());
    EXPECT_LT(p.Count("status"), static_cast<size_t>(2 * kEventBurst));
    ExpectOneLine(before, "more than 256 events at once or 32 a second");
  }
  {
    SCOPED_TRACE("connections per address");
    // The closed connections of the cases above leave the address first.
    std::this_thread::sleep_for(1s);
    std::vector<std::unique_ptr<Probe>> held;
    // One after the other, each logged in at once: a slow handshake of one does not eat
    // into the login deadline of the others.
    for (int i = 0; i < kMaxPerAddress; ++i) {
      held.push_back(std::make_unique<Probe>("bad-many"));
      ASSERT_TRUE(held.back()->LogIn("bad-many-" + std::to_string(i))) << i;
    }
    const size_t before = DroppedLines().size();
    Probe extra("bad-many");
    EXPECT_FALSE(extra.WaitOpen());
    ExpectOneLine(before, "more than 64 connections from 127.0.0.1");
    // The ones it already held keep being served.
    EXPECT_TRUE(held.front()->Answers());
    EXPECT_TRUE(held.back()->Answers());
    EXPECT_FALSE(held.back()->ended());
  }
  {
    SCOPED_TRACE("login deadline");
    std::this_thread::sleep_for(1s);
    const size_t before = DroppedLines().size();
    const auto start = Clock::now();
    Probe p("bad-silent");
    ASSERT_TRUE(p.WaitOpen());
    EXPECT_TRUE(p.Answers());  // status needs no login
    EXPECT_FALSE(p.WaitDropped(3s));
    EXPECT_TRUE(p.WaitDropped(10s));
    EXPECT_GE(Clock::now() - start, 4500ms);
    ExpectOneLine(before, "no login within 5000 ms");
  }
  {
    SCOPED_TRACE("shapes");
    const size_t before = DroppedLines().size();
    Probe p("bad-shape");
    ASSERT_TRUE(p.LogIn("bad-shape"));
    const std::vector<std::pair<std::string, sio::message::ptr>> bad = {
        {"hello", sio::string_message::create("1")},
        {"login", sio::string_message::create("1 2")},
        {"login", sio::int_message::create(7)},
        {"status", sio::int_message::create(7)},
        {"status", sio::string_message::create(std::string(65, '7'))},
        {"message", sio::string_message::create("no object")},
        {"message", sio::object_message::create()},
        {"message", Relay(std::string(65, '7'), "{}")},
    };
    ASSERT_EQ(bad.size(), static_cast<size_t>(kMaxBadEvents));
    for (const auto& [name, arg] : bad)
      p.Emit(name, arg);
    // Each was dropped, and the allowance is not yet used up.
    EXPECT_TRUE(p.Answers());
    EXPECT_FALSE(p.ended());
    EXPECT_EQ(DroppedLines().size(), before);
    // Two arguments where the protocol has one.
    sio::message::list two{sio::string_message::create(kHostId)};
    two.push(sio::string_message::create("extra"));
    p.EmitList("status", two);
    EXPECT_TRUE(p.WaitDropped());
    ExpectOneLine(before, "9 malformed events");
  }
  Mark("client-done");
}

}  // namespace
