// The peer object's routing and state rules, on real WebRTC connections that
// never reach the network: candidates are only captured, never applied.
#include "peer/call/peer_object.h"

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file_rotating_log_sink.h"
#include "gtest/gtest.h"
#include "peer/call/call_session.h"
#include "platform/gcd_service.h"
#include "protobuf/quorvale.protobuf.pb.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "tests/peer/fake_call_peer.h"
#include "tests/peer/log_count.h"
#include "tests/shell/scoped_temp_dir.h"

namespace {

using namespace std::chrono_literals;

struct Emitted {
  std::string event;  // "message" for relayed objects
  std::string room, src, text;
  bool master = false;
  std::string type;  // of the relayed JSON
};

class FakeEmitter : public SignalingEmitter {
 public:
  void emit(const std::string& event, const std::string& text) override {
    Push({event, "", "", text});
  }
  void emit(const sio::message::ptr& object) override {
    Emitted e;
    e.event = "message";
    const auto& map = object->get_map();
    e.room = map.at("room")->get_string();
    e.src = map.at("src")->get_string();
    e.text = map.at("data")->get_string();
    e.master = map.at("master")->get_bool();
    Json::Value json;
    Json::Reader().parse(e.text, json);
    e.type = json["type"].asString();
    Push(e);
  }
  // Waits for the first emitted relay message of `type` after `from`.
  bool WaitFor(const std::string& type, Emitted* out, size_t* from = nullptr) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t start = from ? *from : 0;
    bool ok = changed_.wait_for(lock, 10s, [&] {
      for (size_t i = start; i < emitted_.size(); ++i) {
        if (emitted_[i].type == type) {
          *out = emitted_[i];
          if (from)
            *from = i + 1;
          return true;
        }
      }
      return false;
    });
    return ok;
  }
  int Count(const std::string& type) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (auto& e : emitted_)
      n += e.type == type || (type == e.event && e.event != "message");
    return n;
  }

 private:
  void Push(Emitted e) {
    std::lock_guard<std::mutex> lock(mutex_);
    emitted_.push_back(std::move(e));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Emitted> emitted_;
};

class Owner : public quorvale::PeerObjectCallback {
 public:
  void OnDeviceInfo(const std::string&) override {}
  void OnConnect(const std::string& id, int state) override {
    std::lock_guard<std::mutex> lock(mutex_);
    states.push_back(state);
  }
  void OnRequestVerifyPassword(const std::string&, const std::string&) override {}
  void OnStatsInfo(const std::string&) override { stats.fetch_add(1); }
  void OnClipboardData(const std::string&, const uint8_t*, size_t) override {}
  std::mutex mutex_;
  std::vector<int> states;
  std::atomic<int> stats{0};
};

// No STUN or TURN: nothing is sent anywhere.
class QuietPeer : public peer_object {
 public:
  using peer_object::peer_object;

 protected:
  webrtc::PeerConnectionInterface::RTCConfiguration MakeConfiguration() override {
    auto config = peer_object::MakeConfiguration();
    config.servers.clear();
    return config;
  }
};

RelayEnvelope Relayed(const std::string& src,
                      const std::string& room,
                      bool master,
                      const std::string& data) {
  RelayEnvelope message;
  message.room = room;
  message.src = src;
  message.master = master;
  message.data = data;
  return message;
}

