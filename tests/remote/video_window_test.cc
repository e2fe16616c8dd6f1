// The video window's logic against a recording peer and document: fitting the picture,
// creation, the document's methods, and closing from every side and thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include <glib.h>

#include "platform/gcd_service.h"
#include "remote/video_geometry.h"
#include "remote/video_window.h"
#include "tests/remote/video_window_fakes.h"

namespace quorvale {
namespace {

using testing::FakeVideoPeer;
using testing::FakeVideoView;
using testing::WindowFixture;

// ---- FitPicture -------------------------------------------------------------------

struct FitCase {
  uint8_t mode;
  int32_t view_w, view_h;
  int64_t image_w, image_h;
  float scale;
  int32_t width, height;
  bool has_picture;
};

TEST(VideoWindowFit, Table) {
  const FitCase cases[] = {
      // The worked example: 1200 x 760 less the header.
      {1, 1200, 700, 1440, 900, 0.77f, 1109, 693, true},
      {2, 1200, 700, 1440, 900, 0.77f, 1109, 693, true},
      {0, 1200, 700, 1440, 900, 1.0f, 1440, 900, true},
      {3, 1200, 700, 1440, 900, 1.0f, 1440, 900, true},
      // A view of no area keeps scale 1.
      {1, 0, 700, 1440, 900, 1.0f, 1440, 900, true},
      {1, 800, -61, 1440, 900, 1.0f, 1440, 900, true},
      // Ratios are never rounded up: 1919/1920 is 0.99.
      {1, 1919, 1080, 1920, 1080, 0.99f, 1901, 1069, true},
      // Never enlarged beyond the steps, and larger windows enlarge in steps.
      {1, 3840, 2160, 1920, 1080, 2.0f, 3840, 2160, true},
      // Below 0.01 the scale stays at 0.01 instead of becoming 0.
      {1, 10, 10, 3840, 2160, 0.01f, 38, 22, true},
      {1, 1, 1, 100000, 100000, 0.01f, 1000, 1000, true},
      // A host display without area: no picture, no division by zero.
      {1, 1200, 700, 0, 900, 1.0f, 0, 0, false},
      {1, 1200, 700, 1440, 0, 1.0f, 0, 0, false},
      {0, 1200, 700, 0, 0, 1.0f, 0, 0, false},
      // A huge window over a tiny display does not overflow.
      {1, 2000000000, 2000000000, 1, 1, 10000.0f, 10000, 10000, true},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode) << " view " << c.view_w << "x"
                                      << c.view_h << " image " << c.image_w << "x" << c.image_h);
    const PictureFit fit = FitPicture(c.mode, c.view_w, c.view_h, c.image_w, c.image_h);
    EXPECT_FLOAT_EQ(fit.scale, c.scale);
    EXPECT_EQ(fit.width, c.width);
    EXPECT_EQ(fit.height, c.height);
    EXPECT_EQ(fit.has_picture, c.has_picture);
  }
}

// ---- Create and on_size -------------------------------------------------------------

TEST(VideoWindow, CreateCallsTheDocumentInOrder) {
  WindowFixture f;
  f.peer->AddDisplay(0, 0, 1440, 900);
  ASSERT_EQ(f.window->Create("123"), 0);
  EXPECT_EQ(f.view.Names(), (std::vector<std::string>{"init", "setDisplay", "startRemoteRender"}));
  auto init = f.view.CallsNamed("init");
  EXPECT_EQ(init[0].args[0].to_string(), "123");
  EXPECT_EQ(init[0].args[1].to_string(), f.peer->RemoteDeviceInfoJson());
  auto display = f.view.CallsNamed("setDisplay");
  EXPECT_EQ(display[0].args[2].to_int(), 1440);
  EXPECT_EQ(display[0].args[3].to_int(), 900);
  EXPECT_EQ(f.view.CallsNamed("startRemoteRender")[0].args[0].to_string(), "123-remote");
  EXPECT_EQ(f.view.found_id, "123-remote");
  EXPECT_EQ(f.peer->Calls(), (std::vector<std::string>{"cursor off"}));
  EXPECT_EQ(f.window->key_map().size(), 97u);
  // The first size is the image's until the document reports its size.
  ASSERT_EQ(f.view.sizes.size(), 1u);
  EXPECT_EQ(f.view.sizes[0], std::make_pair(1440, 900));

  f.window->on_size(1200, 760);
  EXPECT_FLOAT_EQ(f.window->scale(), 0.77f);
  EXPECT_EQ(f.view.sizes.back(), std::make_pair(1109, 693));
  EXPECT_EQ(f.window->view_height(), 700);
  // (-1, -1) keeps the view; a new mode applies to it.
  f.window->ScriptSetRenderMode(0);
  EXPECT_EQ(f.view.sizes.back(), std::make_pair(1440, 900));
  EXPECT_FLOAT_EQ(f.window->scale(), 1.0f);
  f.window->ScriptSetRenderMode(0x101);  // only the low 8 bits count
  EXPECT_EQ(f.window->render_mode(), 1);
  EXPECT_EQ(f.view.sizes.back(), std::make_pair(1109, 693));
  f.window->on_size(800, -1);
  EXPECT_EQ(f.window->view_width(), 800);
  EXPECT_EQ(f.window->view_height(), -61);
}

