// One side of a hostile-peer test between two network namespaces, through the real signaling
// server. Run as
//   --gtest_filter=Hostile.Host                                   in the host's namespace,
//   --gtest_filter=Hostile.<Case>                                 in the attacker's;
// in the reverse cases the host is the attacker (Hostile.<Case>Host) and the other side a
// real controller (Hostile.<Case>).
// QUORVALE_NETNS_DIR names the shared folder (marks, probes, the host's log, ca.crt),
// QUORVALE_NETNS_SERVER_URL the server as this side reaches it. tests/hostile/hostile.sh
// runs both. The attacker asks the host what it saw by writing probe-<n> (a command) and
// reading report-<n> (key=value lines), and reads the host's log for the drop lines.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/device_info_texts.h"
#include "base/framing.h"
#include "base/video_bounds.h"
#include "gtest/gtest.h"
#include "peer/call/connect_state.h"
#include "platform/gcd_service.h"
#include "protobuf/quorvale.protobuf.pb.h"
#include "remote/remote_video.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "tests/hostile/hostile_peers.h"
#include "tests/peer/log_count.h"
#include "tests/peer/recording_controlled.h"
#include "tests/peer/recording_script.h"
#include "tests/platform/xvfb_server.h"

namespace hostile {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quorvale::test::RecordingScript;
using quorvale::test::WaitUntil;
using Report = std::map<std::string, std::string>;

std::string Env(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}
std::string Dir() {
  return Env("QUORVALE_NETNS_DIR");
}
std::string PathOf(const std::string& name) {
  return Dir() + "/" + name;
}
bool Exists(const std::string& name) {
  return access(PathOf(name).c_str(), F_OK) == 0;
}
// Written whole, then renamed: the other side never reads half a file.
void WriteFile(const std::string& name, const std::string& text) {
  const std::string tmp = PathOf(name + ".tmp");
  std::ofstream(tmp) << text;
  rename(tmp.c_str(), PathOf(name).c_str());
}
std::string ReadFile(const std::string& name) {
  std::ifstream in(PathOf(name));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  }
  return -1;
}

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    rtc::LogMessage::LogToDebug(getenv("QUORVALE_NETNS_VERBOSE") ? rtc::LS_VERBOSE
                                                                 : rtc::LS_WARNING);
    rtc::LogMessage::LogTimestamps();
  }
};

