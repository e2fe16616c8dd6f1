/*
 * Tests the call's settings messages in both directions: the bytes a controlling side sends, the
 * resolution a host reports for its own displays, the bitrate limits chosen per level, and how
 * received bitrate, screen, cursor, clipboard and resolution messages are applied. A host applies
 * these only after its user has accepted the caller. Each test builds a Side around a
 * FakeCallPeer, which records what the protocol sends and applies, and then reads those records
 * back. Side's constructor puts the protocol into the wanted state and then empties the records,
 * so each test sees only its own traffic.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "peer/call/call_protocol.h"
#include "protobuf/quorvale.protobuf.pb.h"
#include "tests/peer/fake_call_peer.h"

using quorvale::DisplayDevice;

namespace {

// Frames a message of the given type from a body written as spaced hex; the empty default gives a
// message with no body, which the tests below use for a zero or false field.
std::string Msg(MessageType type, const std::string& hex_body = "") {
  return MakeMessage(type, Unhex(hex_body));
}

// A display with only its scale multiple set; the tests use 200, 100, and 0 and -200 for the
// fallback.
std::shared_ptr<DisplayDevice::Display> Display(int32_t multiple) {
  auto d = std::make_shared<DisplayDevice::Display>();
  d->multiple = multiple;
  return d;
}

// One end of a call around a fake peer. For a controller, accepted feeds in a call
// acknowledgement; for a host, it feeds in a connect request that the user then accepts with
// AcceptConnect(0).
struct Side {
  explicit Side(bool controlling, bool accepted = false) {
    peer.controlling_side = controlling;
    if (accepted && controlling) {
      protocol->OnCustomMessage(Msg(MSG_CALL_ACK, "10 00"));
    } else if (accepted) {
      protocol->OnCustomMessage(Msg(MSG_REQUEST_CONNECT, "00 00"));
      protocol->control().AcceptConnect(0);
    }
    peer.TakeSent();
    peer.reports.states.clear();
  }
  // Drains everything the peer has sent and keeps the first cut piece of each message on the given
  // label, as hex. Messages on other labels are dropped too, so the next call returns only what
  // was sent since this one.
  std::vector<std::string> Packets(const std::string& label = "custom-message") {
    std::vector<std::string> out;
    for (const auto& sent : peer.TakeSent())
      if (sent.label == label)
        out.push_back(Hex(CutMessage(sent.message)[0]));
    return out;
  }
  // Declared before protocol so that NewCall below runs on a constructed peer, since members are
  // initialised in declaration order.
  FakeCallPeer peer;
  std::unique_ptr<CallProtocol> protocol = peer.NewCall();
  CallSettings& settings() { return protocol->settings(); }
};

}  // namespace

// Each setter returns 0 once its message is handed to the peer, and the five messages come out in
// the order they were called.
TEST(CallSettings, SenderBytes) {
  Side controller(true);
  EXPECT_EQ(controller.settings().SetShowRemoteCursor(false), 0);
  EXPECT_EQ(controller.settings().SetShowRemoteCursor(true), 0);
  EXPECT_EQ(controller.settings().SetBitrate(quorvale::protobuf::SetBitrate::AUTO), 0);
  EXPECT_EQ(controller.settings().SetBitrate(quorvale::protobuf::SetBitrate::QUALITY), 0);
  EXPECT_EQ(controller.settings().SetActiveScreen(1), 0);
  EXPECT_EQ(controller.Packets(),
            (std::vector<std::string>{"03 e7 05", "03 e7 05 08 01", "03 e5 05", "03 e5 05 08 02",
                                      "03 e6 05 08 01"}));
  // With the peer refusing to send, the setter reports -1 instead of 0.
  controller.peer.send_ok = false;
  EXPECT_EQ(controller.settings().SetShowRemoteCursor(true), -1);
}

TEST(CallSettings, SetResolutionDividesByTheScalePercent) {
  Side host(false);
  host.peer.displays = {Display(200), Display(100)};
  // Sending the device information is what reads the own displays again.
  host.protocol->device_info().SendDeviceInfo();
  // Drops the device info packet so that the next check sees only the resolution message.
  host.Packets();
  EXPECT_EQ(host.settings().SetResolution(0, 2880, 1800), 0);
  EXPECT_EQ(host.Packets(), std::vector<std::string>{"03 e4 05 10 0e 18 09"});
  // Beyond the own list: nothing sent, success.
  EXPECT_EQ(host.settings().SetResolution(3, 1920, 1080), 0);
  EXPECT_TRUE(host.Packets().empty());

  // A display without a readable scale counts as 100 percent, never as a divisor of 0.
  for (int32_t broken : {0, -200}) {
    // Each broken multiple replaces the display list, and the device info is sent again so the
    // settings read it.
    host.peer.displays = {Display(broken)};
    host.protocol->device_info().SendDeviceInfo();
    host.Packets();
    EXPECT_EQ(host.settings().SetResolution(0, 1920, 1080), 0);
    // Both broken values must give the bytes of an unscaled 1920 x 1080.
    EXPECT_EQ(host.Packets(), std::vector<std::string>{"03 e4 05 10 13 18 0a"}) << broken;
  }
}

// Levels 0 to 2 each give fixed limits, and level 0 leaves the maximum unset; an unknown level
// such as 7 leaves all three limits unset.
TEST(CallSettings, BitrateLevels) {
  struct Case {
    uint32_t value;
    absl::optional<int> min, start, max;
  } cases[] = {
      {0, 0, 300000, absl::nullopt},
      {1, 0, 100000, 3000000},
      {2, 30000, 400000, 20000000},
      {7, absl::nullopt, absl::nullopt, absl::nullopt},
  };
  for (const Case& c : cases) {
    const webrtc::BitrateSettings s = BitrateSettingsFor(c.value);
    EXPECT_EQ(s.min_bitrate_bps, c.min) << c.value;
    EXPECT_EQ(s.start_bitrate_bps, c.start) << c.value;
    EXPECT_EQ(s.max_bitrate_bps, c.max) << c.value;
  }
}

TEST(CallSettings, OnSetBitrateAppliesToThePeerConnection) {
  // A caller the host's user has not accepted sets nothing.
  Side waiting(false);
  waiting.protocol->OnCustomMessage(Msg(MSG_SET_BITRATE, "08 01"));
  EXPECT_TRUE(waiting.peer.bitrates.empty());

  // Once the caller is accepted, each parsed message reaches the connection: level 1 carries the
  // 3,000,000 bps maximum, and level 7 arrives with no start rate.
  Side host(false, /*accepted=*/true);
  host.protocol->OnCustomMessage(Msg(MSG_SET_BITRATE, "08 01"));
  host.protocol->OnCustomMessage(Msg(MSG_SET_BITRATE, "08 07"));
  ASSERT_EQ(host.peer.bitrates.size(), 2u);
  EXPECT_EQ(host.peer.bitrates[0].max_bitrate_bps, 3000000);
  EXPECT_FALSE(host.peer.bitrates[1].start_bitrate_bps);
  // A body that does not parse is dropped.
  host.protocol->OnCustomMessage(Msg(MSG_SET_BITRATE, "08"));
  EXPECT_EQ(host.peer.bitrates.size(), 2u);
  // Without a connection the limits are not applied.
  ApplyBitrateSettings(nullptr, BitrateSettingsFor(1));
}