StatusReply Status(const std::string& id, bool online) {
  StatusReply reply;
  reply.room = id;
  reply.id = id;
  reply.online = online;
  return reply;
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void Deliver(peer_object* peer, const RelayEnvelope& message) {
  peer->OnSioMessage(message);
}

// A controlling peer that called `remote`, up to its offer.
struct Caller {
  explicit Caller(const std::string& remote) {
    peer = rtc::make_ref_counted<QuietPeer>(&emitter);
    peer->set_controlling(true);
    peer->set_remote_id(remote);
    peer->SetCallback(&owner);
    peer->Bind();
    peer->OnStatus(Status(remote, true));
  }
  ~Caller() { peer->UnBind(); }
  std::string Offer() {
    Emitted offer;
    EXPECT_TRUE(emitter.WaitFor("offer", &offer));
    return offer.text;
  }
  FakeEmitter emitter;
  Owner owner;
  rtc::scoped_refptr<QuietPeer> peer;
};

struct Host {
  explicit Host(CallSession::Limits limits = {}) {
    peer = rtc::make_ref_counted<QuietPeer>(&emitter, limits);
    peer->set_controlling(false);
    peer->set_own_id("host");
    peer->SetCallback(&owner);
    peer->Bind();
  }
  ~Host() { peer->UnBind(); }
  FakeEmitter emitter;
  Owner owner;
  rtc::scoped_refptr<QuietPeer> peer;
};

TEST(PeerObject, BindAnnouncesBySide) {
  Host host;
  EXPECT_EQ(host.emitter.Count("login"), 1);
  Caller caller("host");
  EXPECT_EQ(caller.emitter.Count("status"), 1);
  // Online and no password: state 0, then the offer, master true.
  Emitted offer;
  ASSERT_TRUE(caller.emitter.WaitFor("offer", &offer));
  EXPECT_EQ(offer.room, "host");
  EXPECT_TRUE(offer.master);
  std::lock_guard<std::mutex> lock(caller.owner.mutex_);
  EXPECT_EQ(caller.owner.states, std::vector<int>{CONNECT_STATE_WAIT_ACCEPT});
}

TEST(PeerObject, OfflineReportsNotFoundAndBuildsNothing) {
  FakeEmitter emitter;
  Owner owner;
  auto peer = rtc::make_ref_counted<QuietPeer>(&emitter);
  peer->set_remote_id("nobody");
  peer->SetCallback(&owner);
  peer->Bind();
  peer->OnStatus(Status("nobody", false));
  EXPECT_FALSE(peer->has_connection());
  std::lock_guard<std::mutex> lock(owner.mutex_);
  EXPECT_EQ(owner.states, std::vector<int>{CONNECT_STATE_PEER_NOT_FOUND});
}

TEST(PeerObject, OnlyAnOfferStartsACallOnTheControlledSide) {
  Host host;
  const std::string late_candidate =
      R"({"candidate":"candidate:1 1 udp 2122260223 192.0.2.9 5000 typ host","sdpMLineIndex":0,"sdpMid":"0","type":"candidate"})";
  struct Case {
    const char* name;
    std::string data;
  };
  const Case cases[] = {
      {"late candidate", late_candidate},
      {"stray answer", R"({"sdp":"v=0","type":"answer"})"},
      {"not json", "{"},
      {"no type", R"({"sdp":"v=0"})"},
      {"not an object", R"(["offer"])"},
      {"loopback request", R"({"type":"offer-loopback"})"},
      {"nested 300 deep", std::string(300, '[') + std::string(300, ']')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deliver(host.peer.get(), Relayed("late-caller", "host", true, c.data));
    EXPECT_FALSE(host.peer->has_connection());
  }
  EXPECT_EQ(host.emitter.Count("answer"), 0);
}

// Offers of other installations never replace the call that stands, connected or not (two
// of them taking turns would keep every caller out); a call that never connects ends by
// its own bound, and then the next caller gets in.
TEST(PeerObject, OneOfferPerCallAndOffersFromOthersWaitForItsEnd) {
  CallSession::Limits limits;
  limits.connect_ms = 1500;
  Host host(limits);
  Caller first("host");
  Deliver(host.peer.get(), Relayed("first", "host", true, first.Offer()));
  Emitted answer;
  size_t next = 0;
  ASSERT_TRUE(host.emitter.WaitFor("answer", &answer, &next));
  EXPECT_EQ(answer.room, "first");
  EXPECT_EQ(answer.src, "host");
  EXPECT_FALSE(answer.master);
  EXPECT_EQ(host.peer->remote_id(), "first");

  // The same caller offering again gets no second answer.
  Deliver(host.peer.get(), Relayed("first", "host", true, first.Offer()));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(host.emitter.Count("answer"), 1);

  // Two other installations taking turns, candidates and offers: nothing of theirs is
  // taken while the first call stands.
  Caller second("host"), third("host");
  const std::string offers[] = {second.Offer(), third.Offer()};
  for (int i = 0; i < 6; ++i) {
    const char* intruder = i % 2 ? "third" : "second";
    Deliver(
        host.peer.get(),
        Relayed(
            intruder, "host", true,
            R"({"candidate":"candidate:1 1 udp 1 192.0.2.9 5000 typ host","sdpMLineIndex":0,"sdpMid":"0","type":"candidate"})"));
    Deliver(host.peer.get(), Relayed(intruder, "host", true, offers[i % 2]));
  }
  EXPECT_EQ(host.peer->remote_id(), "first");
  EXPECT_EQ(host.emitter.Count("answer"), 1);
  EXPECT_EQ(host.peer->calls_ended(), 0);

  // The first call never connects here: its bound ends it, and the next offer gets a call.
  ASSERT_TRUE(Eventually([&] { return host.peer->calls_ended() == 1; }, 10s));
  EXPECT_FALSE(host.peer->has_connection());
  Deliver(host.peer.get(), Relayed("third", "host", true, offers[1]));
  ASSERT_TRUE(host.emitter.WaitFor("answer", &answer, &next));
  EXPECT_EQ(answer.room, "third");
  EXPECT_EQ(host.peer->remote_id(), "third");
}

// The host hangs up (its clear waits for the hang-up to go out) and an offer comes at once:
// from the same controller calling again, or from another one. Either gets a call that the
// delayed clear leaves standing.
TEST(PeerObject, AnOfferRightAfterTheHostsHangUpGetsACall) {
  for (const char* next_caller : {"first", "second"}) {
    SCOPED_TRACE(next_caller);
    Host host;
    Caller first("host");
    Deliver(host.peer.get(), Relayed("first", "host", true, first.Offer()));
    Emitted answer;
    size_t next = 0;
    ASSERT_TRUE(host.emitter.WaitFor("answer", &answer, &next));

    host.peer->AsyncClear();
    Caller again("host");
    Deliver(host.peer.get(), Relayed(next_caller, "host", true, again.Offer()));
    ASSERT_TRUE(host.emitter.WaitFor("answer", &answer, &next));
    EXPECT_EQ(answer.room, next_caller);
    // Well past the clear's delay the new call still stands.
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(host.peer->has_connection());
    EXPECT_FALSE(host.peer->exiting());
    EXPECT_EQ(host.peer->remote_id(), next_caller);
  }
}

// The same on the controlling side: a call started again right after the own hang-up.
TEST(PeerObject, ACallStartedRightAfterTheOwnHangUpStands) {
  Caller caller("host");
  Emitted offer;
  size_t next = 0;
  ASSERT_TRUE(caller.emitter.WaitFor("offer", &offer, &next));
  caller.peer->AsyncClear();
  caller.peer->OnStatus(Status("host", true));
  ASSERT_TRUE(caller.emitter.WaitFor("offer", &offer, &next));
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(caller.peer->has_connection());
  EXPECT_FALSE(caller.peer->exiting());
}

// An end asked of a call that has ended already (by the remote, say, before the user
// closed its window), through that call's link or through the peer between calls, leaves
// the next call alone, however soon it starts.
TEST(PeerObject, AClearPostedForTheLastCallLeavesTheNextOneStanding) {
  for (int delay_ms : {0, 150}) {
    SCOPED_TRACE(delay_ms);
    Caller caller("host");
    Emitted offer;
    size_t next = 0;
    ASSERT_TRUE(caller.emitter.WaitFor("offer", &offer, &next));
    std::shared_ptr<CallProtocol> last = caller.peer->protocol();
    ASSERT_TRUE(last);
    caller.peer->Clear();
    last->link().End(CallEnd::kRemoteHungUp, delay_ms);
    caller.peer->AsyncClear();
    caller.peer->Bind();
    caller.peer->OnStatus(Status("host", true));
    ASSERT_TRUE(caller.emitter.WaitFor("offer", &offer, &next));
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(caller.peer->has_connection());
    EXPECT_FALSE(caller.peer->exiting());
  }
}

// A host that, once armed, has another thread send a setting of the call while the
// signaling thread tears that call down: the setting is queued behind the teardown.
class SettingInTeardownPeer : public QuietPeer {
 public:
  using QuietPeer::QuietPeer;
  std::atomic<bool> armed{false};
  // The call whose link the setting goes through, kept by the "other thread".
  std::shared_ptr<CallProtocol> armed_call;

 protected:
  void UnregisterRemoteVideo() override {
    QuietPeer::UnregisterRemoteVideo();
    if (!armed.exchange(false))
      return;
    webrtc::BitrateSettings settings;
    settings.max_bitrate_bps = 1'000'000;
    std::thread([call = armed_call, settings] { call->link().ApplyBitrate(settings); }).join();
  }
};

// A setting of one call still queued when the signaling thread ends that call and sets up
// the next (here an offer from another installation right after the host's hang-up, whose
// clear runs then) goes with its call: it never reaches the next call's connection.
TEST(PeerObject, ASettingQueuedForTheLastCallLeavesTheNextOneAlone) {
  FakeEmitter emitter;
  Owner owner;
  auto host = rtc::make_ref_counted<SettingInTeardownPeer>(&emitter);
  host->set_controlling(false);
  host->set_own_id("host");
  host->SetCallback(&owner);
  host->Bind();
  Caller first("host");
  Deliver(host.get(), Relayed("first", "host", true, first.Offer()));
  Emitted answer;
  size_t next = 0;
  ASSERT_TRUE(emitter.WaitFor("answer", &answer, &next));

  LogCount applied("OnSetBitrate, ");
  Caller second("host");
  host->armed_call = host->protocol();
  ASSERT_TRUE(host->armed_call);
  host->AsyncClear();
  host->armed.store(true);
  Deliver(host.get(), Relayed("second", "host", true, second.Offer()));
  ASSERT_TRUE(emitter.WaitFor("answer", &answer, &next));
  EXPECT_EQ(answer.room, "second");
  EXPECT_FALSE(host->armed.load());
  // Whatever was queued meanwhile has run.
  host->has_connection();
  EXPECT_EQ(applied.count(), 0);

  // The call that stands takes its own setting.
  webrtc::BitrateSettings settings;
  settings.max_bitrate_bps = 1'000'000;
  host->protocol()->link().ApplyBitrate(settings);
  host->has_connection();
  EXPECT_EQ(applied.count(), 1);
  host->UnBind();
}

TEST(PeerObject, ControllingSideTakesOneAnswerFromItsCallee) {
  Host host;
  Caller caller("host");
  Deliver(host.peer.get(), Relayed("caller", "host", true, caller.Offer()));
  Emitted answer;
  ASSERT_TRUE(host.emitter.WaitFor("answer", &answer));
  LogCount outside("outside the call, dropped");
  LogCount unexpected("unexpected answer, dropped");
  LogCount applied("answer sdp=");
  // From someone else: dropped.
  Deliver(caller.peer.get(), Relayed("intruder", "caller", false, answer.text));
  EXPECT_EQ(outside.count(), 1);
  Deliver(caller.peer.get(), Relayed("host", "caller", false, answer.text));
  EXPECT_EQ(applied.count(), 1);
  // A second answer, now in stable state, is dropped; the call stands.
  Deliver(caller.peer.get(), Relayed("host", "caller", false, answer.text));
  EXPECT_EQ(unexpected.count(), 1);
  EXPECT_EQ(applied.count(), 1);
  EXPECT_TRUE(caller.peer->has_connection());
}

// Every line logged, verbose ones included, while it lives.
class LogLines : public rtc::LogSink {
 public:
  LogLines() { rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE); }
  ~LogLines() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(lines_);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The ICE user fragment and password of the SDP text inside a relayed JSON text (every
// bundled section repeats them).
std::vector<std::string> IceCredentials(const std::string& relayed) {
  Json::Value json;
  Json::Reader().parse(relayed, json);
  const std::string sdp = json["sdp"].asString();
  std::vector<std::string> found;
  for (const char* key : {"a=ice-ufrag:([A-Za-z0-9+/]+)", "a=ice-pwd:([A-Za-z0-9+/]+)"}) {
    std::smatch match;
    if (std::regex_search(sdp, match, std::regex(key)))
      found.push_back(match[1]);
  }
  return found;
}

// A real offer and answer, a candidate and the relayed texts, each logged at verbose: the
// ICE credentials stand in none of the peer's lines, and not in the log file, where
// WebRTC's own lines name them too.
TEST(PeerObject, LogLinesLeaveTheIceCredentialsOut) {
  quorvale::ScopedTempDir dir("quorvale-peer-log");
  LogLines lines;
  std::vector<std::string> credentials;
  {
    quorvale::FileRotatingLogSink file(dir.path().string(), "quorvale", 1 << 22, 2);
    ASSERT_TRUE(file.Init());
    rtc::LogMessage::AddLogToStream(&file, rtc::LS_VERBOSE);
    {
      Host host;
      Caller caller("host");
      const std::string offer = caller.Offer();
      Deliver(host.peer.get(), Relayed("caller", "host", true, offer));
      Emitted answer;
      ASSERT_TRUE(host.emitter.WaitFor("answer", &answer));
      const std::vector<std::string> caller_ice = IceCredentials(offer);
      const std::vector<std::string> host_ice = IceCredentials(answer.text);
      ASSERT_EQ(caller_ice.size(), 2u);
      ASSERT_EQ(host_ice.size(), 2u);
      credentials = {caller_ice[0], caller_ice[1], host_ice[0], host_ice[1]};
      // Before the answer: logged, then refused, so nothing is ever sent to its address.
      Json::Value candidate;
      candidate["type"] = "candidate";
      candidate["sdpMid"] = "0";
      candidate["sdpMLineIndex"] = 0;
      candidate["candidate"] =
          "candidate:1 1 udp 2122260223 192.0.2.9 5000 typ host generation 0 ufrag " + host_ice[0] +
          " network-id 1";
      Deliver(caller.peer.get(),
              Relayed("host", "caller", false, Json::FastWriter().write(candidate)));
      Deliver(caller.peer.get(), Relayed("host", "caller", false, answer.text));
    }
    rtc::LogMessage::RemoveLogToStream(&file);
  }

  size_t peer_lines = 0;
  for (const std::string& line : lines.Take()) {
    const bool ours = line.find("SendSioMessage") != std::string::npos ||
                      line.find("OnSioMessageProc") != std::string::npos ||
                      line.find("OnIceCandidate") != std::string::npos;
    if (!ours)
      continue;
    ++peer_lines;
    for (const std::string& credential : credentials)
      EXPECT_EQ(line.find(credential), std::string::npos) << credential << " in " << line;
  }
  EXPECT_GE(peer_lines, 4u);

  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::ifstream in(entry.path());
    std::stringstream contents;
    contents << in.rdbuf();
    text += contents.str();
  }
  for (const char* logged : {"SendSioMessage, msg=", "offer sdp=", "answer sdp=", "candidate sdp=",
                             "a=ice-pwd:<redacted>"})
    EXPECT_NE(text.find(logged), std::string::npos) << logged;
  for (const std::string& credential : credentials)
    EXPECT_EQ(text.find(credential), std::string::npos)
        << credential << " in " << text.substr(text.rfind('\n', text.find(credential)) + 1, 200);
}

TEST(PeerObject, UnboundPeerIgnoresStatusAndMessages) {
  Host host;
  host.peer->UnBind();
  Caller caller("host");
  Deliver(host.peer.get(), Relayed("caller", "host", true, caller.Offer()));
  EXPECT_FALSE(host.peer->has_connection());
  EXPECT_EQ(host.emitter.Count("answer"), 0);

  FakeEmitter emitter;
  auto peer = rtc::make_ref_counted<QuietPeer>(&emitter);
  peer->set_remote_id("host");
  peer->Bind();
  peer->UnBind();
  peer->OnStatus(Status("host", true));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(peer->has_connection());
  EXPECT_EQ(emitter.Count("offer"), 0);

  // Bound again, the same threads serve the next call.
  rtc::Thread* signaling_thread = peer->threads().signaling();
  peer->Bind();
  peer->OnStatus(Status("host", true));
  Emitted offer;
  EXPECT_TRUE(emitter.WaitFor("offer", &offer));
  EXPECT_EQ(peer->threads().signaling(), signaling_thread);
  peer->UnBind();
  EXPECT_TRUE(peer->exiting());
  EXPECT_FALSE(peer->has_connection());
}

TEST(PeerObject, StatisticsTickOncePerSecondForTheCurrentCallOnly) {
  Caller caller("host");
  caller.Offer();
  std::this_thread::sleep_for(2500ms);
  const int first = caller.owner.stats.load();
  EXPECT_GE(first, 1);
  EXPECT_LE(first, 3);
  // A restart within a second must not double the chain.
  caller.peer->UnBind();
  caller.peer->Bind();
  caller.peer->OnStatus(Status("host", true));
  std::this_thread::sleep_for(300ms);
  const int restart = caller.owner.stats.load();
  std::this_thread::sleep_for(3000ms);
  EXPECT_LE(caller.owner.stats.load() - restart, 4);
  caller.peer->UnBind();
  const int ended = caller.owner.stats.load();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(caller.owner.stats.load(), ended);
}

TEST(PeerObject, SendingWithoutChannelsOrAfterClearFails) {
  Caller caller("host");
  caller.Offer();
  // Created but not open: every packet is refused.
  EXPECT_FALSE(caller.peer->SendCustomData(std::string(2, '\x05')));
  EXPECT_FALSE(caller.peer->SendData("no-such-label", "xx"));
  EXPECT_TRUE(caller.peer->GetChannel("custom-message"));
  caller.peer->Clear();
  EXPECT_FALSE(caller.peer->GetChannel("custom-message"));
  EXPECT_FALSE(caller.peer->SendCustomData(std::string(2, '\x05')));
  // A second Clear only logs.
  caller.peer->Clear();
}

// The main thread unbinds while the signaling thread waits for a script call
// on the main queue: the unbind must keep serving the main queue.
TEST(PeerObject, UnbindOnTheMainThreadServesABlockedScriptCall) {
  quorvale::GCDService& gcd = quorvale::GCDService::Shared();
  ASSERT_TRUE(gcd.BindMainThread());
  Caller caller("host");
  caller.Offer();
  std::atomic<bool> script_ran{false};
  caller.peer->threads().signaling()->PostTask(
      [&] { gcd.InvokeToMainQueue([&] { script_ran.store(true); }); });
  std::this_thread::sleep_for(50ms);
  auto start = std::chrono::steady_clock::now();
  caller.peer->UnBind();
  EXPECT_TRUE(script_ran.load());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A session's peer: nothing is relayed, no capture, no remote video.
class IdlePeer : public CallSessionDelegate {
 public:
  void Relay(const RelayPayload&) override {}
  CaptureSource CreateCaptureSource(rtc::scoped_refptr<quorvale::FrameChanges>) override {
    return {};
  }
  void RegisterRemoteVideo(rtc::scoped_refptr<webrtc::VideoTrackInterface>) override {}
  void UnregisterRemoteVideo() override {}
  void AskRemoteStatus() override {}
  void OnSessionEnded(CallEnd reason) override { ends.push_back(reason); }
  // The ends the session reported, on its thread.
  std::vector<CallEnd> ends;
};

std::string KeyDown(uint32_t code, uint32_t modifiers) {
  quorvale::protobuf::KeyboardData key;
  key.set_event(0);
  key.set_key_code(code);
  key.set_keyboard_state(modifiers);
  return MakeMessage(MSG_KEYBOARD_DATA, key.SerializeAsString());
}

std::string LeftDown() {
  quorvale::protobuf::MouseData mouse;
  mouse.set_event(4);
  mouse.set_button_state(1);
  return MakeMessage(MSG_MOUSE_DATA, mouse.SerializeAsString());
}

// The session going is all it takes: the key and the button that the controller holds
// down go up on this host, though another thread still holds the call's protocol, and
// nothing of that call is injected after it.
TEST(CallSession, GoingLetsGoOfTheInputItHolds) {
  // The session's thread: it checks that it is made and ended there.
  rtc::AutoThread session_thread;
  FakeCallPeer host;
  IdlePeer idle;
  auto session = std::make_unique<CallSession>(
      CallSession::Peer{&host, &idle, &host.lockout, rtc::Thread::Current(),
                        std::shared_ptr<CallLink>(&host, [](CallLink*) {})},
      false, quorvale::DisplayDevice::DisplayList(), CallSession::Limits());
  std::shared_ptr<CallProtocol> call = session->protocol();
  call->OnCustomMessage(MakeMessage(MSG_REQUEST_CONNECT, std::string(2, '\0')));
  ASSERT_EQ(call->control().AcceptConnect(0), 0);
  call->OnMouseKeyboardMessage(KeyDown(5, 2));
  call->OnMouseKeyboardMessage(LeftDown());
  host.recorded.Take();

  session.reset();
  EXPECT_EQ(host.recorded.Take(), (std::vector<std::string>{"key_up 5", "mouse_up 0"}));
  call->OnMouseKeyboardMessage(KeyDown(6, 0));
  call->OnMouseKeyboardMessage(LeftDown());
  EXPECT_TRUE(host.recorded.Take().empty());
}

// However many ends a call meets (a loss noticed as a hang-up is asked, the channels closing
// and the remote's EndCall as the call goes), its peer hears of the first alone, and a loss
// reports its state to the script only when no EndCall went before it.
TEST(CallSession, EndsOnceWhateverEndsIt) {
  struct Case {
    const char* name;
    bool hang_up_first;
    CallEnd reported;
    std::vector<int> states;
  };
  const Case cases[] = {
      {"a loss first",
       false,
       CallEnd::kConnectionFailed,
       {CONNECT_STATE_PEER_REQ_CONN, CONNECT_STATE_PEER_CANCEL}},
      {"a hang-up first", true, CallEnd::kHungUp, {CONNECT_STATE_PEER_REQ_CONN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtc::AutoThread session_thread;
    FakeCallPeer host;
    IdlePeer idle;
    CallSession::Limits limits;
    limits.status_check_ms = 0;
    auto session = std::make_unique<CallSession>(
        CallSession::Peer{&host, &idle, &host.lockout, rtc::Thread::Current()}, false,
        quorvale::DisplayDevice::DisplayList(), limits);
    std::shared_ptr<CallProtocol> call = session->protocol();
    call->OnCustomMessage(MakeMessage(MSG_REQUEST_CONNECT, std::string(2, '\0')));
    if (c.hang_up_first) {
      // Through the call's own link, posted to the session (the EndCall finds no channel).
      call->control().HangUp(END_CALL_HANGUP, 0);
      for (int i = 0; i < 100 && !session->ended(); ++i)
        rtc::Thread::Current()->ProcessMessages(10);
      ASSERT_TRUE(session->ended());
    }
    session->End(CallEnd::kConnectionFailed);
    session->End(CallEnd::kChannelClosed);
    call->link().End(CallEnd::kRemoteHungUp, 0);
    for (int i = 0; i < 100 && idle.ends.empty(); ++i)
      rtc::Thread::Current()->ProcessMessages(10);
    // Whatever was still queued runs too.
    rtc::Thread::Current()->ProcessMessages(0);
    EXPECT_EQ(idle.ends, std::vector<CallEnd>{c.reported});
    EXPECT_EQ(host.reports.StateCodes(), c.states);
    session.reset();
  }
}

}  // namespace