// How late the main queue runs a block posted every 20 ms: a stalled main window shows here.
class Heartbeat {
 public:
  Heartbeat() {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        const auto posted = Clock::now();
        quorvale::GCDService::Shared().SubmitToMainQueue([this, posted] {
          const long late =
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - posted).count();
          std::lock_guard<std::mutex> lock(mutex_);
          worst_ms_ = std::max(worst_ms_, late);
        });
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  ~Heartbeat() {
    stop_.store(true);
    thread_.join();
  }
  // The worst lateness since the last call.
  long TakeWorst() {
    std::lock_guard<std::mutex> lock(mutex_);
    const long worst = worst_ms_;
    worst_ms_ = 0;
    return worst;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  long worst_ms_ = 0;
  std::thread thread_;
};

std::string Join(const std::vector<int>& values) {
  std::string text;
  for (int v : values)
    text += (text.empty() ? "" : ",") + std::to_string(v);
  return text;
}

// Serves one test as the host; `on_command` sees each probe's command first.
void RunHost(PeerFactory factory = {},
             const std::function<void(const std::string&)>& on_command = {}) {
  auto recording = std::make_unique<RecordingControlled>();
  RecordingControlled& injector = *recording;  // owned by the signaling object below
  quorvale::DeviceInfoTexts::Set({"主机用户", "hostile-machine", "", "zh-CN"});
  quorvale::test::XvfbServer screen;
  ASSERT_TRUE(screen.Start(1024, 768));
  quorvale::GCDService& gcd = quorvale::GCDService::Shared();
  ASSERT_TRUE(gcd.BindMainThread());

  HostScript script;
  rtc::scoped_refptr<signaling> sig(new rtc::RefCountedObject<signaling>(std::move(factory)));
  sig->set_observer(script.observer());
  sig->set_controlled_input_for_testing(
      quorvale::ControlledInput::CreateWith(std::move(recording)));
  script.set_signaling(sig.get());
  sig->set_ca_file(PathOf("certs/ca.crt"));
  sig->set_connect_timeout(5000);
  ASSERT_EQ(sig->connect(Env("QUORVALE_NETNS_SERVER_URL"), kHostId), 0);
  ASSERT_TRUE(sig->find_peer(kHostId));

  size_t injected = 0;
  std::string injected_calls;
  Heartbeat heartbeat;
  WriteFile("host-ready", "");
  for (int n = 1;; ++n) {
    const std::string probe = "probe-" + std::to_string(n);
    ASSERT_TRUE(gcd.WaitServingMainQueue([&] { return Exists(probe) || Exists("done"); }, 400s));
    if (!Exists(probe))
      break;
    const std::string command = ReadFile(probe);
    if (on_command)
      on_command(command);
    peer_object* own = dynamic_cast<peer_object*>(sig->find_peer(kHostId));
    ASSERT_TRUE(own);
    int ret = 0;
    if (command == "accept")  // the host's user, from a dialog still showing
      ret = own->AcceptConnect(0, "");
    for (const std::string& call : injector.Take()) {
      ++injected;
      injected_calls += call + ";";
    }
    std::string ids;
    for (const std::string& id : script.Ids())
      ids += (ids.empty() ? "" : ",") + id;
    std::ostringstream report;
    report << "ret=" << ret << "\n"
           << "injected=" << injected << "\n"
           << "injected_calls=" << injected_calls << "\n"
           << "clipboard=" << script.Count("onClipboardData") << "\n"
           << "verify=" << script.Count("onRequestVerifyPassword") << "\n"
           << "accepted=" << (own->accepted() ? 1 : 0) << "\n"
           << "remote=" << own->remote_id() << "\n"
           << "states=" << Join(script.States()) << "\n"
           << "ids=" << ids << "\n"
           << "rss_kb=" << RssKb() << "\n"
           << "pending=" << gcd.PendingBlocks() << "\n"
           << "late_ms=" << heartbeat.TakeWorst() << "\n";
    WriteFile("report-" + std::to_string(n), report.str());
  }
  sig->free();
}

TEST_F(Hostile, Host) {
  RunHost();
}

// The host of the oversized-video case: its own video is frames of 8200 x 16 until the
// controller's probe "real" asks for frames of a real size.
TEST_F(Hostile, OversizedVideoHost) {
  auto source = rtc::make_ref_counted<OversizedSource>();
  RunHost(
      [source](SignalingEmitter* emitter) -> rtc::scoped_refptr<PeerInterface> {
        return rtc::scoped_refptr<PeerInterface>(
            new rtc::RefCountedObject<HostilePeer>(emitter, source));
      },
      [source](const std::string& command) {
        if (command == "real")
          source->SendRealFrames();
      });
}

// ---- The attacker. ----

// One probe of the host: the command runs there, the report comes back.
Report Probe(const std::string& command = "report") {
  static int n = 0;
  ++n;
  const std::string report = "report-" + std::to_string(n);
  WriteFile("probe-" + std::to_string(n), command);
  if (!WaitUntil([&] { return Exists(report); }, 30s)) {
    ADD_FAILURE() << "no " << report << " from the host";
    return {};
  }
  Report values;
  std::istringstream lines(ReadFile(report));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos)
      values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}
long Number(const Report& report, const std::string& key) {
  auto it = report.find(key);
  return it == report.end() || it->second.empty() ? -1 : std::stol(it->second);
}

// How often `text` stands in the host's log so far.
size_t HostLogCount(const std::string& text) {
  const std::string log = ReadFile("host.log");
  size_t count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
    ++count;
  return count;
}

