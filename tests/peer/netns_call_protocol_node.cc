// One installation of the two-namespace call-protocol test: the real peer objects with
// their call protocol, signaling relayed over a Unix socket in a shared folder. Run as
//   --gtest_filter=NetnsCallProtocol.Host        in one namespace, and
//   --gtest_filter=NetnsCallProtocol.Controller  in the other;
// tests/peer/netns_call_protocol.sh runs both. Four calls in a row:
//   1 right password: accepted; input, cursor relay and clipboard cross; controller ends.
//   2 wrong password (4), then the right one (2); controller ends.
//   3 no password: the host's user accepts (1, then 2); the host hangs up (7).
//   4 no password: the host's user refuses (3; nothing more on the host); nothing crosses.
//   5 no password: the controller gives up while the host's user is asked (8 on the host).
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/make_ref_counted.h"
#include "base/device_info_texts.h"
#include "gtest/gtest.h"
#include "modules/desktop_capture/desktop_frame.h"
#include "modules/desktop_capture/mouse_cursor.h"
#include "peer/call/connect_state.h"
#include "peer/call/peer_object.h"
#include "protobuf/quorvale.protobuf.pb.h"
#include "tests/peer/fake_call_peer.h"
#include "tests/peer/netns_support.h"
#include "tests/peer/recording_controlled.h"

namespace {

using namespace netns_support;

constexpr char kHostId[] = "host-id";
constexpr char kPassword[] = "s3cret";

bool Exists(const std::string& name) {
  return access((Dir() + "/" + name).c_str(), F_OK) == 0;
}
bool WaitFile(const std::string& name) {
  return WaitUntil([&] { return Exists(name); }, 30s);
}

class ScriptOwner : public RecordingOwner {
 public:
  int Count(int state) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::count_if(states.begin(), states.end(),
                         [&](const auto& s) { return s.second == state; });
  }
  size_t DeviceInfos() {
    std::lock_guard<std::mutex> lock(mutex);
    return device_infos.size();
  }
  std::string LastDeviceInfo() {
    std::lock_guard<std::mutex> lock(mutex);
    return device_infos.empty() ? "" : device_infos.back();
  }
  size_t Clipboards() {
    std::lock_guard<std::mutex> lock(mutex);
    return clipboard.size();
  }
};

// The host's script: checks the password, and its user answers a request by the call's
// number (call 3 accepted, call 4 refused, call 5 left unanswered).
class HostOwner : public ScriptOwner {
 public:
  void OnConnect(const std::string& id, int state) override {
    ScriptOwner::OnConnect(id, state);
    if (state == CONNECT_STATE_PEER_REQ_CONN && peer) {
      const int call = Count(CONNECT_STATE_CONN_CONNECTED);
      if (call == 3)
        peer->AcceptConnect(0, "");
      else if (call == 4)
        peer->RejectConnect(0, "");
    }
  }
  void OnRequestVerifyPassword(const std::string& id, const std::string& password) override {
    ScriptOwner::OnRequestVerifyPassword(id, password);
    if (password == kPassword)
      peer->AcceptConnect(0, "");
    else
      peer->RejectConnect(1, "");
  }
  peer_object* peer = nullptr;
};

struct CursorShape {
  explicit CursorShape(uint8_t fill) {
    auto* frame = new webrtc::BasicDesktopFrame(webrtc::DesktopSize(8, 8));
    memset(frame->data(), fill, 8 * 8 * 4);
    cursor = std::make_unique<webrtc::MouseCursor>(frame, webrtc::DesktopVector(1, 1));
  }
  std::unique_ptr<webrtc::MouseCursor> cursor;
};

std::string KeyPress(uint32_t code) {
  quorvale::protobuf::KeyboardData key;
  key.set_event(2);
  key.set_key_code(code);
  return MakeMessage(MSG_KEYBOARD_DATA, key.SerializeAsString());
}

