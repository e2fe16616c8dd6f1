// One installation of the two-namespace video-window call, each on its own Xvfb: the host
// (real screen capture, real input injection, an X client that paints pictures and records
// the input it gets) and the controller (the real video window in the real engine). Run as
//   --gtest_filter=NetnsVideoWindow.Host        in one namespace, and
//   --gtest_filter=NetnsVideoWindow.Controller  in the other;
// tests/remote/netns_video_window.sh runs both. With QUORVALE_BENCH_SECONDS set the call
// just stays up that long with the window over the controller's whole screen, for
// bench/glass_to_glass.sh.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "api/make_ref_counted.h"
#include "peer/call/connect_state.h"
#include "remote/controlled_input.h"
#include "remote/remote_video.h"
#include "tests/remote/netns_video_support.h"

namespace {

using namespace netns_video;

constexpr char kHostId[] = "host-id";

int HostWidth() {
  const char* w = getenv("QUORVALE_HOST_WIDTH");
  return w ? atoi(w) : 1280;
}
int HostHeight() {
  const char* h = getenv("QUORVALE_HOST_HEIGHT");
  return h ? atoi(h) : 720;
}
int BenchSeconds() {
  const char* s = getenv("QUORVALE_BENCH_SECONDS");
  return s ? atoi(s) : 0;
}

class NetnsVideoWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    rtc::LogMessage::LogToDebug(getenv("QUORVALE_NETNS_VERBOSE") ? rtc::LS_VERBOSE
                                                                 : rtc::LS_WARNING);
    rtc::LogMessage::LogTimestamps();
  }
};

TEST_F(NetnsVideoWindow, Host) {
  quorvale::test::XvfbServer server;
  ASSERT_TRUE(server.Start(HostWidth(), HostHeight()));
  Mark("host-display", server.display());
  HostDesktop desktop(HostWidth(), HostHeight());
  ASSERT_TRUE(desktop.ok());
  quorvale::GCDService& gcd = quorvale::GCDService::Shared();
  ASSERT_TRUE(gcd.BindMainThread());
  const std::unique_ptr<quorvale::ControlledInput> input = quorvale::ControlledInput::Create(gcd);
  ASSERT_TRUE(input->initialized());
  auto serve = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return gcd.WaitServingMainQueue(
        [&] {
          desktop.Poll();
          return done();
        },
        limit);
  };

  SocketSignaling relay;
  relay.input = input.get();
  ASSERT_TRUE(relay.Listen(Dir() + "/relay.sock"));
  RecordingOwner owner;
  auto peer = rtc::make_ref_counted<peer_object>(&relay);
  peer->set_controlling(false);
  peer->set_own_id(kHostId);
  peer->SetCallback(&owner);
  peer->Bind();
  Mark("host-ready");
  ASSERT_TRUE(relay.Accept());
  relay.Start(peer.get());

  const int calls = BenchSeconds() > 0 ? 1 : 2;
  for (int call = 1; call <= calls; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    ASSERT_TRUE(serve([&] { return Count(owner, CONNECT_STATE_PEER_REQ_CONN) >= call; }, 60s));
    ASSERT_EQ(peer->AcceptConnect(0, ""), 0);
    if (BenchSeconds() > 0) {
      serve([&] { return Exists("ctl-done"); }, std::chrono::seconds(BenchSeconds() + 120));
      break;
    }
    if (call == 1) {
      // The controller's mouse and keys, as an X client on this desktop sees them.
      ASSERT_TRUE(serve([&] { return Exists("input-sent"); }, 60s));
      const bool input = serve(
          [&] {
            auto p = desktop.presses();
            auto k = desktop.keys();
            return std::find(p.begin(), p.end(), "1@500,300") != p.end() &&
                   std::find(p.begin(), p.end(), "3@500,300") != p.end() && k.size() >= 7;
          },
          20s);
      EXPECT_TRUE(input) << "presses: " << Join(desktop.presses())
                         << " keys: " << Join(desktop.keys());
      EXPECT_EQ(Join(desktop.keys()), "a b 1 0 Shift_L A Left ");
      Mark("input-checked", Join(desktop.presses()) + "| " + Join(desktop.keys()));
    }
    if (call == 2) {
      // A key held in the video window goes up here when that window loses the keyboard,
      // while the call goes on.
      ASSERT_TRUE(serve([&] { return Exists("key-held"); }, 60s));
      ASSERT_TRUE(serve([&] { return desktop.KeyDown(XK_a); }, 20s));
      Mark("host-key-down");
      ASSERT_TRUE(serve([&] { return Exists("focus-moved"); }, 30s));
      EXPECT_TRUE(serve([&] { return !desktop.KeyDown(XK_a); }, 10s));
      EXPECT_FALSE(peer->exiting());
      Mark("focus-release-checked");
    }
    // The controller closes its window: the call ends here too.
    ASSERT_TRUE(serve([&] { return peer->exiting(); }, 60s));
    EXPECT_GE(Count(owner, CONNECT_STATE_PEER_CLOSE), call);
    peer->UnBind();
    Mark("host-ended-" + std::to_string(call));
    peer->Bind();
  }
  ASSERT_TRUE(serve([&] { return Exists("ctl-done"); }, 60s));
  peer->UnBind();
  relay.Close();
  input->uninit();
}

