// The Engine.IO connection machine without a server: what it does before any traffic, and
// its network-thread check. Built as C++17 like the machine itself (it holds WebSocket++
// types); the test thread stands in for the network thread.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <string>
#include <vector>

#include "sio/sio_engine.h"
#include "sio/sio_listeners.h"
#include "sio/sio_session.h"
#include "sio/sio_thread_check.h"

namespace sio::internal {
namespace {

// Records each observer callback as a string in arrival order, so a test can compare the whole
// sequence at once.
class RecordingObserver : public SessionObserver {
 public:
  void OnSessionOpen() override { seen.push_back("open"); }
  void OnSessionMessage(const std::string& text) override { seen.push_back("message " + text); }
  void OnSessionClosing() override { seen.push_back("closing"); }
  void OnSessionLost() override { seen.push_back("lost"); }

  std::vector<std::string> seen;
};

class SioEngineTest : public ::testing::Test {
 protected:
  // Attach makes the test thread count as the network thread for every guarded call. The listeners
  // turn outcomes into strings: close_reason_normal becomes "close:normal" and any other reason
  // "close:drop".
  SioEngineTest() {
    network_thread_.Attach();
    listeners_.Replace(&Listeners::Set::fail,
                       client::con_listener([this] { outcomes_.push_back("fail"); }));
    listeners_.Replace(&Listeners::Set::close,
                       client::close_listener([this](const client::close_reason& reason) {
                         outcomes_.push_back(reason == client::close_reason_normal ? "close:normal"
                                                                                   : "close:drop");
                       }));
  }

  asio::io_context io_;
  NetworkThread network_thread_;
  Listeners listeners_;
  RecordingObserver observer_;
  int stops_ = 0;
  std::vector<std::string> outcomes_;
  // Declared last so that it is built after the members it takes; its stop callback only counts
  // calls in stops_.
  EngineConnection engine_{io_, network_thread_, listeners_, observer_, [this] { ++stops_; }};
};

TEST_F(SioEngineTest, AnUnusableUrlFailsAtOnceAndAStoppingCloseEndsTheLoop) {
  // Plain schemes, an empty string and an https URL without a host must each fire the fail
  // listener exactly once during Connect itself, leaving the engine neither open nor marked as
  // ever opened.
  for (const char* url : {"http://127.0.0.1:1", "ws://127.0.0.1:1", "", "https://"}) {
    SCOPED_TRACE(url);
    outcomes_.clear();
    engine_.Connect(url, {}, {{"device_id", "1"}});
    EXPECT_EQ(outcomes_, std::vector<std::string>{"fail"});
    EXPECT_FALSE(engine_.IsOpen());
    EXPECT_FALSE(engine_.Opened());
  }
  // Nothing was connected: the close reports nothing, but still ends the loop.
  outcomes_.clear();
  engine_.Close(true);
  EXPECT_TRUE(outcomes_.empty());
  EXPECT_EQ(stops_, 1);
  // The observer hears only "lost"; the failed Connects above reported nothing to it.
  EXPECT_EQ(observer_.seen, std::vector<std::string>{"lost"});
  EXPECT_FALSE(engine_.SendFrame("2"));
}

using SioEngineDeathTest = SioEngineTest;

TEST_F(SioEngineDeathTest, OffTheNetworkThreadTheCheckFires) {
  // The threadsafe style runs the death statement in a freshly started copy of the test binary
  // instead of a plain fork, which suits a process that may hold other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // From here the test thread no longer counts as the network thread, so each guarded call must
  // abort with a message naming its method.
  network_thread_.Detach();
  EXPECT_DEATH(engine_.Connect("https://127.0.0.1:1", {}, {}),
               "Connect.*must run on the network thread");
  EXPECT_DEATH(engine_.Close(false), "Close.*must run on the network thread");
  EXPECT_DEATH(engine_.SendFrame("2"), "SendFrame.*must run on the network thread");
}

}  // namespace
}  // namespace sio::internal
