// A controlling peer's real video window, in the real engine under Xvfb: which close of the
// window clears the peer, what a window that cannot load ends, and where the window's last
// reference goes at shutdown.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "peer/call/peer_object.h"
#include "peer/call/signaling_messages.h"
#include "peer/call/video_window_factory.h"
#include "platform/engine/sciter_engine.h"
#include "platform/gcd_service.h"
#include "remote/video_window_host.h"
#include "rtc_base/logging.h"
#include "tests/peer/log_count.h"
#include "tests/platform/engine_test_support.h"
#include "tests/shell/scoped_temp_dir.h"

namespace {

using namespace std::chrono_literals;

::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new quorvale::testing::EngineEnvironment());

class SilentEmitter : public SignalingEmitter {
 public:
  void emit(const std::string&, const std::string&) override {}
  void emit(const sio::message::ptr&) override {}
};

bool Serve(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  return sciter::application::serve_until(done, limit);
}

void Pause(std::chrono::milliseconds how_long) {
  Serve([] { return false; }, how_long);
}

// A controlling peer bound for a call that never connects, with its video window open.
struct Call {
  Call() {
    peer = rtc::make_ref_counted<peer_object>(&emitter);
    peer->set_controlling(true);
    peer->set_remote_id("200002");
    peer->Bind();
    peer->CreateVideoWindow(0, 0, 800, 600);
    window = peer->GetVideoWindow();
    EXPECT_TRUE(window);
    host = window ? VideoWindowHostOf(window.get()) : nullptr;
    EXPECT_TRUE(host && host->get_hwnd());
  }
  ~Call() {
    if (host && host->get_hwnd())
      host->request_close();
    peer->UnBind();
  }
  // The server says the host is online, as for frame.start: the peer sets up its call.
  void Start() {
    StatusReply online;
    online.room = online.id = "200002";
    online.online = true;
    peer->OnStatus(online);
  }
  // Until the window has closed (bounded).
  bool Closed() {
    return Serve([&] { return !host->get_hwnd(); });
  }
  SilentEmitter emitter;
  rtc::scoped_refptr<peer_object> peer;
  rtc::scoped_refptr<CallVideoWindow> window;
  quorvale::VideoWindowHost* host = nullptr;
};

// A controlling peer that notes the hang-ups it sends.
class HangUpNotingPeer : public peer_object {
 public:
  using peer_object::peer_object;
  int EndCall(uint32_t action) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      actions_.push_back(action);
    }
    return peer_object::EndCall(action);
  }
  std::vector<uint32_t> actions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return actions_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> actions_;
};

class VideoWindowLink : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(quorvale::GCDService::Shared().BindMainThread());
    const char* src = getenv("QUORVALE_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    SetVideoWindowDocumentForTesting(std::string(src) + "/ui/video_window.htm");
  }
};

// The user closes the window of the call: the peer is cleared once the hang-up had its time
// (here before the call's connection: the attempt ends).
TEST_F(VideoWindowLink, ClosingTheCallsWindowClearsThePeer) {
  Call call;
  LogCount posted("AsyncClear");
  call.host->request_close();
  ASSERT_TRUE(call.Closed());
  EXPECT_TRUE(Serve([&] { return call.peer->exiting(); }, 5s));
  EXPECT_EQ(posted.count(), 1);
}

// The main window's script closes the call's window (frame.destoryVideoWindow): the call
// ends as the user's close ends it, and the next start to that host gets its call.
TEST_F(VideoWindowLink, TheScriptClosingTheWindowEndsTheCallAndTheNextStartWorks) {
  Call call;
  call.Start();
  ASSERT_TRUE(Serve([&] { return call.peer->protocol() != nullptr; }));
  LogCount posted("hung up, delay=150");
  LogCount refused("one peer at a time");
  call.peer->DestoryVideoWindow();
  ASSERT_TRUE(call.Closed());
  EXPECT_TRUE(Serve([&] { return call.peer->calls_ended() == 1; }, 5s));
  EXPECT_TRUE(call.peer->exiting());
  EXPECT_FALSE(call.peer->GetVideoWindow());
  EXPECT_EQ(posted.count(), 1);

  call.peer->Bind();
  call.Start();
  EXPECT_TRUE(Serve([&] { return call.peer->protocol() != nullptr; }, 5s));
  EXPECT_EQ(refused.count(), 0);
  EXPECT_EQ(call.peer->calls_ended(), 1);
}