class Attacker {
 public:
  explicit Attacker(bool forge_src) {
    auto factory = [this, forge_src](SignalingEmitter* real) -> rtc::scoped_refptr<PeerInterface> {
      SignalingEmitter* emitter = real;
      if (forge_src) {
        emitters_.push_back(std::make_unique<ForgingEmitter>(real));
        emitter = emitters_.back().get();
      }
      return rtc::scoped_refptr<PeerInterface>(new rtc::RefCountedObject<AttackerPeer>(emitter));
    };
    sig_ = rtc::scoped_refptr<signaling>(new rtc::RefCountedObject<signaling>(factory));
    sig_->set_observer(script_.observer());
  }
  ~Attacker() { sig_->free(); }

  bool Connect() {
    sig_->set_ca_file(PathOf("certs/ca.crt"));
    sig_->set_connect_timeout(5000);
    return sig_->connect(Env("QUORVALE_NETNS_SERVER_URL"), kAttackerId) == 0 &&
           WaitUntil([] { return Exists("host-ready"); }, 30s);
  }

  // Starts call number `call` and waits for its channels.
  AttackerPeer* Call(const std::string& password, size_t call) {
    if (sig_->start(kHostId, password, 0, 0, true) != 0)
      return nullptr;
    auto* peer = dynamic_cast<AttackerPeer*>(sig_->find_peer(kHostId));
    if (!peer || !script_.WaitConnect(kHostId, CONNECT_STATE_CONN_CONNECTED, call, 30s))
      return nullptr;
    auto open = [&](const char* label) {
      auto channel = peer->GetChannel(label);
      return channel && channel->channel()->state() == webrtc::DataChannelInterface::kOpen;
    };
    // A host that refuses at once (its lockout) may end the call before both channels open.
    if (!WaitUntil(
            [&] { return (open("custom-message") && open("mouse-keyboard")) || peer->exiting(); },
            10s))
      return nullptr;
    return peer;
  }
  void End(AttackerPeer* peer) {
    sig_->hangup(kHostId, 2);
    WaitUntil([&] { return peer->exiting(); }, 10s);
    peer->UnBind();
  }

  signaling* operator->() const { return sig_.get(); }
  RecordingScript& script() { return script_; }

 private:
  RecordingScript script_;
  std::vector<std::unique_ptr<ForgingEmitter>> emitters_;
  rtc::scoped_refptr<signaling> sig_;
};

// ---- The messages an attacker sends, valid in form. ----

std::string Mouse(uint32_t event, int32_t x, int32_t y) {
  quorvale::protobuf::MouseData m;
  m.set_event(event);
  m.set_x(x);
  m.set_y(y);
  m.set_button_state(1);
  return m.SerializeAsString();
}
std::string Key(uint32_t code) {
  quorvale::protobuf::KeyboardData k;
  k.set_event(2);
  k.set_key_code(code);
  k.set_keyboard_state(1);
  return k.SerializeAsString();
}
std::string Cursor(uint32_t id, bool with_pixels) {
  quorvale::protobuf::SetCursorData c;
  c.set_id(id);
  c.set_x(3);
  c.set_y(4);
  c.set_width(2);
  c.set_height(2);
  if (with_pixels)
    c.set_data(std::string(16, '\x7f'));
  return c.SerializeAsString();
}
std::string Clipboard(const std::string& data) {
  quorvale::protobuf::SetClipboardData c;
  c.set_type("text");
  c.set_data(data);
  return c.SerializeAsString();
}
std::string Resolution() {
  quorvale::protobuf::SetResolution r;
  r.set_index(1);
  r.set_width(640);
  r.set_height(480);
  return r.SerializeAsString();
}
std::string Bitrate() {
  quorvale::protobuf::SetBitrate b;
  b.set_value(quorvale::protobuf::SetBitrate::QUALITY);
  return b.SerializeAsString();
}
std::string ActiveScreen() {
  quorvale::protobuf::SetActiveScreen s;
  s.set_index(1);
  return s.SerializeAsString();
}
std::string ShowCursor() {
  quorvale::protobuf::SetShowRemoteCursor s;
  s.set_value(true);
  return s.SerializeAsString();
}

