/*
 * Tests GCDService's main queue, whose blocks run on the thread that BindMainThread bound, and
 * only while that thread iterates the GLib default main context. Each test gets a fresh service_,
 * bound in SetUp and drained in TearDown, so no block carries over to the next test. RunLoopUntil
 * serves the queue the way the program's main loop does, while WaitFor only sleeps, so a test can
 * choose whether queued blocks may run. The cases cover ordering across threads, inline execution
 * on the main thread, exceptions, stopping, starvation of other sources and the shared instance
 * behind the free functions.
 */
#include "platform/gcd_service.h"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace quorvale {
namespace {

using std::chrono::milliseconds;

// Only a failure bound: a passing wait returns as soon as its condition holds.
constexpr milliseconds kLongWait{10000};

// Iterates the default main context, as the program's main loop does, until
// `done` or the bounded wait ends.
bool RunLoopUntil(const std::function<bool()>& done, milliseconds timeout = kLongWait) {
  // Wakes the iteration now and then, so `done` is looked at without events.
  guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // The deadline is fixed once, so a stream of unrelated events cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // `done` is checked before each blocking iteration, and the 5 ms tick makes that iteration
  // return even when no block arrives.
  while (!done() && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  // The tick is removed so that it does not keep waking later iterations in this test or the next
  // one.
  g_source_remove(tick);
  // `done` is evaluated again rather than trusting the loop, so a condition that became true on
  // the last iteration still counts.
  return done();
}

// Waits for another thread's flag without serving anything.
bool WaitFor(const std::function<bool()>& done, milliseconds timeout = kLongWait) {
  // Because this never iterates the main context, blocks queued for the main thread stay pending;
  // the stop test relies on that.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(1));
  return done();
}

class GCDServiceTest : public testing::Test {
 protected:
  // Binding again from the same thread succeeds (see BindingIsForOneThread), so this holds for
  // every test run on the test thread.
  void SetUp() override { ASSERT_TRUE(service_.BindMainThread()); }
  // Bounded to 1 s, and the result is ignored: a test that left blocks behind still gets torn
  // down.
  void TearDown() override {
    // Leaves no block of this test for the next one.
    RunLoopUntil([&] { return service_.PendingBlocks() == 0; }, milliseconds(1000));
  }

  GCDService service_;
};

// Four threads each submit 500 blocks, and the blocks must run in one global order on the main
// thread.
TEST_F(GCDServiceTest, AsynchronousBlocksFromSeveralThreadsRunInSubmissionOrder) {
  constexpr int kThreads = 4;
  constexpr int kBlocksEach = 500;
  std::mutex order_mutex;  // makes ticket order the submission order
  int next_ticket = 0;
  std::vector<int> ran;  // touched by the main thread only
  std::atomic<bool> off_main{false};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kBlocksEach; ++i) {
        // The lock covers both drawing the ticket and submitting, so queue order equals ticket
        // order; without it a thread could draw ticket 5 and be overtaken by ticket 6 before
        // submitting.
        std::lock_guard<std::mutex> lock(order_mutex);
        int ticket = next_ticket++;
        // `ticket` is captured by value because next_ticket keeps changing; an ASSERT failure here
        // leaves only this thread's lambda.
        ASSERT_TRUE(service_.SubmitToMainQueue([&, ticket] {
          if (!service_.IsMainQueue())
            off_main = true;
          // `ran` has no lock of its own; the test depends on every block running on the main
          // thread, which off_main checks.
          ran.push_back(ticket);
        }));
      }
    });
  }
  // All 4 × 500 = 2000 blocks must have run before the queue is considered drained.
  ASSERT_TRUE(RunLoopUntil([&] { return ran.size() == kThreads * kBlocksEach; }));
  for (auto& thread : threads)
    thread.join();
  // ran[i] == i for every i shows that execution order is exactly submission order.
  for (size_t i = 0; i < ran.size(); ++i)
    ASSERT_EQ(ran[i], static_cast<int>(i));
  EXPECT_FALSE(off_main);
}

TEST_F(GCDServiceTest, SynchronousBlocksKeepTheirPlaceAmongAsynchronousOnes) {
  std::vector<std::string> ran;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    service_.SubmitToMainQueue([&] { ran.push_back("a"); });
    // The worker blocks here until the main thread has run "b", which can only happen after "a",
    // queued earlier, has run.
    service_.InvokeToMainQueue([&] { ran.push_back("b"); });
    ran.push_back("b returned");  // the main thread is done with `ran` until the next block
    service_.SubmitToMainQueue([&] { ran.push_back("c"); });
    finished = true;
  });
  // `finished` alone is not enough, because "c" may still be queued after the worker sets it;
  // PendingBlocks() == 0 ensures it ran.
  ASSERT_TRUE(RunLoopUntil([&] { return finished && service_.PendingBlocks() == 0; }));
  worker.join();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "b returned", "c"}));
}

