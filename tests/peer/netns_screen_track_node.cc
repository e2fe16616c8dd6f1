// One installation of the two-namespace screen-track test: the host's real screen (its own
// Xvfb, with coloured rectangles on it) is the peer's video track. Run as
//   --gtest_filter=NetnsScreenTrack.Host        in one namespace, and
//   --gtest_filter=NetnsScreenTrack.Controller  in the other;
// tests/peer/netns_screen_track.sh runs both. Before the host's user accepts, the host has
// its encoder made and initialised, yet encodes and sends no video, and the controller
// receives no video packet and sees no frame; then frames of the host screen's size with the
// rectangles at their place; the cursor follows once switched on; two monitors made on the host are
// reported by a resolution message, and the active screen switches to the second one.
// HostTwoCalls / ControllerTwoCalls: two calls in a row, each using the encoder the host
// made while its request waited.
#include <json/json.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/make_ref_counted.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "gtest/gtest.h"
#include "peer/call/connect_state.h"
#include "peer/call/peer_object.h"
#include "platform/gcd_service.h"
#include "tests/peer/fake_call_peer.h"
#include "tests/peer/log_count.h"
#include "tests/peer/netns_support.h"
#include "tests/peer/netns_test_peer.h"
#include "tests/platform/xvfb_server.h"
// Xlib last: its macros clash with names in the headers above.
#include "tests/remote/screen_picture.h"