// A window whose document does not finish loading within its limit (a picture it waits for
// never comes): the main window's script hears that there is no window, and the call ends
// as the window's close would end it, with hang-up action 2 and then the clear.
TEST_F(VideoWindowLink, ADocumentThatNeverLoadsEndsTheCallAndReportsNoWindow) {
  quorvale::testing::SilentPort silent;
  ASSERT_NE(silent.port(), 0);
  quorvale::ScopedTempDir dir("video-window-hang");
  const std::string document = (dir.path() / "video_window.htm").string();
  std::ofstream(document) << "<!doctype html><body><img src=\"http://127.0.0.1:" << silent.port()
                          << "/never.png\"></body>";
  SetVideoWindowDocumentForTesting(document);
  SetVideoWindowLoadTimeout(1500ms);

  SilentEmitter emitter;
  auto peer = rtc::make_ref_counted<HangUpNotingPeer>(&emitter);
  peer->set_controlling(true);
  peer->set_remote_id("200003");
  peer->Bind();
  LogCount posted("AsyncClear");
  EXPECT_EQ(peer->CreateVideoWindow(0, 0, 800, 600), -1);
  EXPECT_FALSE(peer->GetVideoWindow());
  EXPECT_EQ(peer->actions(), std::vector<uint32_t>{2});
  EXPECT_EQ(posted.count(), 1);
  EXPECT_TRUE(Serve([&] { return peer->exiting(); }, 5s));
  peer->UnBind();

  SetVideoWindowLoadTimeout(kVideoWindowLoadTimeout);
  const char* src = getenv("QUORVALE_SOURCE_DIR");
  SetVideoWindowDocumentForTesting(std::string(src) + "/ui/video_window.htm");
}

// A window the peer has let go (its call ended by the remote, by a failed connection or by
// an unbind) clears nothing when it closes: a call started meanwhile on the same peer, with
// no window yet, must stand.
TEST_F(VideoWindowLink, AWindowThePeerForgotClearsNothingWhenItCloses) {
  Call call;
  LogCount posted("hung up");
  rtc::scoped_refptr<CallVideoWindow> taken = call.peer->TakeVideoWindow();
  ASSERT_EQ(taken, call.window);
  taken->Destory();
  ASSERT_TRUE(call.Closed());
  Pause(400ms);
  EXPECT_EQ(posted.count(), 0);
  EXPECT_FALSE(call.peer->exiting());
}

// At shutdown the main queue stops before the last handles go (a block still queued for the
// window is dropped with the queue): the window object is released all the same, on the main
// thread and on any other. Last in this binary, since the shared queue stays stopped.
TEST_F(VideoWindowLink, HandlesDroppedAfterTheMainQueueStoppedReleaseTheirWindows) {
  Call on_main, on_worker;
  for (Call* call : {&on_main, &on_worker}) {
    call->host->request_close();
    ASSERT_TRUE(call->Closed());
    // Only the handle holds the window now.
    call->peer->TakeVideoWindow();
  }
  Pause(300ms);
  on_main.host = on_worker.host = nullptr;
  LogCount released("~VideoWindow");

  quorvale::GCDService::Shared().StopMainQueue();
  on_main.window = nullptr;
  EXPECT_EQ(released.count(), 1);
  std::thread([&] { on_worker.window = nullptr; }).join();
  EXPECT_EQ(released.count(), 2);
}

}  // namespace