// Screen indices go to the capture source only after acceptance, and the three messages arrive as
// 1, 0 for the empty body, and -1.
TEST(CallSettings, ActiveScreenGoesToTheCaptureSource) {
  Side waiting(false);
  waiting.protocol->OnCustomMessage(Msg(MSG_SET_ACTIVE_SCREEN, "08 01"));
  EXPECT_TRUE(waiting.peer.capture_screens.empty());

  Side host(false, /*accepted=*/true);
  host.protocol->OnCustomMessage(Msg(MSG_SET_ACTIVE_SCREEN, "08 01"));
  host.protocol->OnCustomMessage(Msg(MSG_SET_ACTIVE_SCREEN, ""));
  host.protocol->OnCustomMessage(Msg(MSG_SET_ACTIVE_SCREEN, "08 ff ff ff ff 0f"));
  EXPECT_EQ(host.peer.capture_screens, (std::vector<int32_t>{1, 0, -1}));
}

// 1511 starts the cursor relay: only for a caller the host has accepted.
TEST(CallSettings, ShowRemoteCursorOnlyWhileAccepted) {
  Side waiting(false);
  waiting.protocol->OnCustomMessage(Msg(MSG_SET_SHOW_REMOTE_CURSOR, "08 01"));
  // A waiting host neither records the switch nor passes it on to capture.
  EXPECT_FALSE(waiting.protocol->cursors().cursor_switch_received());
  EXPECT_TRUE(waiting.peer.capture_show.empty());

  Side host(false, /*accepted=*/true);
  host.protocol->OnCustomMessage(Msg(MSG_SET_SHOW_REMOTE_CURSOR, ""));
  // An empty body still counts as a received switch, with the cursor off.
  EXPECT_TRUE(host.protocol->cursors().cursor_switch_received());
  EXPECT_FALSE(host.protocol->cursors().show_remote_cursor());
  host.protocol->OnCustomMessage(Msg(MSG_SET_SHOW_REMOTE_CURSOR, "08 01"));
  EXPECT_TRUE(host.protocol->cursors().show_remote_cursor());
  EXPECT_EQ(host.peer.capture_show, (std::vector<bool>{false, true}));

  // The next call starts with the switch off.
  host.protocol = host.peer.NewCall();
  EXPECT_FALSE(host.protocol->cursors().cursor_switch_received());
  EXPECT_FALSE(host.protocol->cursors().show_remote_cursor());
}

