// One installation of the two-namespace held-input test: the host injects into its own
// Xvfb with the real injector, the controller holds a key and the left button down and
// then ends the call, a different way each time. After every end the host's X server must
// show the key and the button up again. Run as
//   --gtest_filter=NetnsHeldInput.Host        in one namespace, and
//   --gtest_filter=NetnsHeldInput.Controller  in the other;
// tests/peer/netns_held_input.sh runs both and cuts the link for call 3. The calls:
//   1 the controller hangs up (frame.hangup);
//   2 the controller sends EndCall and keeps its end open until the host has released;
//   3 the link between the two goes down: the host loses the connection;
//   4 the controller's program quits (its shutdown unbinds the peer, then it exits).
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "api/make_ref_counted.h"
#include "gtest/gtest.h"
#include "peer/call/connect_state.h"
#include "peer/call/input_relay.h"
#include "peer/call/peer_object.h"
#include "platform/gcd_service.h"
#include "remote/controlled_input.h"
#include "remote/virtual_key_code.h"
#include "tests/peer/fake_call_peer.h"
#include "tests/peer/netns_support.h"
#include "tests/platform/xvfb_server.h"
// Xlib last: its macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace netns_support;

constexpr char kHostId[] = "host-id";
constexpr int kCalls = 4;

bool Exists(const std::string& name) {
  return access((Dir() + "/" + name).c_str(), F_OK) == 0;
}

class Owner : public RecordingOwner {
 public:
  int Count(int state) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::count_if(states.begin(), states.end(),
                         [&](const auto& s) { return s.second == state; });
  }
};

// What the host's X server says is down, read back from it.
class XState {
 public:
  XState() : display_(XOpenDisplay(nullptr)) {
    if (display_)
      keycode_ = XKeysymToKeycode(display_, XK_a);
  }
  ~XState() {
    if (display_)
      XCloseDisplay(display_);
  }
  bool ok() const { return display_ && keycode_ != 0; }
  bool KeyDown() {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    return (keys[keycode_ / 8] >> (keycode_ % 8)) & 1;
  }
  bool LeftDown() {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
    return (mask & Button1Mask) != 0;
  }
  std::string Show() {
    return std::string("key ") + (KeyDown() ? "down" : "up") + ", left " +
           (LeftDown() ? "down" : "up");
  }

 private:
  Display* display_ = nullptr;
  KeyCode keycode_ = 0;
};

class NetnsHeldInput : public ::testing::Test {
 protected:
  void SetUp() override {
    rtc::LogMessage::LogToDebug(getenv("QUORVALE_NETNS_VERBOSE") ? rtc::LS_VERBOSE
                                                                 : rtc::LS_WARNING);
    rtc::LogMessage::LogTimestamps();
  }
};

TEST_F(NetnsHeldInput, Host) {
  quorvale::test::XvfbServer server;
  ASSERT_TRUE(server.Start(1024, 768));
  quorvale::GCDService& gcd = quorvale::GCDService::Shared();
  ASSERT_TRUE(gcd.BindMainThread());
  const std::unique_ptr<quorvale::ControlledInput> input = quorvale::ControlledInput::Create(gcd);
  ASSERT_TRUE(input->initialized());
  XState x;
  ASSERT_TRUE(x.ok());
  // The injector posts its events to the main queue: every wait here serves it.
  auto serve = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return gcd.WaitServingMainQueue(done, limit);
  };

  SocketSignaling relay;
  relay.input = input.get();
  ASSERT_TRUE(relay.Listen(Dir() + "/relay.sock"));
  Owner owner;
  auto peer = rtc::make_ref_counted<peer_object>(&relay);
  peer->set_controlling(false);
  peer->set_own_id(kHostId);
  peer->SetCallback(&owner);
  peer->Bind();
  Mark("host-ready");
  ASSERT_TRUE(relay.Accept());
  relay.Start(peer.get());

  for (int call = 1; call <= kCalls; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    const std::string n = std::to_string(call);
    ASSERT_TRUE(serve([&] { return owner.Count(CONNECT_STATE_PEER_REQ_CONN) >= call; }, 60s));
    ASSERT_EQ(peer->AcceptConnect(0, ""), 0);
    // The controller's key and button reach this display and stay down.
    ASSERT_TRUE(serve([&] { return x.KeyDown() && x.LeftDown(); }, 30s)) << x.Show();
    Mark("held-" + n);
    ASSERT_TRUE(serve([&] { return peer->exiting(); }, 90s)) << "the call did not end";
    // Released with the end of the call, whatever ended it.
    EXPECT_TRUE(serve([&] { return !x.KeyDown() && !x.LeftDown(); }, 10s)) << x.Show();
    Mark("released-" + n, x.Show());
    peer->UnBind();
    peer->Bind();
    Mark("host-ready-" + n);
  }
  peer->UnBind();
  MarkHostOk();
  relay.Close();
  input->uninit();
}

TEST_F(NetnsHeldInput, Controller) {
  SocketSignaling relay;
  ASSERT_TRUE(relay.Connect(Dir() + "/relay.sock"));
  Owner owner;
  auto peer = rtc::make_ref_counted<peer_object>(&relay);
  peer->set_controlling(true);
  peer->set_remote_id(kHostId);
  peer->SetCallback(&owner);
  relay.Start(peer.get());

  for (int call = 1; call <= kCalls; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    const std::string n = std::to_string(call);
    if (call > 1) {
      ASSERT_TRUE(WaitUntil([&] { return Exists("host-ready-" + std::to_string(call - 1)); }, 30s));
    }
    peer->Bind();
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_AUTH_SUCCESS) >= call; }, 60s));
    ASSERT_TRUE(peer->accepted());
    // Over the host's screen, the left button and A go down and are never let go of here.
    EXPECT_TRUE(peer->SendMouseData(MOUSE_EVENT_MOVE, 300, 200, 0, 0));
    EXPECT_TRUE(peer->SendMouseData(MOUSE_EVENT_DOWN, 300, 200, MOUSE_BUTTON_LEFT, 0));
    EXPECT_TRUE(peer->SendKeyboardData(KEY_EVENT_DOWN, quorvale::VK_A, 0));
    ASSERT_TRUE(WaitUntil([&] { return Exists("held-" + n); }, 30s));
    switch (call) {
      case 1:
        EXPECT_EQ(peer->EndCall(2), 0);
        peer->AsyncClear();
        ASSERT_TRUE(WaitUntil([&] { return peer->exiting(); }, 10s));
        peer->UnBind();
        break;
      case 2:
        // Only the message ends it there: this end stays until the host has let go.
        EXPECT_EQ(peer->EndCall(2), 0);
        ASSERT_TRUE(WaitUntil([&] { return Exists("released-2"); }, 30s));
        peer->UnBind();
        break;
      case 3:
        Mark("cut-link");
        ASSERT_TRUE(WaitUntil([&] { return Exists("released-3"); }, 120s));
        ASSERT_TRUE(WaitUntil([&] { return Exists("link-up"); }, 30s));
        peer->UnBind();
        break;
      case 4:
        // As the program's shutdown does: every peer unbound, then the process ends.
        peer->UnBind();
        break;
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return Exists("host-ok"); }, 30s));
  relay.Close();
}

}  // namespace