TEST_F(GCDServiceTest, MainThreadRunsSynchronousBlocksInlineAndQueuesAsynchronousOnes) {
  EXPECT_TRUE(service_.IsMainQueue());
  std::vector<std::string> ran;
  // Queued from the main thread itself, this block waits for the loop and does not run now.
  service_.SubmitToMainQueue([&] { ran.push_back("queued"); });
  // On the main thread a synchronous block runs inline at once, ahead of the block queued just
  // before.
  service_.InvokeToMainQueue([&] {
    ran.push_back("inline");
    // Nested on the main thread: inline as well.
    service_.Invoke(service_.MainQueue(), [&] { ran.push_back("nested"); });
  });
  // Nothing has iterated the loop yet, so only the inline and nested blocks have run.
  EXPECT_EQ(ran, (std::vector<std::string>{"inline", "nested"}));
  ASSERT_TRUE(RunLoopUntil([&] { return ran.size() == 3; }));
  EXPECT_EQ(ran.back(), "queued");

  bool worker_is_main = true;
  // IsMainQueue is false on any thread other than the bound one.
  std::thread([&] { worker_is_main = service_.IsMainQueue(); }).join();
  EXPECT_FALSE(worker_is_main);
}

TEST_F(GCDServiceTest, BindingIsForOneThread) {
  // Binding again from the bound thread succeeds; another thread's attempt fails and leaves the
  // binding as it was.
  EXPECT_TRUE(service_.BindMainThread());
  bool other = true;
  std::thread([&] { other = service_.BindMainThread(); }).join();
  EXPECT_FALSE(other);
  EXPECT_TRUE(service_.IsMainQueue());
}

// Its own exception type, so the test can check that the waiting thread receives the exact type
// thrown and not just a base class.
struct CustomError : std::logic_error {
  CustomError() : std::logic_error("custom") {}
};

TEST_F(GCDServiceTest, ExceptionOfABlockReachesTheWaitingThread) {
  std::string caught;
  bool custom_caught = false;
  std::thread::id ran_on;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    try {
      // The block throws on the main thread; InvokeToMainQueue rethrows the exception in the
      // worker that waits for it.
      service_.InvokeToMainQueue([&] {
        // Records where the block ran, to prove it ran on the main thread and not in the caller.
        ran_on = std::this_thread::get_id();
        throw std::runtime_error("ReferenceError: onConnect is not defined");
      });
    } catch (const std::runtime_error& error) {
      caught = error.what();
    }
    try {
      service_.InvokeToMainQueue([] { throw CustomError(); });
    } catch (const CustomError&) {
      custom_caught = true;
    }
    finished = true;
  });
  // Serving the loop is required: the worker's invokes wait for the main thread to run their
  // blocks.
  ASSERT_TRUE(RunLoopUntil([&] { return finished.load(); }));
  worker.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(caught, "ReferenceError: onConnect is not defined");
  EXPECT_TRUE(custom_caught);

  // Inline on the main thread the exception simply passes through.
  EXPECT_THROW(service_.InvokeToMainQueue([] { throw std::runtime_error("x"); }),
               std::runtime_error);
}

TEST_F(GCDServiceTest, AsynchronousBlockThatThrowsDoesNotStopTheQueue) {
  bool later_ran = false;
  // An asynchronous block has no caller waiting for it, so its exception reaches no one the test
  // can observe.
  service_.SubmitToMainQueue([] { throw std::runtime_error("lost"); });
  service_.SubmitToMainQueue([&] { later_ran = true; });
  // The block after the throwing one still runs, so the queue went on serving.
  EXPECT_TRUE(RunLoopUntil([&] { return later_ran; }));
}

TEST_F(GCDServiceTest, WaitingMainThreadKeepsServingTheQueue) {
  // The teardown case: the main thread waits for a worker that itself waits
  // for the main queue.
  std::atomic<int> worker_calls{0};
  std::atomic<bool> worker_done{false};
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i)
      service_.InvokeToMainQueue([&] { ++worker_calls; });
    worker_done = true;
  });
  // Waiting on the main thread runs queued blocks meanwhile; a plain wait would deadlock, because
  // each synchronous invoke from the worker needs the main thread.
  EXPECT_TRUE(service_.WaitServingMainQueue([&] { return worker_done.load(); }, kLongWait));
  worker.join();
  EXPECT_EQ(worker_calls, 3);

  // A condition that never comes true ends with the timeout.
  const auto start = std::chrono::steady_clock::now();
  // A condition that never holds returns false once the 30 ms bound has passed.
  EXPECT_FALSE(service_.WaitServingMainQueue([] { return false; }, milliseconds(30)));
  // Checks the wait really lasted the full bound and did not return early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(30));
}

