/*
 * Checks how CallProtocol turns mouse, keyboard and cursor messages into injector and video-window
 * calls. Each message is built from a protobuf and MakeMessage, then fed to OnMouseKeyboardMessage
 * of a call made by a FakeCallPeer. What reached the RecordingInput or FakeVideoWindow is then
 * taken and compared to a table of cases. Side brings one call into the wanted role and state and
 * clears the traces of that setup. The tests also check that input stops outside an accepted host
 * and that SendMouseData sends a fixed encoding.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer/call/call_protocol.h"
#include "protobuf/quorvale.protobuf.pb.h"
#include "tests/peer/fake_call_peer.h"
#include "tests/peer/recording_controlled.h"

namespace {

using Calls = std::vector<std::string>;

// keys defaults to 0. For event 6 the cases carry the wheel amount in button_state.
std::string Mouse(uint32_t event, int32_t x, int32_t y, uint32_t buttons, uint32_t keys = 0) {
  quorvale::protobuf::MouseData mouse;
  mouse.set_event(event);
  mouse.set_x(x);
  mouse.set_y(y);
  mouse.set_button_state(buttons);
  mouse.set_keyboard_state(keys);
  return MakeMessage(MSG_MOUSE_DATA, mouse.SerializeAsString());
}

std::string Key(uint32_t event, uint32_t code, uint32_t keys) {
  quorvale::protobuf::KeyboardData key;
  key.set_event(event);
  key.set_key_code(code);
  key.set_keyboard_state(keys);
  return MakeMessage(MSG_KEYBOARD_DATA, key.SerializeAsString());
}

// Members are built in declaration order: peer first, then injector bound to peer.recorded, then
// protocol from peer.NewCall(). All of this happens before the constructor body uses protocol, so
// moving protocol above peer would break setup.
struct Side {
  explicit Side(bool controlling, bool accepted) : injector(peer.recorded) {
    peer.controlling_side = controlling;
    // A controlling side is accepted through a call ack, and a host through a connect request
    // answered with AcceptConnect(0).
    if (accepted && controlling) {
      protocol->OnCustomMessage(MakeMessage(MSG_CALL_ACK, Unhex("10 00")));
    } else if (accepted) {
      protocol->OnCustomMessage(MakeMessage(MSG_REQUEST_CONNECT, Unhex("00 00")));
      protocol->control().AcceptConnect(0);
    }
    // Discards what setup sent and injected, so each test sees only its own traffic.
    peer.TakeSent();
    injector.Take();
  }
  FakeCallPeer peer;
  RecordingInput& injector;
  std::unique_ptr<CallProtocol> protocol = peer.NewCall();
};

}  // namespace

TEST(InputRelay, MouseEventsReachTheInjector) {
  struct Case {
    std::string message;
    Calls calls;
  } cases[] = {
      {Mouse(4, 0, 0, 4), {"mouse_down 1"}},
      {Mouse(3, 0, 0, 2), {"mouse_up 2"}},
      {Mouse(4, 0, 0, 0), {"mouse_down 0"}},
      {Mouse(4, 0, 0, 1), {"mouse_down 0"}},
      {Mouse(3, 0, 0, 7), {"mouse_up 0"}},
      {Mouse(2, -1440, 900, 0, 9), {"mouse_move -1440 900"}},
      {Mouse(6, 0, 0, 0xFFFF), {"wheel_vertical -1"}},
      {Mouse(6, 0, 0, 120), {"wheel_vertical 120"}},
      {Mouse(6, 0, 0, 0x18000), {"wheel_vertical -32768"}},
      {Mouse(6, 0, 0, 0x10000), {}},
      {Mouse(5, 0, 0, 1), {}},
      {Mouse(99, 0, 0, 1), {}},
      {MakeMessage(MSG_MOUSE_DATA, Unhex("08")), {}},
  };
  // One accepted host serves all cases. Take empties the record each time, and the message's hex
  // names a failing case.
  Side host(false, true);
  for (const Case& c : cases) {
    host.protocol->OnMouseKeyboardMessage(c.message);
    EXPECT_EQ(host.injector.Take(), c.calls) << Hex(c.message);
  }
}

TEST(InputRelay, KeyEventsCarryThePackedValue) {
  struct Case {
    std::string message;
    Calls calls;
  } cases[] = {
      {Key(2, 0, 2), {"key_press " + std::to_string(2ull << 32)}},
      {Key(0, 166, 0), {"key_down 166"}},
      {Key(1, 5, 0xFFFFFFFF), {"key_up " + std::to_string(5ull | (0xFFFFFFFFull << 32))}},
      {Key(0, 145, 0), {"key_down 145"}},
      // 144 has no name, but the host's table maps it.
      {Key(0, 144, 0), {"key_down 144"}},
      {Key(2, 144, 2), {"key_press " + std::to_string(144ull | (2ull << 32))}},
      // Numbers outside the key table never reach the injector.
      {Key(0, 167, 0), {}},
      {Key(2, 0xFFFFFFFF, 0), {}},
      {Key(3, 1, 0), {}},
      {MakeMessage(MSG_KEYBOARD_DATA, Unhex("10 ff")), {}},
  };
  Side host(false, true);
  for (const Case& c : cases) {
    host.protocol->OnMouseKeyboardMessage(c.message);
    EXPECT_EQ(host.injector.Take(), c.calls) << Hex(c.message);
  }
  // The packed value holds the key code in the low 32 bits and the keyboard state in the high 32,
  // as the cases show: Key(1, 5, 0xFFFFFFFF) gives 5 | 0xFFFFFFFF << 32.
  EXPECT_EQ(PackKey(0, 2), 2ull << 32);
}

TEST(InputRelay, InputIsInjectedOnlyOnAnAcceptedHost) {
  const std::string inputs[] = {Mouse(4, 0, 0, 1), Key(2, 0, 0)};
  Side waiting(false, false);
  Side controller(true, true);
  Side exiting(false, true);
  exiting.peer.is_exiting = true;
  // Every side gets both inputs; the expectation below reads the waiting host's injector.
  for (Side* side : {&waiting, &controller, &exiting}) {
    for (const std::string& input : inputs)
      side->protocol->OnMouseKeyboardMessage(input);
  }
  EXPECT_TRUE(waiting.injector.Take().empty());

  // Rejected after an acceptance: input stops again.
  Side host(false, true);
  // A rejection after acceptance must stop injection again.
  host.protocol->control().RejectConnect(0);
  host.protocol->OnMouseKeyboardMessage(inputs[0]);
  EXPECT_TRUE(host.injector.Take().empty());
}

TEST(InputRelay, SendMouseData) {
  Side controller(true, true);
  EXPECT_TRUE(controller.protocol->input().SendMouseData(4, 10, -3, 1, 2));
  auto sent = controller.peer.TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].label, "mouse-keyboard");
  EXPECT_EQ(Hex(sent[0].message), "d1 07 08 04 10 14 18 05 20 01 28 02");
}

TEST(InputRelay, CursorMessagesReachTheVideoWindowWhenValid) {
  Side controller(true, true);
  auto window = rtc::make_ref_counted<FakeVideoWindow>();
  auto cursor = [](MessageType type, uint32_t w, uint32_t h, size_t data) {
    quorvale::protobuf::SetCursorData c;
    c.set_id(1);
    c.set_width(w);
    c.set_height(h);
    if (data)
      c.set_data(std::string(data, 'p'));
    return MakeMessage(type, c.SerializeAsString());
  };
  // The accepted shapes fit four bytes per pixel: 2 × 3 × 4 = 24 and 1024 × 1 × 4 = 4096, so 23 or
  // 25 bytes fail. Width 1025 fails even with 1025 × 4 = 4100 bytes. In the overflow case
  // 0x40000000 × 4 is 2^32, which wraps to 0 in 32 bits and so matches the empty data.
  struct Case {
    const char* name;
    std::string message;
    bool delivered;
  } cases[] = {
      {"shape", cursor(MSG_SET_CURSOR_DATA, 2, 3, 24), true},
      {"largest shape", cursor(MSG_SET_CURSOR_DATA, 1024, 1, 4096), true},
      {"pixels short", cursor(MSG_SET_CURSOR_DATA, 2, 3, 23), false},
      {"pixels long", cursor(MSG_SET_CURSOR_DATA, 2, 3, 25), false},
      {"no pixels", cursor(MSG_SET_CURSOR_DATA, 2, 3, 0), false},
      {"too wide", cursor(MSG_SET_CURSOR_DATA, 1025, 1, 4100), false},
      // The product overflows 32 bits to the data's length.
      {"size overflow", cursor(MSG_SET_CURSOR_DATA, 0x40000000, 4, 0), false},
      {"garbage shape", MakeMessage(MSG_SET_CURSOR_DATA, Unhex("32 05 00")), false},
      {"id", cursor(MSG_SET_CURSOR_ID, 2, 3, 0), true},
      {"id of a huge shape", cursor(MSG_SET_CURSOR_ID, 1, 5000, 0), false},
      {"position", MakeMessage(MSG_SET_CURSOR_POS, Unhex("10 14 18 05")), true},
      {"garbage position", MakeMessage(MSG_SET_CURSOR_POS, Unhex("10")), false},
  };
  // The window is set again before each case, and only calls added by this case count. A delivered
  // call must carry the message body unchanged as its hex.
  for (const Case& c : cases) {
    controller.peer.SetWindow(window);
    const size_t before = window->Calls().size();
    controller.protocol->OnMouseKeyboardMessage(c.message);
    EXPECT_EQ(window->Calls().size() - before, c.delivered ? 1u : 0u) << c.name;
    if (c.delivered) {
      const std::string call = window->Calls().back();
      EXPECT_EQ(call.substr(call.find(' ') + 1), Hex(MessageBody(c.message))) << c.name;
    }
  }
  // Without a window the messages are dropped; 2017 still resets.
  controller.peer.SetWindow(nullptr);
  controller.protocol->OnMouseKeyboardMessage(cursor(MSG_SET_CURSOR_DATA, 2, 3, 24));
  controller.protocol->OnMouseKeyboardMessage(MakeMessage(MSG_CLEAR_CURSORS));
  // The shape sent without a window adds nothing, while the clear still reaches the injector as a
  // cursor reset.
  EXPECT_EQ(controller.injector.Take(), Calls{"reset_cursor"});
  controller.peer.SetWindow(window);
  controller.protocol->OnMouseKeyboardMessage(MakeMessage(MSG_CLEAR_CURSORS));
  EXPECT_EQ(window->Calls().back(), "ClearCursors");

  // Before acceptance nothing reaches the window.
  Side waiting(true, false);
  waiting.peer.SetWindow(window);
  const size_t before = window->Calls().size();
  waiting.protocol->OnMouseKeyboardMessage(cursor(MSG_SET_CURSOR_DATA, 2, 3, 24));
  EXPECT_EQ(window->Calls().size(), before);
}