struct Sent {
  MessageType code;
  const char* label;
  std::string body;
};

constexpr char kCustom[] = "custom-message";
constexpr char kInput[] = "mouse-keyboard";

// Every message a controller may send that acts on the host once the call is accepted.
std::vector<Sent> ActingMessages() {
  return {
      {MSG_MOUSE_DATA, kInput, Mouse(2, 100, 200)},
      {MSG_MOUSE_DATA, kInput, Mouse(4, 100, 200)},
      {MSG_KEYBOARD_DATA, kInput, Key(65)},
      {MSG_SET_CURSOR_ID, kInput, Cursor(1, false)},
      {MSG_SET_CURSOR_DATA, kInput, Cursor(1, true)},
      {MSG_SET_CURSOR_POS, kInput, Cursor(0, false)},
      {MSG_CLEAR_CURSORS, kInput, ""},
      {MSG_SET_CLIPBOARD_DATA, kCustom, Clipboard("粘贴 this")},
      {MSG_SET_RESOLUTION, kCustom, Resolution()},
      {MSG_SET_BITRATE, kCustom, Bitrate()},
      {MSG_SET_ACTIVE_SCREEN, kCustom, ActiveScreen()},
      {MSG_SET_SHOW_REMOTE_CURSOR, kCustom, ShowCursor()},
      {MSG_CUSTOM_MOUSE_DATA, kCustom, Mouse(2, 1, 1)},
  };
}

std::vector<uint16_t> Since(const std::vector<uint16_t>& all, size_t from) {
  return std::vector<uint16_t>(all.begin() + std::min(from, all.size()), all.end());
}
std::string Show(const std::vector<uint16_t>& codes) {
  std::string text;
  for (uint16_t c : codes)
    text += std::to_string(c) + " ";
  return text;
}

// Before the host's user accepts, a caller's input, cursor, clipboard and settings messages,
// each on its own channel and on the other one, change nothing on the host and bring
// nothing back; and no video comes.
TEST_F(Hostile, BeforeAccept) {
  Attacker attacker(false);
  ASSERT_TRUE(attacker.Connect());
  AttackerPeer* peer = attacker.Call("", 1);
  ASSERT_TRUE(peer);
  // The host asks its user: 1 on its side, waiting here.
  ASSERT_TRUE(attacker.script().WaitConnect(kHostId, CONNECT_STATE_WAIT_ACCEPT, 1, 10s));
  std::this_thread::sleep_for(1s);  // the handshake's own messages settle
  const Report before = Probe();
  ASSERT_EQ(Number(before, "accepted"), 0);
  const size_t received_at = peer->Received().size();
  const char* const kSettingDrops[] = {"OnSetResolution, call not accepted",
                                       "OnSetBitrate, call not accepted",
                                       "OnSetActiveScreen, call not accepted"};
  std::vector<size_t> drops_before;
  for (const char* line : kSettingDrops)
    drops_before.push_back(HostLogCount(line));

  for (int round = 0; round < 3; ++round) {
    for (const Sent& m : ActingMessages()) {
      SCOPED_TRACE(m.code);
      const std::string message = MakeMessage(m.code, m.body);
      EXPECT_TRUE(peer->SendData(m.label, message));
      EXPECT_TRUE(peer->SendData(m.label == kInput ? kCustom : kInput, message));
    }
  }
  // A message that only arrives after its answer would have: the host has taken them all.
  std::this_thread::sleep_for(3s);
  const Report after = Probe();
  EXPECT_EQ(Number(after, "injected"), Number(before, "injected")) << after.at("injected_calls");
  EXPECT_EQ(Number(after, "clipboard"), Number(before, "clipboard"));
  EXPECT_EQ(Number(after, "accepted"), 0);
  EXPECT_EQ(after.at("states"), before.at("states"));
  EXPECT_EQ(Since(peer->Received(), received_at), std::vector<uint16_t>{})
      << Show(Since(peer->Received(), received_at));
  EXPECT_EQ(peer->frames(), 0);
  // What the host cannot show changed: its settings, each dropped with its line.
  for (size_t i = 0; i < std::size(kSettingDrops); ++i)
    EXPECT_EQ(HostLogCount(kSettingDrops[i]), drops_before[i] + 3) << kSettingDrops[i];
  // The host's window still shows the request: the call itself goes on.
  EXPECT_FALSE(peer->exiting());
  attacker.End(peer);
  WriteFile("done", "");
}