TEST(VideoWindow, CreateWithoutDisplaysOrPeer) {
  WindowFixture f;
  ASSERT_EQ(f.window->Create("123"), 0);
  EXPECT_EQ(f.view.Names(), (std::vector<std::string>{"init", "startRemoteRender"}));
  EXPECT_TRUE(f.view.sizes.empty());

  auto lonely = VideoWindow::Make([](std::function<void()>) {});
  FakeVideoView view;
  lonely->AttachView(&view);
  EXPECT_EQ(lonely->Create("1"), -1);
  EXPECT_TRUE(view.calls.empty());
  EXPECT_FALSE(lonely->ScriptSendData("x"));
  EXPECT_FALSE(lonely->ScriptSendClipboardData("text", "x").to_bool(true));
  lonely->ScriptSetRenderMode(0);
  EXPECT_EQ(lonely->render_mode(), 0);
  lonely->DetachView();
}

TEST(VideoWindow, ScriptErrorOfCreateReachesTheCaller) {
  WindowFixture f;
  f.view.failing.insert("init");
  EXPECT_THROW(f.window->Create("123"), std::runtime_error);
}

TEST(VideoWindow, DocumentMethodsReachThePeer) {
  WindowFixture f;
  f.peer->AddDisplay(0, 0, 1920, 1080);
  f.Open(1200, 760);
  f.window->ScriptSetQuality(2);
  f.window->ScriptShowRemoteCursor(true);
  f.window->ScriptSetActiveScreen(1);  // the host has one display only
  EXPECT_TRUE(f.window->ScriptSendData("raw"));
  EXPECT_EQ(f.window->ScriptSendClipboardData("text", "abc").to_int(-1), 0);
  EXPECT_EQ(f.peer->Calls(),
            (std::vector<std::string>{"cursor off", "bitrate 2", "cursor on", "get device info",
                                      "screen 1", "clip text"}));
  EXPECT_EQ(f.window->selected_display(), 1);
  const size_t sizes = f.view.sizes.size();
  f.window->on_size(1000, 700);  // "display info is empty": nothing styled
  EXPECT_EQ(f.view.sizes.size(), sizes);
  f.window->ScriptSetFullScreen(0, true);
  EXPECT_EQ(f.view.full_screen.back(), std::make_pair(0, true));
}

// ---- Resolution change --------------------------------------------------------------

TEST(VideoWindow, ResolutionChangeRunsOnTheMainQueue) {
  WindowFixture f;
  f.peer->AddDisplay(0, 0, 1440, 900);
  f.Open(1200, 760);
  f.view.calls.clear();
  f.window->SetResolution(5);  // not a display of the host
  f.window->SetResolution(0);
  EXPECT_TRUE(f.view.calls.empty());  // nothing until the main queue runs
  {
    std::lock_guard<std::mutex> l(f.peer->mu);
    f.peer->displays[0]->width = 1920;
    f.peer->displays[0]->height = 1080;
  }
  f.queue.RunAll();
  EXPECT_EQ(f.view.Names(), (std::vector<std::string>{"setDisplay", "clearCursors"}));
  EXPECT_EQ(f.view.sizes.back(), std::make_pair(1190, 670));  // 0.62 of 1920x1080
}

// ---- The host's displays change during the call --------------------------------------

struct Rect {
  int32_t x, y;
  uint32_t w, h;
};

struct DisplaysCase {
  const char* what;
  std::vector<Rect> before;
  int32_t chosen;
  std::vector<Rect> after;
  int32_t selected;
  // The host is told this display (none: -1).
  int32_t told;
  // "setDisplays" arguments.
  const char* caption;
};

