// One installation of the two-namespace call that drives the video window's controls
// with real clicks: the host has two monitors (xrandr --setmonitor) and a cursor of its
// own; the controller, with two monitors too, turns the remote cursor on, picks the
// quality, switches to the host's second monitor and goes full screen; then the host's
// second monitor goes away. Run as
//   --gtest_filter=NetnsVideoDisplays.Host        in one namespace, and
//   --gtest_filter=NetnsVideoDisplays.Controller  in the other;
// tests/remote/netns_video_window.sh runs both.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "api/make_ref_counted.h"
#include "peer/call/call_settings.h"
#include "peer/call/connect_state.h"
#include "remote/controlled_input.h"
#include "rtc_base/logging.h"
#include "tests/remote/netns_video_support.h"

namespace {

using namespace netns_video;

constexpr char kHostId[] = "host-id";
// Each of the host's monitors; the screen holds two side by side.
constexpr int kMonitorW = 1280, kMonitorH = 720;
constexpr int kCursorSide = 16;
// The controller's window, on its second monitor (each 1920 x 1080).
constexpr int kWindowX = 1920 + 200, kWindowY = 100, kWindowW = 1000, kWindowH = 700;

class NetnsVideoDisplays : public ::testing::Test {
 protected:
  void SetUp() override {
    rtc::LogMessage::LogToDebug(getenv("QUORVALE_NETNS_VERBOSE") ? rtc::LS_VERBOSE
                                                                 : rtc::LS_WARNING);
    rtc::LogMessage::LogTimestamps();
  }
};

// The lines this process logs that contain `needle`, kept for the test to read.
class LogLines : public rtc::LogSink {
 public:
  explicit LogLines(std::string needle) : needle_(std::move(needle)) {
    rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO);
  }
  ~LogLines() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    if (message.find(needle_) == std::string::npos)
      return;
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  std::string All() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const std::string& l : lines_)
      out += l;
    return out;
  }

 private:
  const std::string needle_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(NetnsVideoDisplays, Host) {
  quorvale::test::XvfbServer server;
  ASSERT_TRUE(server.Start(2 * kMonitorW, kMonitorH));
  ASSERT_TRUE(server.Xrandr("--setmonitor '*LEFT' 1280/338x720/190+0+0 screen"));
  ASSERT_TRUE(server.Xrandr("--setmonitor RIGHT 1280/338x720/190+1280+0 none"));
  Mark("host-display", server.display());
  HostDesktop desktop(2 * kMonitorW, kMonitorH, kCursorSide);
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

  LogLines applied("OnSetBitrate");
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
  ASSERT_TRUE(serve([&] { return Count(owner, CONNECT_STATE_PEER_REQ_CONN) >= 1; }, 60s));
  ASSERT_EQ(peer->AcceptConnect(0, ""), 0);

  // The quality buttons reach this side's peer connection, whose limits the encoder's
  // bitrate follows: the limits each choice stands for are applied here.
  const struct {
    const char* name;
    uint32_t level;
  } steps[] = {{"speed", quorvale::protobuf::SetBitrate::SPEED},
               {"quality", quorvale::protobuf::SetBitrate::QUALITY}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const std::string sent = std::string("quality-") + step.name + "-sent";
    ASSERT_TRUE(serve([&] { return Exists(sent) || Exists("ctl-done"); }, 120s));
    ASSERT_TRUE(Exists(sent));
    const std::string want = "OnSetBitrate, " + BitrateSettingsText(BitrateSettingsFor(step.level));
    EXPECT_TRUE(serve([&] { return applied.Has(want); }, 20s))
        << "wanted " << want << ", logged " << applied.All();
    Mark(std::string("quality-") + step.name + "-seen", want);
  }

  // The controller's pointer moved this one to the place it marked on the monitor whose
  // left edge is at `monitor_x`.
  auto check_pointer = [&](const std::string& sent, const std::string& checked, int monitor_x) {
    ASSERT_TRUE(serve([&] { return Exists(sent) || Exists("ctl-done"); }, 90s));
    if (!Exists(sent))
      return;
    int want_x = 0, want_y = 0;
    ASSERT_EQ(sscanf(Read(sent).c_str(), "%d,%d", &want_x, &want_y), 2);
    int x = -1, y = -1;
    const bool there = serve(
        [&] {
          return desktop.Pointer(&x, &y) && std::abs(x - (monitor_x + want_x)) <= 3 &&
                 std::abs(y - want_y) <= 3;
        },
        10s);
    EXPECT_TRUE(there) << sent << ": pointer at " << x << "," << y << ", wanted "
                       << monitor_x + want_x << "," << want_y;
    Mark(checked, std::to_string(x) + "," + std::to_string(y));
  };
  // After the switch to the second monitor.
  check_pointer("pointer-sent", "pointer-checked", kMonitorW);

  // The second monitor goes away while the controller shows it: its input then reaches
  // the first.
  ASSERT_TRUE(serve([&] { return Exists("remove-monitor") || Exists("ctl-done"); }, 90s));
  if (Exists("remove-monitor")) {
    ASSERT_TRUE(server.Xrandr("--delmonitor RIGHT"));
    Mark("monitor-removed");
    check_pointer("first-pointer-sent", "first-pointer-checked", 0);
  }

  // The controller closes its window: the call ends here too.
  ASSERT_TRUE(serve([&] { return peer->exiting(); }, 90s));
  EXPECT_GE(Count(owner, CONNECT_STATE_PEER_CLOSE), 1);
  peer->UnBind();
  Mark("host-ended");
  ASSERT_TRUE(serve([&] { return Exists("ctl-done"); }, 60s));
  relay.Close();
  input->uninit();
}