// Password guessing: five wrong passwords end the call, and nothing said after that reaches
// the password check. An accept from a dialog of a caller who has gone is refused.
TEST_F(Hostile, Passwords) {
  Attacker attacker(false);
  ASSERT_TRUE(attacker.Connect());
  AttackerPeer* peer = attacker.Call("guess-1", 1);
  ASSERT_TRUE(peer);
  for (int guess = 2; guess <= 5; ++guess) {
    ASSERT_TRUE(
        attacker.script().WaitConnect(kHostId, CONNECT_STATE_PWD_VERIFY_FAIL, guess - 1, 15s));
    EXPECT_EQ(peer->Call("guess-" + std::to_string(guess)), 0);
  }
  // The fifth refusal ends the call from the host's side.
  ASSERT_TRUE(WaitUntil([&] { return peer->exiting(); }, 20s));
  for (int guess = 6; guess <= 8; ++guess)
    peer->Call(guess == 8 ? kPassword : "guess-" + std::to_string(guess));
  std::this_thread::sleep_for(1s);
  const Report guessed = Probe();
  EXPECT_EQ(Number(guessed, "verify"), 5);
  EXPECT_EQ(Number(guessed, "accepted"), 0);
  EXPECT_EQ(HostLogCount("too many wrong passwords, call ended"), 1u);
  peer->UnBind();

  // Calling again gives no more guesses: not even the right password is checked now. A
  // guess that reached the host before its side of the call had ended met the lockout too.
  const size_t refused_before =
      attacker.script().CountConnect(kHostId, CONNECT_STATE_PWD_VERIFY_FAIL);
  const size_t lockout_before = HostLogCount("no check until the lockout ends");
  EXPECT_LE(refused_before, 5u + lockout_before);
  peer = attacker.Call(kPassword, 2);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(WaitUntil([&] { return peer->exiting(); }, 20s));
  const Report locked = Probe();
  EXPECT_EQ(Number(locked, "verify"), 5);
  EXPECT_EQ(Number(locked, "accepted"), 0);
  // Refused as a wrong password would be, so the lockout tells a guesser nothing.
  EXPECT_EQ(attacker.script().CountConnect(kHostId, CONNECT_STATE_PWD_VERIFY_FAIL),
            refused_before + 1);
  EXPECT_EQ(HostLogCount("no check until the lockout ends"), lockout_before + 1);
  peer->UnBind();
  std::this_thread::sleep_for(1s);  // the host clears its side of a hang-up 300 ms later

  // A caller without a password asks, and gives up while the host's dialog shows.
  peer = attacker.Call("", 3);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Probe().at("states").find(std::to_string(CONNECT_STATE_PEER_REQ_CONN)) !=
               std::string::npos;
      },
      15s));
  attacker.End(peer);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Probe().at("states").find(std::to_string(CONNECT_STATE_PEER_CANCEL)) !=
               std::string::npos;
      },
      15s));
  const Report stale = Probe("accept");
  EXPECT_EQ(Number(stale, "ret"), -1);
  EXPECT_EQ(Number(stale, "accepted"), 0);
  EXPECT_EQ(attacker.script().CountConnect(kHostId, CONNECT_STATE_AUTH_SUCCESS), 0u);
  WriteFile("done", "");
}