TEST_F(GCDServiceTest, WaitOffTheMainThreadServesNothing) {
  std::atomic<bool> ran{false};
  service_.SubmitToMainQueue([&] { ran = true; });
  bool waited = true;
  std::thread([&] {
    // Called off the main thread, the wait serves nothing, so the queued block cannot make `ran`
    // true and the wait returns false after 30 ms.
    waited = service_.WaitServingMainQueue([&] { return ran.load(); }, milliseconds(30));
  }).join();
  EXPECT_FALSE(waited);
  EXPECT_FALSE(ran);
  // The block was kept, not dropped: the main loop runs it afterwards.
  EXPECT_TRUE(RunLoopUntil([&] { return ran.load(); }));
}

TEST_F(GCDServiceTest, StoppingReleasesWaitingCallersAndRefusesNewOnes) {
  std::atomic<bool> released{false};
  bool block_ran = false;
  // This invoke queues its block and blocks the thread, since the main loop is not running.
  std::thread waiting([&] {
    try {
      service_.InvokeToMainQueue([&] { block_ran = true; });
    } catch (const MainQueueStopped&) {
      released = true;
    }
  });
  bool dropped_ran = false;
  service_.SubmitToMainQueue([&] { dropped_ran = true; });
  // The main loop does not run: the invoke stays queued until the stop.
  ASSERT_TRUE(WaitFor([&] { return service_.PendingBlocks() == 2; }));
  // Stopping drops both pending blocks and releases the waiting invoker with MainQueueStopped.
  service_.StopMainQueue();
  ASSERT_TRUE(WaitFor([&] { return released.load(); }));
  waiting.join();
  EXPECT_TRUE(service_.IsMainQueueStopped());
  EXPECT_EQ(service_.PendingBlocks(), 0u);

  // After the stop: other threads fail at once, submissions are refused.
  bool refused = false;
  std::thread([&] {
    try {
      // After the stop, an invoke from another thread throws at once instead of waiting.
      service_.InvokeToMainQueue([&] { block_ran = true; });
    } catch (const MainQueueStopped&) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);
  // After the stop, submission returns false and queues nothing.
  EXPECT_FALSE(service_.SubmitToMainQueue([&] { dropped_ran = true; }));

  // The main thread itself still runs synchronous blocks inline.
  bool inline_ran = false;
  service_.InvokeToMainQueue([&] { inline_ran = true; });
  EXPECT_TRUE(inline_ran);

  // Runs the loop for 20 ms to give any surviving block its chance; both flags staying false shows
  // the dropped blocks never ran.
  RunLoopUntil([] { return false; }, milliseconds(20));
  EXPECT_FALSE(block_ran);
  EXPECT_FALSE(dropped_ran);
}

TEST_F(GCDServiceTest, SelfResubmittingBlocksDoNotStarveOtherSources) {
  std::atomic<bool> stop{false};
  int runs = 0;
  // Each run queues itself again until `stop` is set, so the queue is never empty while it runs.
  std::function<void()> again = [&] {
    ++runs;
    if (!stop)
      service_.SubmitToMainQueue(again);
  };
  service_.SubmitToMainQueue(again);
  bool timer_fired = false;
  // A 10 ms timer that sets its flag once; if the queue ran newly queued blocks in the same
  // dispatch, this source would never get a turn.
  g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &timer_fired);
  // The timer fired even though blocks kept resubmitting themselves.
  EXPECT_TRUE(RunLoopUntil([&] { return timer_fired; }));
  stop = true;
  EXPECT_TRUE(RunLoopUntil([&] { return service_.PendingBlocks() == 0; }));
  // More than one run shows the resubmission really happened during the wait.
  EXPECT_GT(runs, 1);
}

TEST(GCDServiceShared, FreeFunctionsUseTheSharedMainQueue) {
  // Shared() returns the same object on every call, and the free functions below act on it.
  GCDService& shared = GCDService::Shared();
  EXPECT_EQ(&shared, &GCDService::Shared());
  ASSERT_TRUE(shared.BindMainThread());
  EXPECT_TRUE(IsMainQueue());

  bool inline_ran = false;
  // Called on the bound thread, the free InvokeToMainQueue runs its block inline, like the member
  // function.
  InvokeToMainQueue([&] { inline_ran = true; });
  EXPECT_TRUE(inline_ran);

  std::thread::id ran_on;
  std::atomic<bool> finished{false};
  bool worker_is_main = true;
  std::thread worker([&] {
    worker_is_main = IsMainQueue();
    // From a worker, the block is run on the main thread, which RunLoopUntil serves below.
    InvokeToMainQueue([&] { ran_on = std::this_thread::get_id(); });
    finished = true;
  });
  ASSERT_TRUE(RunLoopUntil([&] { return finished.load(); }));
  worker.join();
  EXPECT_FALSE(worker_is_main);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace quorvale