namespace {

using namespace netns_support;
using quorvale::test::kBlack;
using quorvale::test::kBlue;
using quorvale::test::kRed;
using quorvale::test::Yuv;

constexpr char kHostId[] = "host-id";
constexpr int kWidth = 1024;
constexpr int kHeight = 768;
// The rectangles, in screen coordinates; the two monitors later split the screen in halves.
constexpr int kRedX = 128, kRedY = 96, kRedW = 256, kRedH = 192;
constexpr int kBlueX = 640, kBlueY = 384, kBlueW = 256, kBlueH = 192;
// The codec blurs edges and shifts flat colours a little.
constexpr int kTolerance = 24;

bool WaitFile(const std::string& name) {
  return WaitUntil([&] { return access((Dir() + "/" + name).c_str(), F_OK) == 0; }, 30s);
}

int Count(RecordingOwner& owner, int state) {
  std::lock_guard<std::mutex> lock(owner.mutex);
  return std::count_if(owner.states.begin(), owner.states.end(),
                       [&](const auto& s) { return s.second == state; });
}

size_t CountPrefix(const std::vector<std::string>& calls, const std::string& prefix) {
  return std::count_if(calls.begin(), calls.end(),
                       [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// The sum of `key` over the video streams of `type` ("outbound-rtp", "inbound-rtp") in the
// owner's last statistics report, once a report has come; -1 while none has.
double VideoStat(RecordingOwner& owner, const char* type, const char* key) {
  std::string json;
  {
    std::lock_guard<std::mutex> lock(owner.mutex);
    json = owner.last_stats;
  }
  Json::Value report;
  if (json.empty() || !Json::Reader().parse(json, report) || !report.isArray())
    return -1;
  double sum = 0;
  for (const Json::Value& s : report) {
    if (s.isObject() && s["type"].asString() == type && s["kind"].asString() == "video")
      sum += s[key].asDouble();
  }
  return sum;
}

// Waits with `wait` (a bounded wait of the caller's) for a statistics report newer than the
// owner's last one now: what it says was gathered after this moment.
template <typename Wait>
bool NewerStats(RecordingOwner& owner, Wait wait) {
  std::string seen;
  {
    std::lock_guard<std::mutex> lock(owner.mutex);
    seen = owner.last_stats;
  }
  return wait(
      [&] {
        std::lock_guard<std::mutex> lock(owner.mutex);
        return !owner.last_stats.empty() && owner.last_stats != seen;
      },
      std::chrono::milliseconds(10000));
}

struct Probe {
  int x, y;
  Yuv colour;
};

// Whether the frame has the size and shows each probe's colour; `why` says what differed.
bool Shows(const webrtc::I420BufferInterface& frame,
           int width,
           int height,
           const std::vector<Probe>& probes,
           std::string* why) {
  if (frame.width() != width || frame.height() != height) {
    *why = "size " + std::to_string(frame.width()) + "x" + std::to_string(frame.height());
    return false;
  }
  for (const Probe& p : probes) {
    const Yuv got = quorvale::test::PixelAt(frame, p.x, p.y);
    if (!quorvale::test::Near(got, p.colour, kTolerance)) {
      *why = "at " + std::to_string(p.x) + "," + std::to_string(p.y) + ": " +
             std::to_string(got.y) + "/" + std::to_string(got.u) + "/" + std::to_string(got.v);
      return false;
    }
  }
  return true;
}

class PictureSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    rtc::scoped_refptr<webrtc::I420BufferInterface> picture = frame.video_frame_buffer()->ToI420();
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    last_ = picture;
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  // Waits for a frame that shows the probes; false with the last difference in `why`.
  bool WaitShowing(int width, int height, const std::vector<Probe>& probes, std::string* why) {
    *why = "no frame";
    return WaitUntil(
        [&] {
          rtc::scoped_refptr<webrtc::I420BufferInterface> frame;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            frame = last_;
          }
          return frame && Shows(*frame, width, height, probes, why);
        },
        20s);
  }

 private:
  std::mutex mutex_;
  int count_ = 0;
  rtc::scoped_refptr<webrtc::I420BufferInterface> last_;
};

// The controller shows the received track in a sink in place of its video window; the host
// captures its screen.
class ControllerPeer : public NetnsTestPeer {
 public:
  explicit ControllerPeer(SignalingEmitter* s)
      : NetnsTestPeer(s, Options{.pattern_on_host = false, .sink = &sink}) {}
  PictureSink sink;
};

// The controller of the host, reporting to `owner`, taking what `relay` brings.
rtc::scoped_refptr<ControllerPeer> StartController(SocketSignaling& relay, RecordingOwner& owner) {
  auto peer = rtc::make_ref_counted<ControllerPeer>(&relay);
  peer->set_controlling(true);
  peer->set_remote_id(kHostId);
  peer->SetCallback(&owner);
  relay.Start(peer.get());
  return peer;
}

class NetnsScreenTrack : public ::testing::Test {
 protected:
  void SetUp() override {
    rtc::LogMessage::LogToDebug(getenv("QUORVALE_NETNS_VERBOSE") ? rtc::LS_VERBOSE
                                                                 : rtc::LS_WARNING);
    rtc::LogMessage::LogTimestamps();
  }
};

TEST_F(NetnsScreenTrack, Host) {
  quorvale::test::XvfbServer server;
  ASSERT_TRUE(server.Start(kWidth, kHeight));
  quorvale::test::Painter painter;
  ASSERT_TRUE(painter.ok());
  painter.Rectangle(0, 0, kWidth, kHeight, 0x000000);  // no root weave behind the pictures
  painter.Rectangle(kRedX, kRedY, kRedW, kRedH, 0xFF0000);
  painter.Rectangle(kBlueX, kBlueY, kBlueW, kBlueH, 0x0000FF);
  // This thread plays the main thread: the peer reads the screen's PPI here when it binds,
  // and what the capture thread posts to the main queue runs while it waits.
  quorvale::GCDService& gcd = quorvale::GCDService::Shared();
  ASSERT_TRUE(gcd.BindMainThread());
  auto serve = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return gcd.WaitServingMainQueue(done, limit);
  };
  auto file = [&](const std::string& name) {
    return serve([&] { return access((Dir() + "/" + name).c_str(), F_OK) == 0; }, 30s);
  };

  SocketSignaling relay;
  ASSERT_TRUE(relay.Listen(Dir() + "/relay.sock"));
  LogCount prepared("PreparedEncoder, ready, VP9 1024x768");
  RecordingOwner owner;
  auto peer = rtc::make_ref_counted<peer_object>(&relay);
  peer->set_controlling(false);
  peer->set_own_id(kHostId);
  peer->SetCallback(&owner);
  peer->Bind();
  EXPECT_GT(peer->GetScreenPPI(), 0);
  Mark("host-ready");
  ASSERT_TRUE(relay.Accept());
  relay.Start(peer.get());

  // The user accepts only once the controller has watched the unaccepted call a while.
  ASSERT_TRUE(serve([&] { return Count(owner, CONNECT_STATE_PEER_REQ_CONN) >= 1; }, 30s));
  ASSERT_TRUE(file("idle-checked"));
  EXPECT_FALSE(peer->accepted());
  // The encoder is there already, but nothing went into it and nothing went out: the
  // report looked at came after the controller's own check.
  EXPECT_TRUE(serve([&] { return prepared.count() >= 1; }, 10s));
  ASSERT_TRUE(NewerStats(owner, serve));
  EXPECT_EQ(VideoStat(owner, "outbound-rtp", "framesEncoded"), 0);
  EXPECT_EQ(VideoStat(owner, "outbound-rtp", "packetsSent"), 0);
  EXPECT_EQ(VideoStat(owner, "outbound-rtp", "bytesSent"), 0);
  ASSERT_EQ(peer->AcceptConnect(0, ""), 0);

  // Two monitors, each half the screen: the capture notices the new frame size.
  ASSERT_TRUE(file("picture-ok"));
  ASSERT_TRUE(server.Xrandr("--setmonitor '*LEFT' 512/135x768/203+0+0 screen"));
  ASSERT_TRUE(server.Xrandr("--setmonitor RIGHT 512/135x768/203+512+0 none"));

  // The controller ends the call.
  ASSERT_TRUE(serve([&] { return Count(owner, CONNECT_STATE_PEER_CLOSE) >= 1; }, 40s));
  ASSERT_TRUE(serve([&] { return peer->exiting(); }, 10s));
  peer->UnBind();
  EXPECT_FALSE(peer->has_connection());
  MarkHostOk();
  ASSERT_TRUE(file("ctl-done"));
  relay.Close();
}

TEST_F(NetnsScreenTrack, Controller) {
  SocketSignaling relay;
  ASSERT_TRUE(relay.Connect(Dir() + "/relay.sock"));
  RecordingOwner owner;
  rtc::scoped_refptr<ControllerPeer> peer = StartController(relay, owner);
  auto window = rtc::make_ref_counted<FakeVideoWindow>();

  peer->Bind();
  ASSERT_TRUE(WaitUntil([&] { return Count(owner, CONNECT_STATE_CONN_CONNECTED) >= 1; }, 30s));
  ASSERT_TRUE(WaitUntil([&] { return ChannelOpen(peer.get(), "custom-message"); }, 10s));
  // The host captures, but turns nothing into video before its user accepts: no frame,
  // and not one video packet, in a report made after that wait.
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(NewerStats(owner, WaitUntil));
  EXPECT_EQ(peer->sink.count(), 0);
  EXPECT_EQ(VideoStat(owner, "inbound-rtp", "packetsReceived"), 0);
  EXPECT_EQ(VideoStat(owner, "inbound-rtp", "bytesReceived"), 0);
  EXPECT_FALSE(peer->accepted());
  Mark("idle-checked");

  ASSERT_TRUE(WaitUntil([&] { return Count(owner, CONNECT_STATE_AUTH_SUCCESS) >= 1; }, 30s));
  std::string why;
  EXPECT_TRUE(peer->sink.WaitShowing(kWidth, kHeight,
                                     {{kRedX + kRedW / 2, kRedY + kRedH / 2, kRed},
                                      {kRedX + 8, kRedY + 8, kRed},
                                      {kRedX + kRedW - 8, kRedY + kRedH - 8, kRed},
                                      {kBlueX + kBlueW / 2, kBlueY + kBlueH / 2, kBlue},
                                      {kRedX - 16, kRedY + kRedH / 2, kBlack},
                                      {kRedX + kRedW / 2, kRedY + kRedH + 16, kBlack},
                                      {kBlueX - 16, kBlueY + 16, kBlack},
                                      {kWidth - 16, 16, kBlack}},
                                     &why))
      << why;

  // The cursor: the window's switch makes the host's source re-send its shape and follow
  // the pointer.
  peer->SetVideoWindow(window);
  EXPECT_EQ(peer->SetShowRemoteCursor(true), 0);
  EXPECT_TRUE(WaitUntil(
      [&] {
        auto calls = window->Calls();
        return CountPrefix(calls, "SetCursorData") >= 1 && CountPrefix(calls, "SetCursorPos") >= 1;
      },
      15s));
  Mark("picture-ok");

  // The host's two monitors: a resolution message for display 0, and frames of the first.
  EXPECT_TRUE(WaitUntil([&] { return CountPrefix(window->Calls(), "SetResolution 0") >= 1; }, 20s));
  EXPECT_TRUE(peer->sink.WaitShowing(kWidth / 2, kHeight,
                                     {{kRedX + kRedW / 2, kRedY + kRedH / 2, kRed}}, &why))
      << why;
  // The controller picks the second monitor: the blue rectangle, at its place in it.
  ASSERT_TRUE(peer->protocol());
  EXPECT_EQ(peer->protocol()->settings().SetActiveScreen(1), 0);
  EXPECT_TRUE(
      peer->sink.WaitShowing(kWidth / 2, kHeight,
                             {{kBlueX - kWidth / 2 + kBlueW / 2, kBlueY + kBlueH / 2, kBlue},
                              {kRedX + kRedW / 2, kRedY + kRedH / 2, kBlack}},
                             &why))
      << why;

  EXPECT_EQ(peer->EndCall(2), 0);
  peer->AsyncClear();
  ASSERT_TRUE(WaitUntil([&] { return peer->exiting(); }, 10s));
  peer->SetVideoWindow(nullptr);
  peer->UnBind();
  EXPECT_TRUE(WaitFile("host-ok"));
  Mark("ctl-done");
  relay.Close();
}

// Two calls in a row to a host that stays bound between them: each call's first frames
// come from an encoder made while its request waited for the host's user.
TEST_F(NetnsScreenTrack, HostTwoCalls) {
  quorvale::test::XvfbServer server;
  ASSERT_TRUE(server.Start(kWidth, kHeight));
  quorvale::test::Painter painter;
  ASSERT_TRUE(painter.ok());
  painter.Rectangle(0, 0, kWidth, kHeight, 0x000000);
  painter.Rectangle(kRedX, kRedY, kRedW, kRedH, 0xFF0000);
  quorvale::GCDService& gcd = quorvale::GCDService::Shared();
  ASSERT_TRUE(gcd.BindMainThread());
  auto serve = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return gcd.WaitServingMainQueue(done, limit);
  };