TEST(VideoWindow, ChoiceAndCaptionFollowTheHostsDisplays) {
  const Rect a{0, 0, 1440, 900}, b{1440, 0, 1920, 1080}, c{3360, 0, 1280, 1024};
  const std::string ja = R"({"x":0,"y":0,"width":1440,"height":900})";
  const std::string jb = R"({"x":1440,"y":0,"width":1920,"height":1080})";
  const std::string jc = R"({"x":3360,"y":0,"width":1280,"height":1024})";
  const std::string one = R"({"display":[)" + ja + "]}";
  const std::string ab = R"({"display":[)" + ja + "," + jb + "]}";
  const std::string ac = R"({"display":[)" + ja + "," + jc + "]}";
  const DisplaysCase cases[] = {
      // The shown display went: the first display, on both sides.
      {"second of two removed", {a, b}, 1, {a}, 0, 0, one.c_str()},
      {"third of three removed", {a, b, c}, 2, {a, b}, 0, 0, ab.c_str()},
      // Still there under its index: the host is told, since it keeps what it captured.
      {"first of three removed", {a, b, c}, 1, {a, c}, 1, 1, ac.c_str()},
      {"unchosen display removed", {a, b}, 0, {a}, 0, 0, one.c_str()},
      {"a display added", {a}, 0, {a, b}, 0, 0, ab.c_str()},
      // The same list again (the answer to a display choice): nothing to tell.
      {"list unchanged", {a, b}, 1, {a, b}, 1, -1, ab.c_str()},
      // No display at all: nothing the host could be told.
      {"every display gone", {a, b}, 1, {}, 0, -1, R"({"display":[]})"},
  };
  for (const DisplaysCase& k : cases) {
    SCOPED_TRACE(k.what);
    WindowFixture f;
    for (const Rect& r : k.before)
      f.peer->AddDisplay(r.x, r.y, r.w, r.h);
    f.Open(1200, 760);
    if (k.chosen != 0)
      f.window->ScriptSetActiveScreen(k.chosen);
    {
      std::lock_guard<std::mutex> l(f.peer->mu);
      f.peer->displays.clear();
      f.peer->calls.clear();
    }
    f.view.calls.clear();
    for (const Rect& r : k.after)
      f.peer->AddDisplay(r.x, r.y, r.w, r.h);
    f.window->OnDeviceInfo();
    EXPECT_TRUE(f.view.calls.empty());  // nothing until the main queue runs
    f.queue.RunAll();

    EXPECT_EQ(f.window->selected_display(), k.selected);
    std::vector<std::string> told;
    if (k.told >= 0)
      told.push_back("screen " + std::to_string(k.told));
    EXPECT_EQ(f.peer->Calls(), told);
    const auto caption = f.view.CallsNamed("setDisplays");
    ASSERT_EQ(caption.size(), 1u);
    EXPECT_EQ(caption[0].args[0].to_string(), k.caption);
    EXPECT_EQ(caption[0].args[1].to_int(-1), k.selected);
    const auto shown = f.view.CallsNamed("setDisplay");
    if (k.after.empty()) {
      EXPECT_TRUE(shown.empty());
      continue;
    }
    // The picture, the cursor and the input are placed for the display now selected.
    const Rect& now = k.after[k.selected];
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].args[0].to_int(), now.x);
    EXPECT_EQ(shown[0].args[2].to_int(), static_cast<int>(now.w));
    EXPECT_TRUE(f.window->has_picture());
    f.window->HandleMouse({kVideoSinking | kVideoMouseMove, 100, 100, 0, 0});
    ASSERT_EQ(f.peer->Mouse().size(), 1u);
    const int32_t x = f.peer->Mouse()[0].x;
    EXPECT_TRUE(x >= now.x && x < now.x + static_cast<int32_t>(now.w)) << x;
  }

  // A closed window leaves its peer and document alone.
  WindowFixture f;
  f.peer->AddDisplay(0, 0, 1440, 900);
  f.Open(1200, 760);
  f.window->OnCloseRequest();
  f.view.calls.clear();
  {
    std::lock_guard<std::mutex> l(f.peer->mu);
    f.peer->displays.clear();
  }
  f.window->OnDeviceInfo();
  f.queue.RunAll();
  EXPECT_TRUE(f.view.calls.empty());
}

// ---- Closing ------------------------------------------------------------------------

TEST(VideoWindow, CloseByTheUserEndsTheCallWithoutSleeping) {
  WindowFixture f;
  f.peer->AddDisplay(0, 0, 1440, 900);
  f.Open(1200, 760);
  EXPECT_TRUE(f.window->OnCloseRequest());
  EXPECT_TRUE(f.window->closed());
  EXPECT_EQ(f.view.detaches, 1);
  auto calls = f.peer->Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "end call 2");
  // The clear is the peer's, later, and only while this window is still its window.
  EXPECT_EQ(calls.back(), "clear 150 current");
  // A closed window sends no input.
  EXPECT_FALSE(f.window->HandleMouse({kVideoSinking | kVideoMouseMove, 10, 10, 0, 0}));
  EXPECT_FALSE(f.window->HandleKey({kVideoKeyDown, 0, 0}));
  EXPECT_TRUE(f.peer->Mouse().empty());
  // Destory after the user's close does nothing.
  f.window->Destory();
  f.queue.RunAll();
  EXPECT_TRUE(f.view.CallsNamed("onRequestClose").empty());
}