size_t CountPrefix(const std::vector<std::string>& calls, const std::string& prefix) {
  return std::count_if(calls.begin(), calls.end(),
                       [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

class NetnsCallProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    rtc::LogMessage::LogToDebug(getenv("QUORVALE_NETNS_VERBOSE") ? rtc::LS_VERBOSE
                                                                 : rtc::LS_WARNING);
    rtc::LogMessage::LogTimestamps();
  }
};

TEST_F(NetnsCallProtocol, Host) {
  RecordingInput injector;
  quorvale::DeviceInfoTexts::Set({"张三", "host-machine", "", "zh-CN"});
  SocketSignaling relay;
  relay.input = injector.input();
  ASSERT_TRUE(relay.Listen(Dir() + "/relay.sock"));
  HostOwner owner;
  auto peer = rtc::make_ref_counted<peer_object>(&relay);
  owner.peer = peer.get();
  peer->set_controlling(false);
  peer->set_own_id(kHostId);
  peer->SetCallback(&owner);
  peer->Bind();
  Mark("host-ready");
  ASSERT_TRUE(relay.Accept());
  relay.Start(peer.get());
  CursorShape arrow(0x11), beam(0x22);

  // Call 1: the right password.
  ASSERT_TRUE(WaitUntil([&] { return peer->accepted(); }, 30s));
  ASSERT_TRUE(WaitFile("input-sent-1"));
  std::vector<std::string> injected;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (auto& call : injector.Take())
          injected.push_back(call);
        return std::find(injected.begin(), injected.end(), "key_press 5") != injected.end();
      },
      10s));
  EXPECT_NE(std::find(injected.begin(), injected.end(), "mouse_move 10 20"), injected.end());
  EXPECT_NE(std::find(injected.begin(), injected.end(), "mouse_down 0"), injected.end());
  // The cursor relay starts with the controller's 1511: shapes until it has the first.
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (std::shared_ptr<CallProtocol> call = peer->protocol())
          call->cursors().OnMouseCursor(arrow.cursor.get());
        return Exists("shape-ok-1");
      },
      20s));
  ASSERT_TRUE(peer->protocol());
  peer->protocol()->cursors().OnMouseCursor(beam.cursor.get());
  ASSERT_TRUE(WaitFile("positions-on-1"));
  int x = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (std::shared_ptr<CallProtocol> call = peer->protocol())
          call->cursors().OnMouseCursorPosition({++x, 7});
        return Exists("position-ok-1");
      },
      20s));
  ASSERT_TRUE(WaitUntil([&] { return owner.Clipboards() >= 1; }, 10s));
  EXPECT_EQ(peer->SetClipboardData("text", "from host"), 0);
  // The controller ends the accepted call: 7.
  ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_PEER_CLOSE) >= 1; }, 20s));
  ASSERT_TRUE(WaitUntil([&] { return peer->exiting(); }, 10s));
  EXPECT_FALSE(peer->accepted());
  // The controlled side never hands device information to its script.
  EXPECT_EQ(owner.DeviceInfos(), 0u);

  // Call 2: a wrong password, then the right one.
  ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_CONN_CONNECTED) >= 2; }, 30s));
  ASSERT_TRUE(WaitUntil([&] { return peer->accepted(); }, 30s));
  ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_PEER_CLOSE) >= 2; }, 20s));

  // Call 3: no password; the user accepts, then hangs up.
  ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_CONN_CONNECTED) >= 3; }, 30s));
  ASSERT_TRUE(WaitUntil([&] { return peer->accepted(); }, 30s));
  EXPECT_GE(owner.Count(CONNECT_STATE_PEER_REQ_CONN), 1);
  ASSERT_TRUE(WaitFile("accepted-3"));
  EXPECT_EQ(peer->EndCall(1), 0);
  peer->AsyncClear();
  ASSERT_TRUE(WaitUntil([&] { return peer->exiting(); }, 10s));
  // The hang-up clears this side 300 ms later; a new call before that would be lost.
  Mark("host-cleared-3");

  // Call 4: no password; the user refuses. The caller's silent answer ends the call and
  // reports nothing: the request dialog has closed, and no other may open.
  ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_CONN_CONNECTED) >= 4; }, 30s));
  ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_PEER_REQ_CONN) >= 2; }, 30s));
  ASSERT_TRUE(WaitUntil([&] { return peer->exiting(); }, 30s));
  EXPECT_EQ(owner.Count(CONNECT_STATE_PEER_CANCEL), 0);
  EXPECT_FALSE(peer->accepted());
  EXPECT_EQ(peer->SetClipboardData("text", "never"), -1);
  ASSERT_TRUE(WaitFile("rejected-sent-4"));
  injector.Take();
  for (int i = 0; i < 20; ++i) {
    if (std::shared_ptr<CallProtocol> call = peer->protocol()) {
      call->cursors().OnMouseCursor(arrow.cursor.get());
      call->cursors().OnMouseCursorPosition({i, i});
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(CountPrefix(injector.Take(), "mouse_"), 0u);
  EXPECT_EQ(owner.Clipboards(), 1u);
  Mark("host-checked-4");

  // Call 5: asked, and the caller gives up before the user answers: 8 closes the dialog.
  ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_CONN_CONNECTED) >= 5; }, 30s));
  ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_PEER_REQ_CONN) >= 3; }, 30s));
  Mark("requested-5");
  ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_PEER_CANCEL) >= 1; }, 30s));
  EXPECT_FALSE(peer->accepted());
  // The dialog of call 5 cannot accept anything once the call has ended.
  ASSERT_TRUE(WaitUntil([&] { return peer->exiting(); }, 10s));
  EXPECT_EQ(peer->AcceptConnect(0, ""), -1);
  EXPECT_FALSE(peer->accepted());
  MarkHostOk();
  std::this_thread::sleep_for(60s);
  ADD_FAILURE() << "never stopped";
}

