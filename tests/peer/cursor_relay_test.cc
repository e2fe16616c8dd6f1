/*
 * Tests the cursor relay, which forwards a host's captured cursor shapes and positions to an
 * accepted caller over the mouse-keyboard channel. The first time a shape is seen it goes in full,
 * with its pixels and an id; when seen again it goes by id alone. A clear message or a reset
 * empties the cache, so ids start again from 0. Host builds an accepted or waiting call around a
 * FakeCallPeer, and the 1511 switch sent through ShowCursor arms the relay; positions follow only
 * while the switch is on. Further tests cover padded rows, unusable images, the reset from the
 * capture thread, and relaying while another thread resets.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "modules/desktop_capture/desktop_frame.h"
#include "modules/desktop_capture/mouse_cursor.h"
#include "peer/call/call_protocol.h"
#include "protobuf/quorvale.protobuf.pb.h"
#include "tests/peer/fake_call_peer.h"
#include "tests/peer/recording_controlled.h"

namespace {

// A frame whose rows are longer than its pixels, as capture libraries may hand out.
class PaddedFrame : public webrtc::DesktopFrame {
 public:
  // Gives the frame a stride of the width in bytes plus padding, so every row ends in bytes the
  // relay must skip. The pixels live in the caller's vector.
  PaddedFrame(webrtc::DesktopSize size, int padding, std::vector<uint8_t>* buffer)
      : DesktopFrame(size, size.width() * kBytesPerPixel + padding, buffer->data(), nullptr) {}
};

struct Shape {
  // A w by h cursor whose pixel bytes all hold fill, with the hot spot at (1, 2) where the size
  // allows and 0 on any axis too short for it; 0 x 0 gives an empty image.
  Shape(int w, int h, uint8_t fill, int padding = 0) {
    // Shape(3, 2, 0x33, 8) gives a stride of 3 * 4 + 8 = 20 and a 40 byte buffer, of which 24
    // bytes are pixels and the rest stay 0xEE.
    buffer.assign(static_cast<size_t>((w * 4 + padding) * h), 0xEE);  // padding bytes 0xEE
    for (int y = 0; y < h; ++y)
      std::fill_n(buffer.begin() + y * (w * 4 + padding), w * 4, fill);
    cursor = std::make_unique<webrtc::MouseCursor>(
        new PaddedFrame(webrtc::DesktopSize(w, h), padding, &buffer),
        webrtc::DesktopVector(w > 0 ? 1 : 0, h >= 2 ? 2 : 0));
  }
  // Declared before cursor, so it is destroyed after the cursor whose frame points into it.
  std::vector<uint8_t> buffer;
  std::unique_ptr<webrtc::MouseCursor> cursor;
};

// One host call, accepted by its user unless accept is false. The peer's recordings are cleared
// before setup and the sent messages after it.
struct Host {
  explicit Host(bool accept = true, bool controlling = false) {
    peer.recorded.Take();
    peer.controlling_side = controlling;
    if (accept) {
      protocol->OnCustomMessage(MakeMessage(MSG_REQUEST_CONNECT, Unhex("00 00")));
      protocol->control().AcceptConnect(0);
    }
    peer.TakeSent();
  }
  // 1511 as the controller's video window sends it.
  void ShowCursor(bool on) {
    // Off sends an empty body, which the protocol reads as false.
    protocol->OnCustomMessage(MakeMessage(MSG_SET_SHOW_REMOTE_CURSOR, on ? Unhex("08 01") : ""));
  }
  std::vector<FakeCallPeer::Sent> Sent() { return peer.TakeSent(); }
  FakeCallPeer peer;
  std::unique_ptr<CallProtocol> protocol = peer.NewCall();
  CursorRelay& relay() { return protocol->cursors(); }
};

// Parses a sent message's body as cursor data, and fails the test when it does not parse.
quorvale::protobuf::SetCursorData Body(const FakeCallPeer::Sent& sent) {
  quorvale::protobuf::SetCursorData cursor;
  EXPECT_TRUE(cursor.ParseFromString(std::string(MessageBody(sent.message))));
  return cursor;
}

}  // namespace

TEST(CursorRelay, NewShapeInFullKnownShapeById) {
  Host host;
  host.ShowCursor(false);
  Shape arrow(2, 2, 0x11), beam(2, 2, 0x22);

  host.relay().OnMouseCursor(arrow.cursor.get());
  auto sent = host.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].label, "mouse-keyboard");
  // Id 0 is not written: the body starts with the hot spot.
  EXPECT_EQ(Hex(sent[0].message.substr(0, 12)), "df 07 10 02 18 04 20 02 28 02 32 10");
  // All 16 bytes of the 2 x 2 shape, four per pixel, are the fill.
  EXPECT_EQ(Body(sent[0]).data(), std::string(16, '\x11'));

  // The same shape again goes by id alone, without its pixels.
  host.relay().OnMouseCursor(arrow.cursor.get());
  sent = host.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Hex(sent[0].message), "de 07 10 02 18 04 20 02 28 02");

  // A different shape gets the next id, 1, and both shapes stay cached.
  host.relay().OnMouseCursor(beam.cursor.get());
  sent = host.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*ReadMessageType(sent[0].message), MSG_SET_CURSOR_DATA);
  EXPECT_EQ(Body(sent[0]).id(), 1u);
  EXPECT_EQ(host.relay().cached_shapes(), 2u);

  // 2017 empties the caches: the next shape is new again, with id 0.
  host.protocol->OnMouseKeyboardMessage(MakeMessage(MSG_CLEAR_CURSORS));
  // The clear also resets the peer's own cursor.
  EXPECT_EQ(host.peer.recorded.Take(), std::vector<std::string>{"reset_cursor"});
  host.relay().OnMouseCursor(beam.cursor.get());
  sent = host.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*ReadMessageType(sent[0].message), MSG_SET_CURSOR_DATA);
  EXPECT_EQ(Body(sent[0]).id(), 0u);
}

TEST(CursorRelay, PixelsAreTakenRowByRowWithoutPadding) {
  Host host;
  host.ShowCursor(false);
  // Three pixels of four bytes fill 12 of each 20 byte row, so 24 pixel bytes come out and none of
  // the 0xEE padding does.
  Shape padded(3, 2, 0x33, /*padding=*/8);
  host.relay().OnMouseCursor(padded.cursor.get());
  auto sent = host.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Body(sent[0]).data(), std::string(24, '\x33'));
  // The same pixels with other padding are the same shape.
  Shape unpadded(3, 2, 0x33);
  host.relay().OnMouseCursor(unpadded.cursor.get());
  sent = host.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*ReadMessageType(sent[0].message), MSG_SET_CURSOR_ID);
}