// An accepted caller sends every message type cut short, messages above the size any
// message may have, and packets that break the framing: each is dropped with a log line,
// and the host goes on serving the call.
TEST_F(Hostile, Malformed) {
  Attacker attacker(false);
  ASSERT_TRUE(attacker.Connect());
  AttackerPeer* peer = attacker.Call(kPassword, 1);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(attacker.script().WaitConnect(kHostId, CONNECT_STATE_AUTH_SUCCESS, 1, 15s));
  ASSERT_TRUE(WaitUntil([&] { return Number(Probe(), "accepted") == 1; }, 10s));

  struct Cut {
    Sent message;
    const char* log;  // the host's line for it
  };
  const std::vector<Cut> cuts = {
      {{MSG_MOUSE_DATA, kInput, Mouse(2, 100, 200)}, "parse MouseData fail, dropped"},
      {{MSG_KEYBOARD_DATA, kInput, Key(65)}, "parse KeyboardData fail, dropped"},
      {{MSG_SET_CLIPBOARD_DATA, kCustom, Clipboard("剪贴板")}, "OnSetClipboardData, parse fail"},
      {{MSG_SET_RESOLUTION, kCustom, Resolution()}, "OnSetResolution, parse fail"},
      {{MSG_SET_BITRATE, kCustom, Bitrate()}, "OnSetBitrate, parse fail"},
      {{MSG_SET_ACTIVE_SCREEN, kCustom, ActiveScreen()}, "OnSetActiveScreen, parse fail"},
      {{MSG_SET_SHOW_REMOTE_CURSOR, kCustom, ShowCursor()}, "OnSetShowRemoteCursor, parse fail"},
      {{MSG_CUSTOM_MOUSE_DATA, kCustom, Mouse(2, 1, 1)}, "OnCustomMouseData, parse fail"},
      {{MSG_CALL, kCustom, std::string("\x0a\x05gu", 4)}, "parse Call fail"},
      {{MSG_END_CALL, kCustom, std::string("\x08\x80", 2)}, "parse EndCall fail"},
      {{MSG_REQUEST_CONNECT, kCustom, std::string("\x01", 1)}, "OnRequestConnect"},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.message.code);
    const size_t before = HostLogCount(cut.log);
    const std::string& body = cut.message.body;
    // The last byte gone: the last field is cut in the middle.
    ASSERT_TRUE(peer->SendData(cut.message.label,
                               MakeMessage(cut.message.code, body.substr(0, body.size() - 1))));
    EXPECT_TRUE(WaitUntil([&] { return HostLogCount(cut.log) > before; }, 5s));
  }

  // Above the largest message the host puts together, on both channels: 16 MB, which a
  // loaded machine's SCTP took over 30 s to carry (the bound is a failure limit).
  const std::string huge(kMaxAssembledMessageSize + 1000, 'x');
  for (const char* label : {kCustom, kInput}) {
    SCOPED_TRACE(label);
    const size_t before =
        HostLogCount("message too large, dropped") + HostLogCount("queue full, packet dropped");
    EXPECT_TRUE(peer->SendData(label, MakeMessage(MSG_SET_CLIPBOARD_DATA, huge)));
    EXPECT_TRUE(WaitUntil(
        [&] {
          return HostLogCount("message too large, dropped") +
                     HostLogCount("queue full, packet dropped") >
                 before;
        },
        150s));
  }
  // Broken framing: an unknown marker, a piece with nothing before it, a message that never
  // ends, a message too short for its code.
  const size_t markers = HostLogCount("unknown fragment marker");
  EXPECT_TRUE(peer->SendPacket(kInput, "\x07" + MakeMessage(MSG_MOUSE_DATA, Mouse(2, 5, 5))));
  EXPECT_TRUE(WaitUntil([&] { return HostLogCount("unknown fragment marker") > markers; }, 5s));
  EXPECT_TRUE(peer->SendPacket(kInput, "\x02" + MakeMessage(MSG_MOUSE_DATA, Mouse(2, 6, 6))));
  EXPECT_TRUE(peer->SendPacket(kInput, "\x00" + MakeMessage(MSG_MOUSE_DATA, Mouse(2, 7, 7))));
  EXPECT_TRUE(peer->SendPacket(kInput, std::string("\x03\x01", 2)));

  // Still served: a valid move lands, and the garbage above injected nothing else.
  const long injected = Number(Probe(), "injected");
  EXPECT_TRUE(peer->SendMouseData(2, 42, 43, 0, 0));
  ASSERT_TRUE(WaitUntil([&] { return Number(Probe(), "injected") > injected; }, 10s));
  const Report last = Probe();
  EXPECT_EQ(Number(last, "accepted"), 1);
  EXPECT_EQ(Number(last, "clipboard"), 0);
  attacker.End(peer);
  WriteFile("done", "");
}

