// The signaling object's reports turned into the main window's script calls: each report
// reaches its script function with its arguments, a password check that could not run is
// reported as such, and a search reply is queued without its caller waiting and dropped
// once signaling is freed or the callbacks are gone.
#include "shell/script_callbacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/gcd_service.h"
#include "tests/peer/recording_script.h"

namespace quorvale {
namespace {

using test::RecordingScript;
using test::ScriptCall;

TEST(ScriptCallbacksTest, EachReportCallsItsScriptFunction) {
  RecordingScript script;
  ScriptCallbacks callbacks(&script);
  callbacks.OnConnect("1002", 9);
  callbacks.OnDeviceInfo(R"({"a":1})");
  EXPECT_TRUE(callbacks.OnRequestVerifyPassword("1002", "secret"));
  const uint8_t bytes[] = {0, 1, 255};
  callbacks.OnClipboardData("image", bytes, sizeof(bytes));

  const std::vector<ScriptCall> calls = script.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].name, "onConnect");
  ASSERT_EQ(calls[0].args.size(), 2u);
  EXPECT_EQ(calls[0].args[0].get_chars(), "1002");
  ASSERT_TRUE(calls[0].args[1].is_int());
  EXPECT_EQ(calls[0].args[1].to_int(), 9);
  EXPECT_EQ(calls[1].name, "onDeviceInfo");
  ASSERT_EQ(calls[1].args.size(), 1u);
  EXPECT_EQ(calls[1].args[0].get_chars(), R"({"a":1})");
  EXPECT_EQ(calls[2].name, "onRequestVerifyPassword");
  ASSERT_EQ(calls[2].args.size(), 2u);
  EXPECT_EQ(calls[2].args[0].get_chars(), "1002");
  EXPECT_EQ(calls[2].args[1].get_chars(), "secret");
  EXPECT_EQ(calls[3].name, "onClipboardData");
  ASSERT_EQ(calls[3].args.size(), 2u);
  EXPECT_EQ(calls[3].args[0].get_chars(), "image");
  ASSERT_TRUE(calls[3].args[1].is_bytes());
  EXPECT_EQ(calls[3].args[1].get_bytes(), std::vector<uint8_t>(bytes, bytes + 3));
}

// A script that fails the way the window reports it: an error value or a thrown error.
class FailingScript : public ScriptHost {
 public:
  explicit FailingScript(bool throws) : throws_(throws) {}
  sciter::value CallFunction(const std::string& name,
                             const std::vector<sciter::value>& args) override {
    ++calls;
    if (throws_)
      throw std::runtime_error("no answer within 5000 ms");
    return sciter::value::make_error("ReferenceError: onRequestVerifyPassword is not defined");
  }
  int calls = 0;

 private:
  const bool throws_;
};

TEST(ScriptCallbacksTest, APasswordCheckThatCouldNotRunIsReportedAsSuch) {
  for (bool throws : {false, true}) {
    FailingScript script(throws);
    ScriptCallbacks callbacks(&script);
    EXPECT_FALSE(callbacks.OnRequestVerifyPassword("1002", "secret")) << "throws " << throws;
    EXPECT_EQ(script.calls, 1);
    // The other reports swallow the failure.
    callbacks.OnConnect("1002", 1);
    EXPECT_EQ(script.calls, 2);
  }
  ScriptCallbacks without(nullptr);
  EXPECT_FALSE(without.OnRequestVerifyPassword("1002", "secret"));
  without.OnConnect("1002", 1);
  without.OnSearchDeviceInfo("1");
}

class ScriptCallbacksSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(GCDService::Shared().BindMainThread()); }

  // Reports from a thread of its own while the main thread serves nothing: true when it
  // came back.
  static bool ReportFromAnotherThread(ScriptCallbacks& callbacks, const std::string& info) {
    std::atomic<bool> returned{false};
    std::thread search([&] {
      callbacks.OnSearchDeviceInfo(info);
      returned = true;
    });
    search.join();
    return returned;
  }
  static void ServeMainQueueBriefly() {
    GCDService::Shared().WaitServingMainQueue([] { return false; }, std::chrono::milliseconds(50));
  }
};

TEST_F(ScriptCallbacksSearchTest, AReplyIsQueuedAndRunsOnTheMainQueue) {
  RecordingScript script(/*through_main_queue=*/true);
  ScriptCallbacks callbacks(&script);
  ASSERT_TRUE(ReportFromAnotherThread(callbacks, "123456"));
  EXPECT_TRUE(script.calls().empty());

  ASSERT_TRUE(GCDService::Shared().WaitServingMainQueue([&] { return !script.calls().empty(); },
                                                        test::kWait));
  const std::vector<ScriptCall> calls = script.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "onSearchDeviceInfo");
  EXPECT_TRUE(calls[0].on_main_queue);
  ASSERT_EQ(calls[0].args.size(), 1u);
  EXPECT_EQ(calls[0].args[0].get_item("info").get_chars(), "123456");
}

TEST_F(ScriptCallbacksSearchTest, AReplyQueuedBeforeTheEndIsDropped) {
  RecordingScript script(/*through_main_queue=*/true);
  {
    // Freed signaling: queued before, run after.
    ScriptCallbacks callbacks(&script);
    ASSERT_TRUE(ReportFromAnotherThread(callbacks, "1"));
    callbacks.OnSignalingFreed();
    ServeMainQueueBriefly();
    // And nothing new is queued afterwards.
    ASSERT_TRUE(ReportFromAnotherThread(callbacks, "2"));
    ServeMainQueueBriefly();
    EXPECT_TRUE(script.calls().empty());
  }
  {
    // The callbacks destroyed while their reply waits in the queue.
    auto callbacks = std::make_unique<ScriptCallbacks>(&script);
    ASSERT_TRUE(ReportFromAnotherThread(*callbacks, "3"));
    callbacks.reset();
    ServeMainQueueBriefly();
    EXPECT_TRUE(script.calls().empty());
  }
}

}  // namespace
}  // namespace quorvale
