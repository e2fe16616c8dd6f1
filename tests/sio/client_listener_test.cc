// The socket.io client's listener thread and its log against the real npm server over wss
// on loopback: a listener that waits for long costs neither the connection nor the id, and a
// connect that fails says why at the log's default severity.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rtc_base/logging.h"
#include "sio/sio_client.h"
#include "tests/sio/client_support.h"
#include "tests/sio/signaling_server_process.h"

namespace {

using quorvale::test::RefusedPort;
using quorvale::test::SignalingServerProcess;
using quorvale::test::TestCerts;
using sio_test::Json;
using sio_test::kWait;
using sio_test::Recorder;
using sio_test::SioClientTest;
using std::chrono::milliseconds;

// What one "logined" or "status" reply said, as a client sees it.
class Replies {
 public:
  void Attach(const std::shared_ptr<sio::socket>& s) {
    for (const char* event : {"logined", "status"}) {
      s->on(event, [this](sio::event& ev) {
        const auto& map = ev.get_message()->get_map();
        std::lock_guard<std::mutex> lock(mutex_);
        if (ev.get_name() == "status")
          online_.push_back(map.count("online") && map.at("online")->get_bool());
        else
          rets_.push_back(map.count("ret") ? static_cast<int>(map.at("ret")->get_int()) : 99);
        cv_.notify_all();
      });
    }
  }
  std::optional<int> WaitLogined(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, kWait, [&] { return rets_.size() >= n; }))
      return std::nullopt;
    return rets_[n - 1];
  }
  std::optional<bool> WaitStatus(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, kWait, [&] { return online_.size() >= n; }))
      return std::nullopt;
    return online_[n - 1];
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> rets_;
  std::vector<bool> online_;
};

// A listener that waits for long, as one waiting for a script call does: the network side
// answers the server's pings meanwhile, so the holder keeps its connection, and its id
// against another login (which makes the server ping the holder); the events that came in
// meanwhile follow in their order once it returns.
TEST_F(SioClientTest, AListenerBlockedForLongKeepsTheConnectionAndTheId) {
  constexpr milliseconds kBlocked(8000);
  StartServerPinging(500, 500);
  Recorder rec;
  auto holder = MakeClient(&rec);
  holder->connect(server_.url(), {}, {{"device_id", "5001"}});
  auto s = holder->socket();
  Replies holder_replies;
  holder_replies.Attach(s);
  s->emit("login", sio::message::list("5001"));
  ASSERT_EQ(holder_replies.WaitLogined(1), 0) << rec.Log();

  std::mutex block_mutex;
  std::condition_variable block_cv;
  bool blocking = false, released = false;
  std::vector<std::string> echoes;
  s->on("echo", [&](sio::event& ev) {
    std::unique_lock<std::mutex> lock(block_mutex);
    echoes.push_back(Json(ev.get_messages()));
    block_cv.notify_all();
    if (echoes.size() > 1)
      return;
    blocking = true;
    block_cv.notify_all();
    block_cv.wait(lock, [&] { return released; });
  });
  s->emit("echo", sio::message::list("block"));
  {
    std::unique_lock<std::mutex> lock(block_mutex);
    ASSERT_TRUE(block_cv.wait_for(lock, kWait, [&] { return blocking; }));
  }
  const auto blocked_at = std::chrono::steady_clock::now();
  for (int i = 1; i <= 3; ++i)
    s->emit("echo", sio::message::list({sio::int_message::create(i)}));

  Recorder rival_rec;
  auto rival = MakeClient(&rival_rec);
  rival->set_reconnect_attempts(0);
  rival->connect(server_.url(), {}, {{"device_id", "5001"}});
  auto rs = rival->socket();
  Replies rival_replies;
  rival_replies.Attach(rs);
  rs->emit("login", sio::message::list("5001"));
  EXPECT_EQ(rival_replies.WaitLogined(1), -1) << "the blocked holder lost its id";
  rs->emit("status", sio::message::list("5001"));
  EXPECT_EQ(rival_replies.WaitStatus(1), true);

  // The listener stays blocked for the whole span, many ping intervals long.
  std::this_thread::sleep_until(blocked_at + kBlocked);
  EXPECT_TRUE(holder->opened());
  {
    std::lock_guard<std::mutex> lock(block_mutex);
    EXPECT_EQ(echoes.size(), 1u) << "an event overtook the blocked listener";
    released = true;
  }
  block_cv.notify_all();
  {
    std::unique_lock<std::mutex> lock(block_mutex);
    ASSERT_TRUE(block_cv.wait_for(lock, kWait, [&] { return echoes.size() >= 4; }));
    EXPECT_EQ(echoes, (std::vector<std::string>{"[\"block\"]", "[1]", "[2]", "[3]"}));
  }
  EXPECT_EQ(rec.Count("reconnecting"), 0) << rec.Log();
  EXPECT_EQ(rec.Count("open"), 1) << rec.Log();
  rs->emit("status", sio::message::list("5001"));
  EXPECT_EQ(rival_replies.WaitStatus(2), true);
  rival->sync_close();
  holder->sync_close();
}

// The lines a log at its default severity (errors) keeps.
class ErrorLines : public rtc::LogSink {
 public:
  ErrorLines() { rtc::LogMessage::AddLogToStream(this, rtc::LS_ERROR); }
  ~ErrorLines() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }
  std::vector<std::string> With(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos)
        found.push_back(line);
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// No server at the address, and a server whose certificate is not trusted: the log at its
// default severity says why, once a cause however often the client tries again.
TEST_F(SioClientTest, AFailedConnectIsLoggedWithItsCauseAtErrorLevel) {
  TestCerts other_ca;
  std::string error;
  ASSERT_TRUE(other_ca.Make({}, &error)) << error;
  SignalingServerProcess untrusted;
  SignalingServerProcess::Options options;
  options.cert_dir = other_ca.dir();
  ASSERT_TRUE(untrusted.Start(options, &error)) << error;
  struct Case {
    std::string url;
    const char* cause;
  };
  const Case cases[] = {
      {"https://127.0.0.1:" + std::to_string(RefusedPort()),
       "websocket failed: Connection refused"},
      {untrusted.url(), "server certificate not verified ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ErrorLines log;
    Recorder rec;
    auto client = MakeClient(&rec);
    client->connect(c.url);
    ASSERT_TRUE(rec.WaitCount("reconnect", 3)) << rec.Log();
    client->sync_close();
    const std::vector<std::string> lines = log.With("sio connect attempt failed");
    ASSERT_EQ(lines.size(), 1u) << "one line a cause, not one a retry";
    EXPECT_NE(lines[0].find(c.cause), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("host=127.0.0.1"), std::string::npos) << lines[0];
  }
}

}  // namespace