TEST(CallSettings, ClipboardCrossesOnlyWhileAccepted) {
  // Built with an explicit length so that the embedded zero byte stays in the data.
  const std::string picture("\x89PNG\0\x01\x02", 7);
  Side waiting(false);
  // While the caller waits, sending is refused with -1 and nothing reaches the peer; an incoming
  // clipboard is dropped as well.
  EXPECT_EQ(waiting.settings().SetClipboardData("text", "hello"), -1);
  EXPECT_TRUE(waiting.peer.TakeSent().empty());
  quorvale::protobuf::SetClipboardData clip;
  clip.set_type("image");
  clip.set_data(picture);
  const std::string message = MakeMessage(MSG_SET_CLIPBOARD_DATA, clip.SerializeAsString());
  waiting.protocol->OnCustomMessage(message);
  EXPECT_TRUE(waiting.peer.reports.clipboard.empty());

  Side host(false, /*accepted=*/true);
  EXPECT_EQ(host.settings().SetClipboardData("image", picture), 0);
  auto sent = host.peer.TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  // The sent message is byte for byte the one built here from the protobuf.
  EXPECT_EQ(sent[0].message, message);
  host.protocol->OnCustomMessage(message);
  ASSERT_EQ(host.peer.reports.clipboard.size(), 1u);
  EXPECT_EQ(host.peer.reports.clipboard[0], std::make_pair(std::string("image"), picture));

  // A controlling side reports incoming clipboard data too.
  Side controller(true, /*accepted=*/true);
  controller.protocol->OnCustomMessage(message);
  EXPECT_EQ(controller.peer.reports.clipboard.size(), 1u);
}

TEST(CallSettings, SetResolutionRefreshesTheWindowAndClearsCursors) {
  // Before its user accepts, a host neither resets its cursor nor answers.
  Side waiting(false);
  waiting.protocol->OnCustomMessage(Msg(MSG_SET_RESOLUTION, "08 01 10 0e 18 09"));
  EXPECT_TRUE(waiting.peer.TakeSent().empty());

  // A host has no video window: it still resets its caches and answers 2017.
  Side host(false, /*accepted=*/true);
  host.protocol->OnCustomMessage(Msg(MSG_SET_RESOLUTION, "08 01 10 0e 18 09"));
  EXPECT_EQ(host.Packets("mouse-keyboard"), std::vector<std::string>{"03 e1 07"});

  Side controller(true, /*accepted=*/true);
  auto window = rtc::make_ref_counted<FakeVideoWindow>();
  controller.peer.SetWindow(window);
  controller.protocol->OnCustomMessage(Msg(MSG_SET_RESOLUTION, "08 01 10 0e 18 09"));
  // The controller's window gets the new resolution first and then loses its cached cursors.
  EXPECT_EQ(window->Calls(), (std::vector<std::string>{"SetResolution 1", "ClearCursors"}));
  EXPECT_EQ(controller.Packets("mouse-keyboard"), std::vector<std::string>{"03 e1 07"});

  // A body too short to parse reaches neither the window nor the channel.
  controller.protocol->OnCustomMessage(Msg(MSG_SET_RESOLUTION, "08"));
  EXPECT_EQ(window->Calls().size(), 2u);
  EXPECT_TRUE(controller.peer.TakeSent().empty());
}
