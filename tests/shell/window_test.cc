// Window::CallFunction in the real engine: from the main thread and from
// worker threads, with results, script errors, missing functions and a window
// that is gone; and the menu-bar step of the full-screen switch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/engine/sciter_engine.h"
#include "platform/gcd_service.h"
#include "platform/menu_bar.h"
#include "shell/window.h"
#include "tests/platform/engine_test_support.h"

namespace quorvale {
namespace {

using namespace std::chrono_literals;
using sciter::value;

class ShellEnvironment : public testing::EngineEnvironment {
 public:
  void SetUp() override {
    EngineEnvironment::SetUp();
    // The ASSERT inside SetUp ends this environment's setup if the main thread cannot be bound,
    // and that bind only happens after the engine's own environment setup has run.
    ASSERT_TRUE(GCDService::Shared().BindMainThread());
  }
};
::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new ShellEnvironment());

// Each test loads this document into a new window, so `calls` starts at 0 in every test. `sum`
// counts missing arguments as 0. `slow` answers with a Promise that settles after 20 ms. `fails`
// throws an Error that carries the text it was given.
constexpr char kDocument[] = R"(<!doctype html><meta charset=utf-8><script>
  var calls = 0;
  function count() { return ++calls; }
  function args() { return Array.from(arguments); }
  function sum(a, b, c, d) { return (a || 0) + (b || 0) + (c || 0) + (d || 0); }
  function slow(v) { return new Promise((r) => setTimeout(() => r(v), 20)); }
  function fails(text) { throw new Error(text); }
  function cursor(a, b, c, d, e, f) { return [a, b, c, d, e, f].join('/'); }
</script>)";

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    docs_.Put("window.htm", kDocument);
    window_ = sciter::om::hasset<Window>(new Window(22));
    ASSERT_TRUE(window_->load_file("this://test/window.htm"));
    // Waits up to 20 s for the document to be ready, so the script functions exist before any test
    // calls them.
    ASSERT_TRUE(window_->wait_document_ready(20s));
  }
  // Serves the main loop until `done` (bounded).
  void Serve(const std::function<bool()>& done) {
    // Fails the test if `done` has not turned true within 60 s of serving.
    ASSERT_TRUE(sciter::application::serve_until(done, 60000ms));
  }

  // `docs_` is declared before `window_`, so it is destroyed after the window and outlives it.
  testing::MemoryDocuments docs_;
  sciter::om::hasset<Window> window_;
};

TEST_F(WindowTest, OverloadsPassTheirValuesInOrder) {
  Window& w = *window_;
  // With no arguments `args` gives an empty array, whose length is 0.
  EXPECT_EQ(w.CallFunction("args").length(), 0);
  EXPECT_EQ(w.CallFunction("args", value(1)).to_string(), "1");
  EXPECT_EQ(w.CallFunction("args", value(1), value("b")).to_string(), "1,b");
  EXPECT_EQ(w.CallFunction("args", value(1), value("b"), value(true)).to_string(), "1,b,true");
  // 1+2+3+4 gives 10, so the four-argument overload delivers all four values.
  EXPECT_EQ(w.CallFunction("sum", value(1), value(2), value(3), value(4)), value(10));
  value six[] = {value(1), value(2), value(3), value(4), value(5), value(6)};
  // The count-and-array form passes all six values in their order, and `join` links them as
  // 1/2/3/4/5/6.
  EXPECT_EQ(w.CallFunction("cursor", 6, six), value("1/2/3/4/5/6"));
  // `slow` returns a Promise, and the call is expected to give its settled value, not the Promise
  // itself.
  EXPECT_EQ(w.CallFunction("slow", value("later")), value("later"));
}

