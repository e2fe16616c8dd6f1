// Native code that calls into a script which never settles: a Promise that never resolves
// and a page stuck in a loop. The calling worker gets a clear error within the window's
// call timeout, later calls still work, and a password check that hangs refuses the caller
// instead of leaving the call protocol waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/sciter_engine.h"
#include "platform/gcd_service.h"
#include "shell/script_callbacks.h"
#include "shell/window.h"
#include "tests/peer/signaling_support.h"
#include "tests/platform/engine_test_support.h"

namespace quorvale {
namespace {

using namespace std::chrono_literals;
using sciter::value;
using Clock = std::chrono::steady_clock;

class ShellEnvironment : public testing::EngineEnvironment {
 public:
  void SetUp() override {
    EngineEnvironment::SetUp();
    ASSERT_TRUE(GCDService::Shared().BindMainThread());
  }
};
::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new ShellEnvironment());

constexpr auto kCallTimeout = 1500ms;

constexpr char kDocument[] = R"(<!doctype html><meta charset=utf-8><script>
  var calls = 0;
  function count() { return ++calls; }
  function never() { return new Promise(() => {}); }
  function spin() { for (;;) {} }
  // The main window's password check, stuck on a store that never answers.
  function onRequestVerifyPassword(id, password) { return never(); }
  function onConnect(id, state) { return true; }
</script>)";

// Serves the main loop while `body` runs on a worker; returns how long it took.
Clock::duration OnWorker(const std::function<void()>& body) {
  std::atomic<bool> done{false};
  const auto start = Clock::now();
  std::thread worker([&] {
    body();
    done = true;
  });
  // Far above the call timeout: a worker still held here is the fault.
  const bool finished = sciter::application::serve_until([&] { return done.load(); }, 60000ms);
  EXPECT_TRUE(finished) << "the worker is still waiting for the script";
  if (!finished) {
    // The worker cannot be left behind; nothing more is checked.
    worker.detach();
    return Clock::now() - start;
  }
  worker.join();
  return Clock::now() - start;
}

// The error text of a worker's call, empty when it returned.
std::string WorkerCallError(Window& window, const char* function) {
  std::string error;
  OnWorker([&] {
    try {
      window.CallFunction(function);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
  });
  return error;
}

class ScriptHangTest : public ::testing::Test {
 protected:
  void SetUp() override {
    docs_.Put("hang.htm", kDocument);
    window_ = sciter::om::hasset<Window>(new Window(22));
    ASSERT_TRUE(window_->load_file("this://test/hang.htm"));
    ASSERT_TRUE(window_->wait_document_ready(20s));
    window_->set_call_timeout(std::chrono::duration_cast<std::chrono::milliseconds>(kCallTimeout));
  }
  void TearDown() override {
    if (window_->get_hwnd())
      window_->request_close();
  }

  testing::MemoryDocuments docs_;
  sciter::om::hasset<Window> window_;
};

TEST_F(ScriptHangTest, APromiseThatNeverSettlesEndsWithAnErrorAndCallsGoOn) {
  std::string error;
  const Clock::duration took = OnWorker([&] {
    try {
      window_->CallFunction("never");
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
  });
  EXPECT_NE(error.find("no answer within 1500 ms"), std::string::npos) << error;
  EXPECT_NE(error.find("name=never"), std::string::npos) << error;
  EXPECT_GE(took, kCallTimeout);
  // The page itself is fine: the next calls answer, from a worker and from the main thread.
  int counted = 0;
  OnWorker([&] { counted = window_->CallFunction("count").to_int(); });
  EXPECT_EQ(counted, 1);
  EXPECT_EQ(window_->CallFunction("count"), value(2));
}

TEST_F(ScriptHangTest, SeveralWorkersStuckAtOnceAllComeBack) {
  constexpr int kWorkers = 3;
  std::atomic<int> timed_out{0};
  OnWorker([&] {
    std::vector<std::thread> more;
    for (int i = 0; i < kWorkers; ++i) {
      more.emplace_back([&] {
        try {
          window_->CallFunction("never");
        } catch (const std::runtime_error& e) {
          if (std::string(e.what()).find("no answer within") != std::string::npos)
            ++timed_out;
        }
      });
    }
    for (auto& t : more)
      t.join();
  });
  EXPECT_EQ(timed_out, kWorkers);
  EXPECT_EQ(window_->CallFunction("count"), value(1));
}

TEST_F(ScriptHangTest, AHungPageFailsEveryCallInBoundedTimeAndStillCloses) {
  // The loop never gives the page back: this call and every later one get no answer.
  for (const char* function : {"spin", "count"}) {
    const std::string error = WorkerCallError(*window_, function);
    EXPECT_NE(error.find("no answer within"), std::string::npos) << function << ": " << error;
  }
  // Its document can no longer answer the close question: the window closes anyway.
  window_->request_close();
  EXPECT_EQ(window_->get_hwnd(), nullptr);
  EXPECT_NE(WorkerCallError(*window_, "count").find("window is gone"), std::string::npos);
}

// The signaling object's script calls through the real window, as the program makes them.
class WindowScript : public ScriptHost {
 public:
  explicit WindowScript(Window* window) : window_(window) {}
  value CallFunction(const std::string& name, const std::vector<value>& args) override {
    return window_->CallFunction(name.c_str(), static_cast<unsigned>(args.size()), args.data());
  }

 private:
  Window* const window_;
};

class HungPasswordCheckTest : public test::SignalingServerTest {
 protected:
  void SetUp() override {
    docs_.Put("hang.htm", kDocument);
    window_ = sciter::om::hasset<Window>(new Window(22));
    ASSERT_TRUE(window_->load_file("this://test/hang.htm"));
    ASSERT_TRUE(window_->wait_document_ready(20s));
    window_->set_call_timeout(std::chrono::duration_cast<std::chrono::milliseconds>(kCallTimeout));
  }
  void TearDown() override {
    if (window_->get_hwnd())
      window_->request_close();
  }

  testing::MemoryDocuments docs_;
  sciter::om::hasset<Window> window_;
};

TEST_F(HungPasswordCheckTest, TheCallerIsRefusedAndTheNextCallbackRuns) {
  StartServer();
  test::Installation host;
  WindowScript script(window_.get());
  ScriptCallbacks callbacks(&script);
  host->set_observer(&callbacks);
  // Logging in reports through the script on the signaling thread; connect() serves the
  // main queue meanwhile, on the main thread as in the program.
  ASSERT_EQ(host.Connect(url(), "2001", ca_file()), 0);
  ::FakePeer* own = host.peer("2001");
  ASSERT_NE(own, nullptr);

  // The worker that carries the caller's password comes back, and the caller is refused
  // as with a wrong password rather than left without an answer.
  const Clock::duration took =
      OnWorker([&] { host->OnRequestVerifyPassword("2002", "a password"); });
  EXPECT_GE(took, kCallTimeout);
  ASSERT_TRUE(test::WaitPeerCalls(own, "RejectConnect"));
  std::vector<std::string> reasons;
  for (const ::FakePeer::Recorded& c : own->calls()) {
    if (c.what == "RejectConnect")
      reasons.push_back(c.detail);
  }
  EXPECT_EQ(reasons, std::vector<std::string>{"1"});
  EXPECT_EQ(own->count("AcceptConnect"), 0u);

  // The next report reaches the document at once.
  const Clock::duration next = OnWorker([&] { host->OnConnect("2002", 12); });
  EXPECT_LT(next, kCallTimeout);
  host->set_observer(nullptr);
}

}  // namespace
}  // namespace quorvale