// The received frames' pixel at the red window's middle, to tell a black picture from a
// picture drawn wrong.
class ProbeSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    auto b = frame.video_frame_buffer()->ToI420();
    const int x = HostDesktop::kRedX + HostDesktop::kRedW / 2,
              y = HostDesktop::kRedY + HostDesktop::kRedH / 2;
    std::lock_guard<std::mutex> lock(mutex);
    if (x < b->width() && y < b->height())
      text = std::to_string(b->width()) + "x" + std::to_string(b->height()) +
             " y=" + std::to_string(b->DataY()[y * b->StrideY() + x]) +
             " v=" + std::to_string(b->DataV()[(y / 2) * b->StrideV() + x / 2]);
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex);
    return text;
  }
  std::mutex mutex;
  std::string text;
};

TEST_F(NetnsVideoWindow, Controller) {
  Controller ctl(1920, 1080);
  ASSERT_TRUE(ctl.display_);
  ASSERT_TRUE(ctl.relay.Connect(Dir() + "/relay.sock"));
  ctl.peer = rtc::make_ref_counted<peer_object>(&ctl.relay);
  peer_object* peer = ctl.peer.get();
  peer->set_controlling(true);
  peer->set_remote_id(kHostId);
  peer->SetCallback(&ctl.owner);
  ctl.relay.Start(peer);

  const int calls = BenchSeconds() > 0 ? 1 : 2;
  for (int call = 1; call <= calls; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    peer->Bind();
    ASSERT_TRUE(
        ctl.Serve([&] { return Count(ctl.owner, CONNECT_STATE_AUTH_SUCCESS) >= call; }, 60s));
    // What the main window does on acceptance.
    if (BenchSeconds() > 0)
      peer->CreateVideoWindow(0, 0, 1920, 1080);
    else
      peer->CreateVideoWindow(0, 0, 1280, 800);
    ASSERT_TRUE(peer->GetVideoWindow());
    auto first_window = peer->GetVideoWindow();

    GdkRectangle area{};
    ASSERT_TRUE(ctl.Serve([&] { return ctl.Area(&area); }, 30s));
    // The host's picture is found on the controller's screen: its red rectangle at its
    // place, scaled into the window.
    quorvale::VideoWindowHost* host = VideoWindowHostOf(peer->GetVideoWindow().get());
    const float scale = host->core()->scale();
    const int red_x =
        area.x + static_cast<int>((HostDesktop::kRedX + HostDesktop::kRedW / 2) * scale);
    const int red_y =
        area.y + static_cast<int>((HostDesktop::kRedY + HostDesktop::kRedH / 2) * scale);
    ProbeSink probe;
    auto track =
        sciter::remote_video_factory::instance().find_source(std::string(kHostId) + "-remote");
    if (track)
      track->AddOrUpdateSink(&probe, rtc::VideoSinkWants());
    Screenshot shot;
    bool red = false;
    // A screenshot costs the main thread a while: one every half second, drawing between.
    for (int i = 0; i < 60 && !red; ++i) {
      ctl.Serve([] { return false; }, 500ms);
      red = shot.Take("netns_video_window_" + std::to_string(call) + ".png") &&
            shot.Red(red_x, red_y) && !shot.Red(area.x + 5, area.y + area.height - 5);
    }
    EXPECT_TRUE(red) << "scale " << scale << " red at " << red_x << "," << red_y << ", frames "
                     << host->area()->get_stats().frames_received << "/"
                     << host->area()->get_stats().frames_drawn << ", received " << probe.Text();
    if (track)
      track->RemoveSink(&probe);

    if (BenchSeconds() > 0) {
      Mark("bench-ready");
      ctl.Serve([&] { return Exists("bench-done"); }, std::chrono::seconds(BenchSeconds() + 90));
      auto stats = host->area()->get_stats();
      Mark("ctl-frames",
           std::to_string(stats.frames_received) + " " + std::to_string(stats.frames_drawn));
      host->request_close();
      break;
    }

    // A second request brings the same window forward.
    peer->CreateVideoWindow(0, 0, 1280, 800);
    EXPECT_EQ(peer->GetVideoWindow().get(), first_window.get());

    if (call == 1) {
      // Mouse and keys into the picture: a click on the host's (500, 300), a right click
      // there, then letters, digits, Shift and an arrow.
      ctl.Move(area.x + static_cast<int>(500 * scale + 0.5f),
               area.y + static_cast<int>(300 * scale + 0.5f));
      ctl.Serve([] { return false; }, 300ms);
      ctl.Click(1);
      ctl.Click(3);
      ctl.Serve([] { return false; }, 300ms);
      for (unsigned k : {38u, 56u, 10u, 19u}) {  // a b 1 0
        ctl.Key(k, true);
        ctl.Key(k, false);
        ctl.Serve([] { return false; }, 50ms);
      }
      ctl.Key(50, true);  // Shift + a
      ctl.Key(38, true);
      ctl.Key(38, false);
      ctl.Key(50, false);
      ctl.Serve([] { return false; }, 50ms);
      ctl.Key(113, true);  // Left
      ctl.Key(113, false);
      ctl.Serve([] { return false; }, 300ms);
      Mark("input-sent");
      ASSERT_TRUE(ctl.Serve([] { return Exists("input-checked"); }, 40s));

      // Original size: scale 1, the picture no longer fitted.
      host->setRenderMode(0);
      EXPECT_FLOAT_EQ(host->core()->scale(), 1.0f);
      host->setRenderMode(1);
      // Quality choice goes out to the host (the host's encoder applies it).
      host->setQuality(2);
    }

    if (call == 2) {
      // A held key, then the focus goes to another window: the host lets go of it.
      ctl.Move(area.x + 20, area.y + 20);
      ctl.Serve([] { return false; }, 200ms);
      ctl.Click(1);
      ctl.Serve([] { return false; }, 200ms);
      ctl.Key(38, true);  // a, never released here while the window has the focus
      Mark("key-held");
      ASSERT_TRUE(ctl.Serve([] { return Exists("host-key-down"); }, 30s));
      ctl.FocusElsewhere();
      ctl.Serve([] { return false; }, 200ms);
      Mark("focus-moved");
      ASSERT_TRUE(ctl.Serve([] { return Exists("focus-release-checked"); }, 30s));
      ctl.Key(38, false);
    }

    // The window's close ends the call on both sides.
    host->request_close();
    ASSERT_TRUE(ctl.Serve([&] { return peer->exiting(); }, 20s));
    ASSERT_TRUE(ctl.Serve([&] { return !peer->GetVideoWindow(); }, 10s));
    ASSERT_TRUE(ctl.Serve([&] { return Exists("host-ended-" + std::to_string(call)); }, 30s));
    peer->UnBind();
  }
  Mark("ctl-done");
  ctl.Serve([] { return false; }, 500ms);
  ctl.relay.Close();
}

}  // namespace