TEST_F(NetnsCallProtocol, Controller) {
  SocketSignaling relay;
  ASSERT_TRUE(relay.Connect(Dir() + "/relay.sock"));
  ScriptOwner owner;
  auto peer = rtc::make_ref_counted<peer_object>(&relay);
  peer->set_controlling(true);
  peer->set_remote_id(kHostId);
  peer->SetCallback(&owner);
  relay.Start(peer.get());
  auto window = rtc::make_ref_counted<FakeVideoWindow>();

  auto start_call = [&](int call, const std::string& password) {
    peer->set_password(password);
    peer->Bind();
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_CONN_CONNECTED) >= call; }, 30s));
  };
  auto end_call = [&] {
    EXPECT_EQ(peer->EndCall(2), 0);
    peer->AsyncClear();
    ASSERT_TRUE(WaitUntil([&] { return peer->exiting(); }, 10s));
    peer->UnBind();
  };

  // Call 1.
  start_call(1, kPassword);
  ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_AUTH_SUCCESS) >= 1; }, 30s));
  EXPECT_TRUE(peer->accepted());
  // The host's device information reached the script, under the host's id.
  ASSERT_TRUE(WaitUntil([&] { return owner.DeviceInfos() >= 1; }, 10s));
  const std::string info = owner.LastDeviceInfo();
  EXPECT_NE(info.find(R"("id":"host-id")"), std::string::npos) << info;
  EXPECT_NE(info.find(R"("userName":"张三")"), std::string::npos) << info;
  ASSERT_TRUE(peer->protocol());
  EXPECT_EQ(peer->protocol()->device_info().remote_device_info(), info);

  EXPECT_TRUE(peer->SendMouseData(2, 10, 20, 0, 0));
  EXPECT_TRUE(peer->SendMouseData(4, 10, 20, 1, 0));
  EXPECT_TRUE(peer->SendMouseData(3, 10, 20, 1, 0));
  EXPECT_TRUE(peer->SendData("mouse-keyboard", KeyPress(5)));
  Mark("input-sent-1");

  // The video window opens and sends 1511 false: shapes flow, positions do not.
  peer->SetVideoWindow(window);
  EXPECT_EQ(peer->SetShowRemoteCursor(false), 0);
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto calls = window->Calls();
        return CountPrefix(calls, "SetCursorData") >= 1 && CountPrefix(calls, "SetCursorId") >= 1;
      },
      20s));
  Mark("shape-ok-1");
  ASSERT_TRUE(WaitUntil([&] { return CountPrefix(window->Calls(), "SetCursorData") >= 2; }, 10s));
  EXPECT_EQ(CountPrefix(window->Calls(), "SetCursorPos"), 0u);
  // The first shape is id 0, written without the id field; the new one id 1.
  {
    auto calls = window->Calls();
    auto first = std::find_if(calls.begin(), calls.end(),
                              [](auto& c) { return c.rfind("SetCursorData", 0) == 0; });
    EXPECT_EQ(first->substr(0, 17), "SetCursorData 10 ");
  }
  EXPECT_EQ(peer->SetShowRemoteCursor(true), 0);
  Mark("positions-on-1");
  ASSERT_TRUE(WaitUntil([&] { return CountPrefix(window->Calls(), "SetCursorPos") >= 1; }, 20s));
  Mark("position-ok-1");

  EXPECT_EQ(peer->SetClipboardData("text", "from controller"), 0);
  ASSERT_TRUE(WaitUntil([&] { return owner.Clipboards() >= 1; }, 10s));
  EXPECT_EQ(owner.clipboard[0], std::make_pair(std::string("text"), std::string("from host")));
  peer->SetVideoWindow(nullptr);
  end_call();

  // Call 2.
  start_call(2, "wrong");
  ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_PWD_VERIFY_FAIL) >= 1; }, 30s));
  EXPECT_FALSE(peer->accepted());
  EXPECT_EQ(peer->Call(kPassword), 0);  // frame.verifyPassword
  ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_AUTH_SUCCESS) >= 2; }, 30s));
  end_call();

  // Call 3: the host's user accepts; the host hangs up.
  start_call(3, "");
  ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_AUTH_SUCCESS) >= 3; }, 30s));
  Mark("accepted-3");
  ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_PEER_CLOSE) >= 1; }, 30s));
  ASSERT_TRUE(WaitUntil([&] { return peer->exiting(); }, 10s));
  peer->UnBind();

  // Call 4: refused.
  ASSERT_TRUE(WaitFile("host-cleared-3"));
  start_call(4, "");
  ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_PEER_REJECT_CONN) >= 1; }, 30s));
  EXPECT_FALSE(peer->accepted());
  auto rejected_window = rtc::make_ref_counted<FakeVideoWindow>();
  peer->SetVideoWindow(rejected_window);
  peer->SetShowRemoteCursor(true);
  peer->SendMouseData(4, 1, 1, 1, 0);
  EXPECT_EQ(peer->SetClipboardData("text", "never"), -1);
  Mark("rejected-sent-4");
  ASSERT_TRUE(WaitFile("host-checked-4"));
  EXPECT_TRUE(rejected_window->Calls().empty());
  EXPECT_EQ(owner.Clipboards(), 1u);
  peer->SetVideoWindow(nullptr);
  peer->UnBind();

  // Call 5: the controller gives up while waiting.
  start_call(5, "");
  ASSERT_TRUE(WaitFile("requested-5"));
  EXPECT_EQ(peer->EndCall(2), 0);
  peer->AsyncClear();
  ASSERT_TRUE(WaitFile("host-ok"));
  // Every state was reported with the host's id.
  for (const auto& [id, state] : owner.states)
    EXPECT_EQ(id, kHostId);
  peer->SetVideoWindow(nullptr);
  peer->UnBind();
  Mark("ctl-done");
  relay.Close();
}

}  // namespace