// An accepted caller floods 2001: the host's memory stays bounded and its main window keeps
// running.
TEST_F(Hostile, Flood) {
  Attacker attacker(false);
  ASSERT_TRUE(attacker.Connect());
  AttackerPeer* peer = attacker.Call(kPassword, 1);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(attacker.script().WaitConnect(kHostId, CONNECT_STATE_AUTH_SUCCESS, 1, 15s));
  ASSERT_TRUE(WaitUntil([&] { return Number(Probe(), "accepted") == 1; }, 10s));
  Probe();  // resets the main queue's worst lateness
  const std::string move = MakeMessage(MSG_MOUSE_DATA, Mouse(2, 300, 300));
  std::vector<long> rss;
  for (int burst = 0; burst < 3; ++burst) {
    const auto end = Clock::now() + 5s;
    size_t sent = 0;
    while (Clock::now() < end) {
      // The channel's own buffer full is the sender's limit, not the host's.
      if (peer->SendData(kInput, move))
        ++sent;
      else
        std::this_thread::yield();
    }
    const Report during = Probe();
    rss.push_back(Number(during, "rss_kb"));
    std::printf(
        "hostile: flood burst %d: sent %zu, host rss %ld kB, main queue late %ld ms, pending %ld\n",
        burst, sent, rss.back(), Number(during, "late_ms"), Number(during, "pending"));
    EXPECT_GT(sent, 1000u);
    // Wide bounds: a stalled main window is seconds late, a busy machine tens of ms.
    EXPECT_LT(Number(during, "late_ms"), 3000);
    EXPECT_LT(Number(during, "pending"), 1000);
  }
  // The later bursts need no more memory than the first took.
  EXPECT_LT(rss[2] - rss[0], 64 * 1024) << rss[0] << " " << rss[1] << " " << rss[2];
  EXPECT_EQ(Number(Probe(), "accepted"), 1);
  attacker.End(peer);
  WriteFile("done", "");
}

// Every envelope the caller sends names another id as its sender: the server stamps the
// caller's own id over it, and the host knows the call only under that id.
TEST_F(Hostile, ForgedSrc) {
  Attacker attacker(true);
  ASSERT_TRUE(attacker.Connect());
  AttackerPeer* peer = attacker.Call(kPassword, 1);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(attacker.script().WaitConnect(kHostId, CONNECT_STATE_AUTH_SUCCESS, 1, 15s));
  EXPECT_EQ(peer->SetClipboardData("text", "hello"), 0);
  ASSERT_TRUE(WaitUntil([&] { return Number(Probe(), "clipboard") == 1; }, 10s));
  const Report report = Probe();
  EXPECT_EQ(report.at("remote"), kAttackerId);
  EXPECT_EQ(report.at("ids"), kAttackerId);
  EXPECT_EQ(ReadFile("server.log").find(kForgedId), std::string::npos);
  attacker.End(peer);
  WriteFile("done", "");
}

// ---- A hostile host against a real controller. ----

// The video window's picture, as the engine hands it to the remote-video element.
class CountingDestination : public sciter::video_destination {
 public:
  bool is_alive() override { return true; }
  bool start_streaming(int width, int height, int, sciter::om::iasset*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    starts_.push_back(std::to_string(width) + "x" + std::to_string(height));
    return true;
  }
  bool stop_streaming() override { return true; }
  bool render_frame(const uint8_t*, size_t, int) override {
    frames_.fetch_add(1);
    return true;
  }
  std::vector<std::string> starts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
  }
  int frames() const { return frames_.load(); }

 private:
  std::mutex mutex_;
  std::vector<std::string> starts_;
  std::atomic<int> frames_{0};
};