TEST(VideoWindow, DestoryTwiceAsksTheDocumentOnce) {
  WindowFixture f;
  f.peer->AddDisplay(0, 0, 1440, 900);
  f.Open(1200, 760);
  f.window->Destory();
  f.window->Destory();
  f.queue.RunAll();
  f.window->Destory();
  f.queue.RunAll();
  EXPECT_EQ(f.view.CallsNamed("onRequestClose").size(), 1u);
  EXPECT_EQ(f.view.detaches, 1);
  // The document then closes the window: the user path, whose detach finds no element.
  EXPECT_TRUE(f.window->OnCloseRequest());
  EXPECT_EQ(f.view.detaches, 1);
}

TEST(VideoWindow, DestructorLeavesThePeerAlone) {
  auto peer = FakeVideoPeer::Make();
  {
    auto old_window = VideoWindow::Make([](std::function<void()>) {});
    old_window->SetPeer(peer);
    // A second call on the same peer has its own window by now.
    auto new_window = VideoWindow::Make([](std::function<void()>) {});
    peer->current_window = new_window.get();
  }
  EXPECT_TRUE(peer->Calls().empty());
}

// The real main queue: a close while a channel worker hands the window cursor messages,
// and Destory from another thread, all finish; nothing on the main thread waits for them.
TEST(VideoWindow, CloseAndDestoryFromWorkersFinish) {
  GCDService gcd(g_main_context_new());
  ASSERT_TRUE(gcd.BindMainThread());
  auto peer = FakeVideoPeer::Make();
  peer->AddDisplay(0, 0, 1440, 900);
  FakeVideoView view;
  auto window =
      VideoWindow::Make([&gcd](std::function<void()> t) { gcd.SubmitToMainQueue(std::move(t)); });
  window->AttachView(&view);
  window->SetPeer(peer);
  window->Create("123");

  protobuf::SetCursorData pos;
  pos.set_x(100);
  pos.set_y(100);
  const std::string body = pos.SerializeAsString();
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread mouse_keyboard([&] {
    while (!stop.load()) {
      window->SetCursorPos(reinterpret_cast<const uint8_t*>(body.data()), body.size());
      window->SetResolution(0);
      ++sent;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::thread signaling([&] {
    while (sent.load() < 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    window->Destory();
  });
  ASSERT_TRUE(gcd.WaitServingMainQueue([&] { return !view.CallsNamed("onRequestClose").empty(); },
                                       std::chrono::seconds(10)));
  EXPECT_TRUE(window->OnCloseRequest());
  stop.store(true);
  mouse_keyboard.join();
  signaling.join();
  gcd.WaitServingMainQueue([&] { return gcd.PendingBlocks() == 0; }, std::chrono::seconds(10));
  EXPECT_EQ(view.CallsNamed("onRequestClose").size(), 1u);
  // Positions stop reaching the document once the window is closed.
  const size_t positions = view.CallsNamed("setCursorPosition").size();
  window->SetCursorPos(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  gcd.WaitServingMainQueue([&] { return gcd.PendingBlocks() == 0; }, std::chrono::seconds(10));
  EXPECT_EQ(view.CallsNamed("setCursorPosition").size(), positions);
  window->DetachView();
  gcd.StopMainQueue();
}

// The window's state belongs to the thread that made it: a worker that reaches past the
// posting operations is stopped at once, in every build.
TEST(VideoWindowDeathTest, MainThreadMethodsRefuseAnotherThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::pair<const char*, std::function<void(VideoWindow&)>> cases[] = {
      {"on_size", [](VideoWindow& w) { w.on_size(800, 600); }},
      {"HandleKey",
       [](VideoWindow& w) {
         w.HandleKey(VideoKeyEvent{kVideoKeyDown, 0, 0, true});
       }},
      {"HandleFocusLost", [](VideoWindow& w) { w.HandleFocusLost(); }},
      {"OnCloseRequest", [](VideoWindow& w) { w.OnCloseRequest(); }},
      {"DetachView", [](VideoWindow& w) { w.DetachView(); }},
      {"scale", [](VideoWindow& w) { w.scale(); }},
  };
  for (const auto& [name, touch] : cases) {
    SCOPED_TRACE(name);
    EXPECT_DEATH(
        {
          WindowFixture f;
          f.Open(1200, 760);
          std::thread([&] { touch(*f.window); }).join();
        },
        "main_sequence_.*IsCurrent");
  }
}

}  // namespace
}  // namespace quorvale