  SocketSignaling relay;
  ASSERT_TRUE(relay.Listen(Dir() + "/relay.sock"));
  LogCount used("InitEncode, the prepared encoder, 1024x768");
  RecordingOwner owner;
  auto peer = rtc::make_ref_counted<peer_object>(&relay);
  peer->set_controlling(false);
  peer->set_own_id(kHostId);
  peer->SetCallback(&owner);
  peer->Bind();
  Mark("host-ready");
  ASSERT_TRUE(relay.Accept());
  relay.Start(peer.get());

  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    ASSERT_TRUE(serve([&] { return Count(owner, CONNECT_STATE_PEER_REQ_CONN) >= n; }, 30s));
    ASSERT_EQ(peer->AcceptConnect(0, ""), 0);
    EXPECT_TRUE(serve([&] { return used.count() >= n; }, 20s)) << used.count();
    Mark("used-" + std::to_string(n));
    ASSERT_TRUE(serve([&] { return Count(owner, CONNECT_STATE_PEER_CLOSE) >= n; }, 40s));
    ASSERT_TRUE(serve([&] { return peer->calls_ended() >= n; }, 10s));
    Mark("host-ended-" + std::to_string(n));
  }
  peer->UnBind();
  MarkHostOk();
  ASSERT_TRUE(serve([&] { return access((Dir() + "/ctl-done").c_str(), F_OK) == 0; }, 30s));
  relay.Close();
}

TEST_F(NetnsScreenTrack, ControllerTwoCalls) {
  SocketSignaling relay;
  ASSERT_TRUE(relay.Connect(Dir() + "/relay.sock"));
  RecordingOwner owner;
  rtc::scoped_refptr<ControllerPeer> peer = StartController(relay, owner);
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    const int frames_before = peer->sink.count();
    peer->Bind();
    ASSERT_TRUE(WaitUntil([&] { return Count(owner, CONNECT_STATE_AUTH_SUCCESS) >= n; }, 30s));
    ASSERT_TRUE(WaitUntil([&] { return peer->sink.count() > frames_before; }, 20s));
    ASSERT_TRUE(WaitFile("used-" + std::to_string(n)));
    EXPECT_EQ(peer->EndCall(2), 0);
    peer->AsyncClear();
    ASSERT_TRUE(WaitUntil([&] { return peer->calls_ended() >= n; }, 10s));
    // The next offer finds the host's last call cleared.
    ASSERT_TRUE(WaitFile("host-ended-" + std::to_string(n)));
  }
  peer->UnBind();
  EXPECT_TRUE(WaitFile("host-ok"));
  Mark("ctl-done");
  relay.Close();
}

}  // namespace