// Screenshots until `check` holds for one (each costs the main thread a while: one every
// half second, drawing between); false after `tries`.
bool ShotUntil(Controller& ctl,
               const std::string& name,
               const std::function<bool(const Screenshot&)>& check,
               int tries = 40) {
  Screenshot shot;
  for (int i = 0; i < tries; ++i) {
    ctl.Pause(500ms);
    if (shot.Take(name) && check(shot))
      return true;
  }
  return false;
}

TEST_F(NetnsVideoDisplays, Controller) {
  // The host waits on this side's marks; a failure here must not leave it waiting.
  struct DoneMark {
    ~DoneMark() { Mark("ctl-done"); }
  } done_mark;
  Controller ctl(2 * 1920, 1080);
  ASSERT_TRUE(ctl.display_);
  ASSERT_TRUE(ctl.server_.MakeTwoMonitors());
  ASSERT_TRUE(ctl.relay.Connect(Dir() + "/relay.sock"));
  ctl.peer = rtc::make_ref_counted<peer_object>(&ctl.relay);
  peer_object* peer = ctl.peer.get();
  peer->set_controlling(true);
  peer->set_remote_id(kHostId);
  peer->SetCallback(&ctl.owner);
  ctl.relay.Start(peer);
  peer->Bind();
  ASSERT_TRUE(ctl.Serve([&] { return Count(ctl.owner, CONNECT_STATE_AUTH_SUCCESS) >= 1; }, 60s));
  peer->CreateVideoWindow(kWindowX, kWindowY, kWindowW, kWindowH);
  ASSERT_TRUE(ctl.Host());
  quorvale::VideoWindowHost* host = ctl.Host();
  GdkRectangle area{};
  ASSERT_TRUE(ctl.Serve([&] { return ctl.Area(&area); }, 30s));

  // Both host monitors are known: the caption has a button for each, the first selected.
  ASSERT_TRUE(peer->protocol());
  EXPECT_EQ(peer->protocol()->device_info().remote_displays().size(), 2u);
  ASSERT_TRUE(ctl.Serve(
      [&] { return ctl.Eval("document.querySelectorAll('header .screen').length") == "2"; }, 10s));
  EXPECT_EQ(ctl.Eval("document.querySelector('header .screen.selected').dataset.screen"), "0");

  // The first monitor's picture, fitted into the window: 1000/1280 and 640/720 give 0.78.
  const float scale = host->core()->scale();
  EXPECT_FLOAT_EQ(scale, 0.78f);
  auto at = [&](int host_x, int host_y) {
    return std::pair<int, int>{area.x + static_cast<int>(host_x * scale),
                               area.y + static_cast<int>(host_y * scale)};
  };
  const auto red =
      at(HostDesktop::kRedX + HostDesktop::kRedW / 2, HostDesktop::kRedY + HostDesktop::kRedH / 2);
  EXPECT_TRUE(ShotUntil(ctl, "netns_video_displays_first.png",
                        [&](const Screenshot& s) {
                          return s.Red(red.first, red.second) &&
                                 !s.Red(area.x + 5, area.y + area.height - 5);
                        }))
      << "red at " << red.first << "," << red.second;

  // The remote cursor: the switch in the options panel, clicked. The host's green square
  // is then drawn where the host's pointer is, which this pointer puts at (500, 300).
  ASSERT_TRUE(ctl.ClickElement("#options"));
  ASSERT_TRUE(ctl.ClickElement("#cursor-switch"));
  EXPECT_EQ(ctl.Eval("document.querySelector('#cursor-switch').classList.contains('on')"), "true");
  ASSERT_TRUE(ctl.ClickElement("#options"));
  ASSERT_TRUE(ctl.Serve([&] { return ctl.Area(&area); }, 10s));
  const auto pointer = at(500, 300);
  ctl.Move(pointer.first, pointer.second);
  // The square is 16 * 0.78 = 12 pixels wide, its hot spot at (6, 6).
  auto cursor_at = [](const Screenshot& s, std::pair<int, int> p) {
    return s.Green(p.first, p.second) && s.Green(p.first - 4, p.second - 4) &&
           s.Green(p.first + 4, p.second + 4) && !s.Green(p.first + 10, p.second) &&
           !s.Green(p.first, p.second - 10);
  };
  EXPECT_TRUE(ShotUntil(ctl, "netns_video_displays_cursor.png",
                        [&](const Screenshot& s) { return cursor_at(s, pointer); }))
      << "cursor at " << pointer.first << "," << pointer.second;

  // Quality, clicked in the panel: low, then high; the host checks its encoder.
  ASSERT_TRUE(ctl.ClickElement("#options"));
  const struct {
    const char* name;
    const char* selector;
  } qualities[] = {{"speed", ".panel .row:nth-child(2) .opt:nth-of-type(2)"},
                   {"quality", ".panel .row:nth-child(2) .opt:nth-of-type(3)"}};
  for (const auto& q : qualities) {
    SCOPED_TRACE(q.name);
    ASSERT_TRUE(ctl.ClickElement(q.selector));
    EXPECT_EQ(ctl.Eval(std::string("document.querySelector('") + q.selector +
                       "').classList.contains('active')"),
              "true");
    Mark(std::string("quality-") + q.name + "-sent");
    EXPECT_TRUE(ctl.Serve([&] { return Exists(std::string("quality-") + q.name + "-seen"); }, 40s));
  }
  ASSERT_TRUE(ctl.ClickElement("#options"));
  ASSERT_TRUE(ctl.Serve([&] { return ctl.Area(&area); }, 10s));

  // The second monitor, by its button: its blue window, at its place in it, and no red.
  ASSERT_TRUE(ctl.ClickElement("header .screen[data-screen='1']"));
  EXPECT_EQ(ctl.Eval("document.querySelector('header .screen.selected').dataset.screen"), "1");
  EXPECT_EQ(host->core()->selected_display(), 1);
  ASSERT_TRUE(ctl.Serve([&] { return ctl.Area(&area); }, 10s));
  const int blue_x = 2 * kMonitorW - 400 + HostDesktop::kBlueW / 2 - kMonitorW;
  const int blue_y = kMonitorH - 300 + HostDesktop::kBlueH / 2;
  const auto blue = at(blue_x, blue_y);
  // The host's pointer stayed on the first monitor: its cursor is off this picture.
  EXPECT_TRUE(ShotUntil(ctl, "netns_video_displays_second.png",
                        [&](const Screenshot& s) {
                          return s.Blue(blue.first, blue.second) && !s.Red(red.first, red.second) &&
                                 !s.Green(pointer.first, pointer.second);
                        }))
      << "blue at " << blue.first << "," << blue.second;

  // The cursor follows: a move over this picture puts the host's pointer on its second
  // monitor, and the square is drawn there.
  const auto second = at(700, 150);
  ctl.Move(second.first, second.second);
  EXPECT_TRUE(ShotUntil(ctl, "netns_video_displays_second_cursor.png",
                        [&](const Screenshot& s) { return cursor_at(s, second); }))
      << "cursor at " << second.first << "," << second.second;
  Mark("pointer-sent", "700,150");
  EXPECT_TRUE(ctl.Serve([] { return Exists("pointer-checked"); }, 20s));

  // Full screen, by its button: the window covers the monitor it is on, the picture fitted
  // into it.
  ASSERT_TRUE(ctl.ClickElement("#fullscreen"));
  GdkRectangle window{};
  EXPECT_TRUE(ctl.Serve(
      [&] {
        return ctl.WindowRect(&window) && window.x == 1920 && window.y == 0 &&
               window.width == 1920 && window.height == 1080;
      },
      10s))
      << "window at " << window.x << "," << window.y << " " << window.width << "x" << window.height;
  // 1920/1280 gives 1.5, (1080 - 60)/720 1.41.
  EXPECT_TRUE(
      ctl.Serve([&] { return host->core()->scale() == 1.41f && ctl.Area(&area, 1700); }, 10s))
      << "scale " << host->core()->scale() << ", area " << area.width << ", element "
      << ctl.Eval(
             "(() => { const r = document.querySelector('video').getBoundingClientRect();"
             " return r.left + ',' + r.top + ' ' + r.width + 'x' + r.height; })()");
  const float full_scale = host->core()->scale();
  const int full_blue_x = area.x + static_cast<int>(blue_x * full_scale);
  const int full_blue_y = area.y + static_cast<int>(blue_y * full_scale);
  EXPECT_TRUE(ShotUntil(
      ctl, "netns_video_displays_full.png",
      [&](const Screenshot& s) { return s.Blue(full_blue_x, full_blue_y) && full_blue_x >= 1920; }))
      << "blue at " << full_blue_x << "," << full_blue_y << " area " << area.x << "," << area.y
      << " " << area.width << "x" << area.height << " draws " << host->area()->get_stats().draws
      << " frames " << host->area()->get_stats().frames_received << "/"
      << host->area()->get_stats().frames_drawn;
  EXPECT_EQ(ctl.Eval("document.querySelector('header').hidden"), "true");

  // The caption comes back from the monitor's top edge, and its button leaves full screen.
  ctl.Move(1920 + 500, 1);
  EXPECT_TRUE(ctl.Serve(
      [&] { return ctl.Eval("document.querySelector('header').hidden") == "false"; }, 10s));
  ASSERT_TRUE(ctl.ClickElement("#fullscreen"));
  EXPECT_TRUE(ctl.Serve(
      [&] {
        return ctl.WindowRect(&window) && window.x == kWindowX && window.y == kWindowY &&
               window.width == kWindowW && window.height == kWindowH;
      },
      10s))
      << "window at " << window.x << "," << window.y << " " << window.width << "x" << window.height;
  EXPECT_TRUE(ctl.Serve([&] { return host->core()->scale() == scale; }, 10s));

  // The host's second monitor, shown here, goes away: the first is shown again, its
  // button gone with the other, and the input is placed for it.
  Mark("remove-monitor");
  ASSERT_TRUE(ctl.Serve([] { return Exists("monitor-removed"); }, 20s));
  const auto remote_displays = [&] {
    std::shared_ptr<CallProtocol> call = peer->protocol();
    return call ? call->device_info().remote_displays().size() : 0u;
  };
  EXPECT_TRUE(ctl.Serve(
      [&] {
        return remote_displays() == 1 && host->core()->selected_display() == 0 &&
               ctl.Eval("document.querySelectorAll('header .screen').length") == "0";
      },
      20s))
      << "displays " << remote_displays() << ", selected " << host->core()->selected_display();
  ASSERT_TRUE(ctl.Serve([&] { return ctl.Area(&area); }, 10s));
  EXPECT_TRUE(ShotUntil(ctl, "netns_video_displays_removed.png",
                        [&](const Screenshot& s) { return s.Red(red.first, red.second); }))
      << "red at " << red.first << "," << red.second;
  // (The host's cursor is not drawn again until its shape changes: a display change
  // empties both sides' cursor caches.)
  const auto first = at(300, 200);
  ctl.Move(first.first, first.second);
  Mark("first-pointer-sent", "300,200");
  EXPECT_TRUE(ctl.Serve([] { return Exists("first-pointer-checked"); }, 20s));

  // The caption's close button ends the call on both sides.
  ASSERT_TRUE(ctl.ClickElement("#close"));
  ASSERT_TRUE(ctl.Serve([&] { return peer->exiting(); }, 20s));
  ASSERT_TRUE(ctl.Serve([&] { return !peer->GetVideoWindow(); }, 10s));
  ASSERT_TRUE(ctl.Serve([] { return Exists("host-ended"); }, 30s));
  peer->UnBind();
  ctl.Pause(500ms);
  ctl.relay.Close();
}

}  // namespace