TEST(CursorRelay, NothingBeforeTheSwitchNorForAnUnacceptedOrControllingSide) {
  Shape arrow(2, 2, 0x11);
  Host before_switch;
  // The caller is accepted, but no 1511 has come yet, so nothing goes out.
  before_switch.relay().OnMouseCursor(arrow.cursor.get());
  EXPECT_TRUE(before_switch.Sent().empty());

  // A rejected caller's 1511 arms nothing, and nothing of the cursor reaches it.
  Host rejected(/*accept=*/false);
  rejected.protocol->OnCustomMessage(MakeMessage(MSG_REQUEST_CONNECT, Unhex("00 00")));
  rejected.protocol->control().RejectConnect(0);
  rejected.peer.TakeSent();
  rejected.ShowCursor(true);
  rejected.relay().OnMouseCursor(arrow.cursor.get());
  rejected.relay().OnMouseCursorPosition({5, 5});
  EXPECT_TRUE(rejected.Sent().empty());

  // Armed while accepted, then rejected: the relay stops.
  Host host;
  host.ShowCursor(true);
  host.protocol->control().RejectConnect(0);
  host.peer.TakeSent();
  host.relay().OnMouseCursor(arrow.cursor.get());
  EXPECT_TRUE(host.Sent().empty());

  // The controlling side never relays, even with its call acknowledged and the switch set locally.
  Host controller(/*accept=*/false, /*controlling=*/true);
  controller.protocol->OnCustomMessage(MakeMessage(MSG_CALL_ACK, Unhex("10 00")));
  controller.relay().SetShowRemoteCursor(true);
  controller.relay().OnMouseCursor(arrow.cursor.get());
  controller.relay().OnMouseCursorPosition({5, 5});
  EXPECT_TRUE(controller.Sent().empty());

  Host exiting;
  exiting.ShowCursor(true);
  // A peer that is exiting stops the relay as well.
  exiting.peer.is_exiting = true;
  exiting.relay().OnMouseCursor(arrow.cursor.get());
  EXPECT_TRUE(exiting.Sent().empty());
}

TEST(CursorRelay, UnusableImagesAreNotRelayed) {
  Host host;
  host.ShowCursor(false);
  // Sides beyond 1024 in either direction, a 0 x 0 image, a cursor without an image, and a null
  // cursor are all dropped without sending; 1024 x 1024 is still sent.
  Shape wide(1025, 1, 0x44), tall(1, 1025, 0x44), empty(0, 0, 0);
  webrtc::MouseCursor no_image;
  for (webrtc::MouseCursor* cursor :
       {wide.cursor.get(), tall.cursor.get(), empty.cursor.get(), &no_image})
    host.relay().OnMouseCursor(cursor);
  host.relay().OnMouseCursor(nullptr);
  EXPECT_TRUE(host.Sent().empty());
  Shape largest(1024, 1024, 0x55);
  host.relay().OnMouseCursor(largest.cursor.get());
  EXPECT_EQ(host.Sent().size(), 1u);
}