TEST_F(WindowTest, ErrorsBecomeRuntimeErrors) {
  struct Case {
    const char* function;
    const char* text_part;
  };
  // The same argument goes to both functions. `fails` must put it into the message. An undefined
  // name must instead be reported as "no such function".
  const Case cases[] = {
      {"fails", "the script's own text"},
      {"notDefinedAnywhere", "no such function"},
  };
  for (const Case& c : cases) {
    try {
      window_->CallFunction(c.function, value("the script's own text"));
      // This line is reached only when the call did not throw.
      ADD_FAILURE() << c.function << " returned";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.text_part), std::string::npos) << e.what();
    }
  }
  window_->request_close();
  // A null hwnd confirms the window is already closed before the call that must report it gone.
  ASSERT_EQ(window_->get_hwnd(), nullptr);
  try {
    window_->CallFunction("count");
    ADD_FAILURE() << "a closed window answered";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("window is gone"), std::string::npos) << e.what();
  }
}

TEST_F(WindowTest, WorkerThreadsWaitForTheScriptsResult) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 25;
  std::atomic<int> finished{0};
  std::atomic<int> wrong{0};
  std::atomic<int> errors_seen{0};
  // Each slot of `last` is read and written only by its own thread's loop.
  std::vector<int> last(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Each call returns only once the script has run: its value is the
        // script's count, which only grows.
        int n = window_->CallFunction("count").to_int();
        // One thread's calls run one after another, and the script's counter only grows, so every
        // value this thread sees must be larger than its previous one.
        if (n <= last[t])
          ++wrong;
        last[t] = n;
        // The pair (t, i) is different for every call, so t + i shows that this call's own
        // arguments reached the script.
        if (window_->CallFunction("sum", value(t), value(i)).to_int() != t + i)
          ++wrong;
        try {
          window_->CallFunction("fails", value("worker " + std::to_string(t)));
          ++wrong;
        } catch (const std::runtime_error& e) {
          // Exact equality is required here: the message must be the thrown text and nothing more.
          if (std::string(e.what()) == "worker " + std::to_string(t))
            ++errors_seen;
        }
      }
      ++finished;
    });
  }
  // The main loop is served until every worker has counted itself finished, and only then are the
  // threads joined.
  Serve([&] { return finished == kThreads; });
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(errors_seen, kThreads * kCalls);
  // Traced: 4 threads × 25 calls give 100 counts, so this call is the 101st and returns 101.
  EXPECT_EQ(window_->CallFunction("count"), value(kThreads * kCalls + 1));
}

TEST_F(WindowTest, WorkerCallsToAClosedWindowFailCleanly) {
  window_->request_close();
  std::string error;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    try {
      window_->CallFunction("count");
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    // `done` is set whether or not the call threw, so Serve ends in either case.
    done = true;
  });
  Serve([&] { return done.load(); });
  worker.join();
  EXPECT_NE(error.find("window is gone"), std::string::npos) << error;
}

// Traced from the starting visible state. (0,0,on) hides the menu bar, and (0,0,off) shows it
// again. (0,1,on) is on another screen and leaves it shown. (1,1,on) hides it. (1,0,off) and
// (-1,0,off) do not match the window's screen, so it stays hidden. Finally (1,1,off) shows it.
TEST(FullScreenMenuBar, HidesOnlyOnTheWindowsScreen) {
  struct Step {
    int window_screen, index;
    bool on;
    bool visible_after;
  };
  const Step steps[] = {
      {0, 0, true, false},  // entering full screen on the window's screen hides it
      {0, 0, false, true},  // leaving shows it again
      {0, 1, true, true},   // another screen: unchanged
      {1, 1, true, false},   {1, 0, false, false},  // unchanged, still hidden
      {-1, 0, false, false}, {1, 1, false, true},
  };
  // Sets the starting state that the first step's expectation relies on.
  MenuBar::SetVisible(true);
  for (const Step& s : steps) {
    ApplyFullScreenMenuBar(s.window_screen, s.index, s.on);
    EXPECT_EQ(MenuBar::IsVisible(), s.visible_after)
        << s.window_screen << " " << s.index << " " << s.on;
  }
}

}  // namespace
}  // namespace quorvale