// The decoded frames of the received track, by width.
class FrameCounter : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    (frame.width() > quorvale::kMaxVideoSide ? oversized_ : real_).fetch_add(1);
  }
  std::atomic<int> oversized_{0};
  std::atomic<int> real_{0};
};

// The host sends frames wider than any display: the controller decodes them, refuses them
// before anything is made for them, logs that once, and keeps its call; the host's later
// frames of a real size are drawn.
TEST_F(Hostile, OversizedVideo) {
  LogCount refused("remote_video, frame of " + std::to_string(OversizedSource::kWidth) + "x" +
                   std::to_string(OversizedSource::kHeight) + " refused");
  RecordingScript script;
  rtc::scoped_refptr<signaling> sig(new rtc::RefCountedObject<signaling>());
  sig->set_observer(script.observer());
  sig->set_ca_file(PathOf("certs/ca.crt"));
  sig->set_connect_timeout(5000);
  ASSERT_EQ(sig->connect(Env("QUORVALE_NETNS_SERVER_URL"), kAttackerId), 0);
  ASSERT_TRUE(WaitUntil([] { return Exists("host-ready"); }, 30s));
  ASSERT_EQ(sig->start(kHostId, kPassword, 0, 0, true), 0);
  ASSERT_TRUE(script.WaitConnect(kHostId, CONNECT_STATE_AUTH_SUCCESS, 1, 30s));
  auto* peer = dynamic_cast<peer_object*>(sig->find_peer(kHostId));
  ASSERT_TRUE(peer);

  // The video window's element, as its document makes it for the registered track.
  auto& videos = sciter::remote_video_factory::instance();
  const std::string id = std::string(kHostId) + "-remote";
  ASSERT_TRUE(WaitUntil([&] { return videos.find_source(id) != nullptr; }, 30s));
  rtc::scoped_refptr<webrtc::VideoTrackInterface> track = videos.find_source(id);
  FrameCounter decoded;
  track->AddOrUpdateSink(&decoded, rtc::VideoSinkWants());
  sciter::element he(nullptr, 1, {{"id", id}});
  sciter::om::hasset<sciter::remote_video> video(
      static_cast<sciter::remote_video*>(videos.create(he)));
  sciter::om::hasset<CountingDestination> picture(new CountingDestination());
  video->attached(he);
  sciter::behavior_event_params bind;
  bind.cmd = sciter::VIDEO_BIND_RQ;
  bind.reason = picture.get();
  ASSERT_TRUE(video->on_event(he, bind));

  // Many of them, before and after the element came: one line for the call.
  ASSERT_TRUE(WaitUntil([&] { return decoded.oversized_.load() >= 20; }, 60s))
      << "decoded " << decoded.oversized_.load();
  EXPECT_GE(video->stats().refused, 1);
  EXPECT_EQ(video->stats().queued, 0);
  EXPECT_EQ(picture->frames(), 0);
  EXPECT_TRUE(picture->starts().empty());
  EXPECT_EQ(refused.count(), 1);

  Probe("real");
  ASSERT_TRUE(WaitUntil([&] { return picture->frames() >= 3; }, 30s))
      << "decoded " << decoded.real_.load();
  EXPECT_EQ(picture->starts().front(), std::to_string(OversizedSource::kRealWidth) + "x" +
                                           std::to_string(OversizedSource::kRealHeight));
  EXPECT_EQ(refused.count(), 1);
  EXPECT_FALSE(peer->exiting());
  EXPECT_EQ(script.CountConnect(kHostId, CONNECT_STATE_CONN_DISCONNECTED), 0u);

  // The track goes before the call's threads do, as the video window lets go of it.
  video->detached(he);
  video = nullptr;
  track->RemoveSink(&decoded);
  track = nullptr;
  sig->hangup(kHostId, 2);
  WaitUntil([&] { return peer->exiting(); }, 10s);
  peer->UnBind();
  WriteFile("done", "");
  sig->free();
}

}  // namespace
}  // namespace hostile