TEST(CursorRelay, PositionsOnlyWhenShownAfterAShapeAndChanged) {
  Host host;
  Shape arrow(2, 2, 0x11);
  host.ShowCursor(true);
  host.relay().OnMouseCursorPosition({5, 6});  // no shape sent yet
  EXPECT_TRUE(host.Sent().empty());
  host.relay().OnMouseCursor(arrow.cursor.get());
  host.Sent();
  // The first position after a shape is sent even at 0, 0; a repeat of it is not, and the next
  // change is, so two messages in all.
  host.relay().OnMouseCursorPosition({0, 0});
  host.relay().OnMouseCursorPosition({0, 0});
  host.relay().OnMouseCursorPosition({-7, 6});
  auto sent = host.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Hex(sent[0].message), "e0 07");
  EXPECT_EQ(Hex(sent[1].message), "e0 07 10 0d 18 0c");

  // Switched off: shapes go on, positions stop.
  host.ShowCursor(false);
  host.relay().OnMouseCursorPosition({1, 1});
  host.relay().OnMouseCursor(arrow.cursor.get());
  sent = host.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*ReadMessageType(sent[0].message), MSG_SET_CURSOR_ID);
}

TEST(CursorRelay, ResetCursorsClearsTheWindowAndClearEndsTheRelay) {
  Host host;
  auto window = rtc::make_ref_counted<FakeVideoWindow>();
  host.peer.SetWindow(window);
  // Called here on the test's own thread, ResetCursors clears the window at once.
  host.relay().ResetCursors();
  EXPECT_EQ(window->Calls(), std::vector<std::string>{"ClearCursors"});
  // True once the clear message has been handed to the peer.
  EXPECT_TRUE(host.relay().SendClearCursors());
  EXPECT_EQ(Hex(host.Sent()[0].message), "e1 07");

  Shape arrow(2, 2, 0x11);
  host.ShowCursor(true);
  host.relay().OnMouseCursor(arrow.cursor.get());
  // The next call starts without the last one's shapes and switch.
  host.protocol = host.peer.NewCall();
  EXPECT_EQ(host.relay().cached_shapes(), 0u);
  EXPECT_FALSE(host.relay().cursor_switch_received());
}

// From the capture thread the caches go at once, but the window is only reached through
// the main queue, never waited for.
TEST(CursorRelay, ResetFromCapturePostsTheWindowPart) {
  Host host;
  auto window = rtc::make_ref_counted<FakeVideoWindow>();
  host.peer.SetWindow(window);
  host.ShowCursor(false);
  Shape arrow(2, 2, 0x11);
  host.relay().OnMouseCursor(arrow.cursor.get());
  host.Sent();
  host.peer.recorded.Take();

  // The cache and the peer's cursor are reset at once, while the window's clear is only queued.
  host.relay().ResetCursorsFromCapture();
  EXPECT_EQ(host.relay().cached_shapes(), 0u);
  EXPECT_EQ(host.peer.recorded.Take(), std::vector<std::string>{"reset_cursor"});
  EXPECT_TRUE(window->Calls().empty());
  // With the cache empty, the shape counts as new again and goes in full.
  host.relay().OnMouseCursor(arrow.cursor.get());
  auto sent = host.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*ReadMessageType(sent[0].message), MSG_SET_CURSOR_DATA);

  // Running the queued main tasks delivers the clear to the window.
  host.peer.RunMainTasks();
  EXPECT_EQ(window->Calls(), std::vector<std::string>{"ClearCursors"});
  // Without a window nothing is posted.
  host.peer.SetWindow(nullptr);
  host.relay().ResetCursorsFromCapture();
  EXPECT_TRUE(host.peer.main_tasks.empty());
}

// The capture thread relays while the channel workers reset; the caches stay whole.
TEST(CursorRelay, ShapesAndResetsFromTwoThreads) {
  Host host;
  host.ShowCursor(true);
  std::vector<std::unique_ptr<Shape>> shapes;
  for (int i = 0; i < 8; ++i)
    shapes.push_back(std::make_unique<Shape>(4, 4, static_cast<uint8_t>(i)));
  std::atomic<bool> done{false};
  // Another thread resets the relay in a loop while this one sends eight shapes and their
  // positions 200 times over.
  std::thread resetter([&] {
    while (!done.load())
      host.relay().ResetCursors();
  });
  for (int round = 0; round < 200; ++round) {
    for (auto& shape : shapes) {
      host.relay().OnMouseCursor(shape->cursor.get());
      host.relay().OnMouseCursorPosition({round, 0});
    }
  }
  done.store(true);
  resetter.join();
  // However the resets fall, the cache holds no more than the eight distinct shapes, and no shape
  // message carries an id of 8 or more.
  EXPECT_LE(host.relay().cached_shapes(), shapes.size());
  for (const auto& sent : host.Sent()) {
    const uint16_t type = *ReadMessageType(sent.message);
    if (type != MSG_SET_CURSOR_POS) {
      EXPECT_LT(Body(sent).id(), shapes.size());
    }
  }
}
