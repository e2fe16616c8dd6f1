// The socket.io client against the real npm server over wss on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sio/sio_client.h"
#include "sio/sio_packet.h"
#include "tests/sio/client_support.h"
#include "tests/sio/signaling_server_process.h"

namespace {

using quorvale::test::RefusedPort;
using quorvale::test::SignalingServerProcess;
using quorvale::test::SilentListener;
using quorvale::test::TestCerts;
using sio_test::Json;
using sio_test::kWait;
using sio_test::Recorder;
using sio_test::SioClientTest;
using std::chrono::milliseconds;

// Runs |fn| on a thread; a deadlock there cannot be recovered, so the test binary ends.
void RunWithin(milliseconds limit, const std::function<void()>& fn, const char* what) {
  // `done` is shared by the worker, so the flag stays alive in the worker even if this function
  // aborts.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([fn, done] {
    fn();
    done->store(true);
  });
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls every 5 ms until the worker finishes or the limit passes.
  while (!done->load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(5));
  if (!done->load()) {
    fprintf(stderr, "deadlock: %s did not finish within %lld ms\n", what,
            static_cast<long long>(limit.count()));
    // A thread that never finishes cannot be joined, and joining it would hang forever, so the
    // process ends here instead.
    std::abort();
  }
  worker.join();
}

TEST_F(SioClientTest, SendsTheHeaderAndCarriesEventsBothWays) {
  StartServer();
  Recorder rec;
  auto c = MakeClient(&rec);
  // The header named "bad header" contains a space. The whoami reply below expects only
  // `device_id` to have arrived.
  c->connect(server_.url(), {}, {{"device_id", "123456789"}, {"bad header", "dropped"}});
  ASSERT_TRUE(rec.WaitCount("open", 1)) << rec.Log();
  auto s = c->socket();
  rec.Listen(s, "whoami");
  rec.Listen(s, "echo");
  s->emit("whoami");
  ASSERT_TRUE(rec.WaitEvents(1));
  EXPECT_EQ(rec.events()[0], "whoami [{\"device_id\":\"123456789\",\"id\":null}]");
  EXPECT_TRUE(rec.WaitCount("socket_open:/", 1));
  // A session id is expected once the connection has opened.
  EXPECT_FALSE(c->get_sessionid().empty());

  // The server echoes every argument list back; JavaScript numbers stop at 2^53.
  sio::message::ptr obj = sio::object_message::create();
  // `create` returns a base-type pointer, so the cast is needed to reach `insert`.
  auto* o = static_cast<sio::object_message*>(obj.get());
  o->insert("room", "42");
  o->insert("master", sio::bool_message::create(true));
  o->insert("nested",
            sio::message::list({sio::int_message::create(1), nullptr}).to_array_message());
  // The cases cover an empty string, non-ASCII text with quotes, a backslash and a newline, and a
  // string with a NUL inside. The two-argument string constructor keeps all 10 bytes. They also
  // cover 2^53−1 and a negative number, a double with false and null, a nested object, and an
  // empty list.
  const sio::message::list cases[] = {
      sio::message::list("text"),
      sio::message::list(std::string("")),
      sio::message::list("中文 \"quoted\" \\ back\nslash"),
      sio::message::list(std::string("nul\0inside", 10)),
      sio::message::list(
          {sio::int_message::create(9007199254740991), sio::int_message::create(-3)}),
      sio::message::list({sio::double_message::create(0.5), sio::bool_message::create(false),
                          sio::null_message::create()}),
      sio::message::list(obj),
      sio::message::list(),
  };
  for (const auto& args : cases) {
    // The index from before each emit makes every case compare against its own echo.
    size_t before = rec.events().size();
    s->emit("echo", args);
    ASSERT_TRUE(rec.WaitEvents(before + 1)) << Json(args);
    // Both sides are encoded by Json, so whatever the nullptr element becomes, it must survive the
    // round trip unchanged.
    EXPECT_EQ(rec.events()[before], "echo " + Json(args));
  }

  // An acknowledged emit: the server acks with the same arguments.
  std::mutex ack_mutex;
  std::condition_variable ack_cv;
  std::string acked;
  s->emit("echo",
          sio::message::list({sio::string_message::create("a"), sio::int_message::create(7)}),
          [&](const sio::message::list& ack) {
            std::lock_guard<std::mutex> lock(ack_mutex);
            acked = Json(ack);
            ack_cv.notify_all();
          });
  std::unique_lock<std::mutex> lock(ack_mutex);
  EXPECT_TRUE(ack_cv.wait_for(lock, kWait, [&] { return !acked.empty(); }));
  EXPECT_EQ(acked, "[\"a\",7]");
  // The ack lock is released before closing, so it is not held during close.
  lock.unlock();

  c->sync_close();
  // A sync_close must give exactly one normal close and one namespace close, and never a
  // reconnect.
  EXPECT_EQ(rec.Count("close:normal"), 1);
  EXPECT_EQ(rec.Count("socket_close:/"), 1);
  EXPECT_EQ(rec.Count("reconnecting"), 0);
}

TEST_F(SioClientTest, AnswersTheServersAcknowledgementRequests) {
  StartServer();
  Recorder rec;
  auto c = MakeClient(&rec);
  c->connect(server_.url());
  auto s = c->socket();
  rec.Listen(s, "answer");
  std::atomic<bool> asked_for_ack{false};
  // In this four-argument listener form, whatever the listener pushes into `ack` is sent back as
  // the acknowledgement when the server asked for one.
  s->on("question", [&](const std::string&, const sio::message::ptr& message, bool need_ack,
                        sio::message::list& ack) {
    asked_for_ack.store(need_ack);
    // Traced: the question "why" is answered ["why!",42], and the server reports that answer as
    // "answer".
    ack.push(sio::string_message::create(message->get_string() + "!"));
    ack.push(sio::int_message::create(42));
  });
  // The server asks "question" with an acknowledgement and reports the answer as "answer".
  s->emit("ask", sio::message::list("why"));
  ASSERT_TRUE(rec.WaitEvents(1)) << rec.Log();
  EXPECT_EQ(rec.events()[0], "answer [\"why!\",42]");
  EXPECT_TRUE(asked_for_ack.load());
}

TEST_F(SioClientTest, EmitsWaitUntilTheNamespaceIsConnected) {
  StartServer();
  Recorder rec;
  auto c = MakeClient(&rec);
  auto s = c->socket();
  rec.Listen(s, "echo");
  for (int i = 0; i < 50; ++i)
    s->emit("echo", sio::message::list(sio::int_message::create(i)));
  // Nothing can be echoed before connect, so the 50 emits are still held.
  EXPECT_TRUE(rec.events().empty());
  c->connect(server_.url());
  ASSERT_TRUE(rec.WaitEvents(50)) << rec.Log();
  std::vector<std::string> events = rec.events();
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(events[i], "echo [" + std::to_string(i) + "]");
}

TEST_F(SioClientTest, EmitsFromManyThreadsKeepEachThreadsOrder) {
  StartServer();
  Recorder rec;
  auto c = MakeClient(&rec);
  c->connect(server_.url());
  rec.Listen(c->socket(), "echo");
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&c, t] {
      // The test expects socket("") to reach the same namespace that the listener was put on
      // through socket().
      auto s = c->socket("");
      for (int i = 0; i < kEach; ++i)
        s->emit("echo",
                sio::message::list({sio::int_message::create(t), sio::int_message::create(i)}));
    });
  }
  for (auto& t : threads)
    t.join();
  ASSERT_TRUE(rec.WaitEvents(kThreads * kEach)) << rec.Log();
  // `next[t]` is the index expected for thread t's next echo.
  int next[kThreads] = {};
  for (const std::string& e : rec.events()) {
    // "echo [" is 6 characters, so index 6 holds the thread number. It is a single digit, since
    // kThreads is 4.
    int t = e[6] - '0';
    // Echoes from different threads may interleave, but each thread's indices must come 0, 1, 2
    // and so on.
    EXPECT_EQ(e, "echo [" + std::to_string(t) + "," + std::to_string(next[t]) + "]");
    ++next[t];
  }
}

TEST_F(SioClientTest, AnswersPingsAndStaysConnected) {
  StartServerPinging(100, 200);
  Recorder rec;
  auto c = MakeClient(&rec);
  c->connect(server_.url());
  ASSERT_TRUE(rec.WaitCount("open", 1));
  // Several ping intervals and timeouts pass: the server drops a client that misses a pong.
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_TRUE(c->opened());
  EXPECT_EQ(rec.Count("reconnecting"), 0) << rec.Log();
  auto s = c->socket();
  rec.Listen(s, "echo");
  s->emit("echo", sio::message::list("still here"));
  EXPECT_TRUE(rec.WaitEvents(1));
}

TEST_F(SioClientTest, MissingPingsDropTheConnectionAndItComesBack) {
  StartServerPinging(200, 300);
  Recorder rec;
  auto c = MakeClient(&rec);
  c->connect(server_.url());
  ASSERT_TRUE(rec.WaitCount("open", 1));
  auto s = c->socket();
  ASSERT_TRUE(rec.WaitCount("socket_open:/", 1));
  // A stopped server keeps the TCP connection but sends no pings.
  server_.Pause();
  auto paused = std::chrono::steady_clock::now();
  EXPECT_TRUE(rec.WaitCount("reconnecting", 1, milliseconds(5000))) << rec.Log();
  // The server pings every 200 ms with a 300 ms timeout, and the drop must be noticed within 3 s
  // of the pause.
  EXPECT_LT(std::chrono::steady_clock::now() - paused, milliseconds(3000));
  EXPECT_FALSE(c->opened());
  EXPECT_EQ(rec.Count("socket_close:/"), 1);
  server_.Resume();
  // After the resume the client opens a second time and rejoins the namespace on its own.
  ASSERT_TRUE(rec.WaitCount("open", 2)) << rec.Log();
  ASSERT_TRUE(rec.WaitCount("socket_open:/", 2)) << rec.Log();
  // The socket object taken before the drop is reused after it.
  rec.Listen(s, "echo");
  s->emit("echo", sio::message::list("back"));
  EXPECT_TRUE(rec.WaitEvents(1));
}

TEST_F(SioClientTest, ReconnectsAfterTheServerIsKilledAndRestarted) {
  StartServer();
  Recorder rec;
  auto c = MakeClient(&rec);
  c->set_reconnect_delay(5);
  c->set_reconnect_delay_max(300);
  c->connect(server_.url());
  ASSERT_TRUE(rec.WaitCount("open", 1));
  auto s = c->socket();
  rec.Listen(s, "echo");
  ASSERT_TRUE(rec.WaitCount("socket_open:/", 1));

  server_.Kill();
  // Refused attempts follow the retry delays: 5 * 1.5^n, cut to whole ms, up to the maximum.
  // Beside their 1.75 s of delays each attempt does its own work: under ThreadSanitizer on
  // two busy cores 14 attempts took over 30 s.
  ASSERT_TRUE(rec.WaitCount("reconnect", 14, milliseconds(90000))) << rec.Log();
  std::vector<unsigned> delays = rec.delays();
  std::vector<unsigned> attempts = rec.attempts();
  // Traced: 5·1.5^n is taken from the base and cut to whole ms. That gives 5, 7.5→7, 11.25→11,
  // 16.875→16, and so on up to 288. 432 is capped to 300. The delays add up to 1750 ms.
  const unsigned expected[] = {5, 7, 11, 16, 25, 37, 56, 85, 128, 192, 288, 300, 300, 300};
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(delays[i], expected[i]) << "attempt " << i;
    // Attempts are numbered from 0.
    EXPECT_EQ(attempts[i], i);
  }
  // Every reconnect attempt has a matching reconnecting call.
  EXPECT_EQ(rec.Count("reconnecting"), rec.Count("reconnect"));
  // Emits made while the server is away wait for the namespace.
  s->emit("echo", sio::message::list("queued while down"));

  std::string error;
  ASSERT_TRUE(server_.Restart(&error)) << error;
  ASSERT_TRUE(rec.WaitCount("open", 2)) << rec.Log();
  ASSERT_TRUE(rec.WaitEvents(1));
  EXPECT_EQ(rec.events()[0], "echo [\"queued while down\"]");
  // The namespace socket is the same object across the reconnect.
  EXPECT_EQ(c->socket(), s);
  EXPECT_EQ(rec.Count("fail"), 0);
  EXPECT_EQ(rec.Count("close:drop"), 0);
}

TEST_F(SioClientTest, TheServerLeavingTheNamespaceOrClosingIsADrop) {
  StartServer();
  for (const char* trigger : {"kick", "close-transport"}) {
    SCOPED_TRACE(trigger);
    Recorder rec;
    auto c = MakeClient(&rec);
    c->connect(server_.url());
    auto s = c->socket();
    ASSERT_TRUE(rec.WaitCount("socket_open:/", 1)) << rec.Log();
    // The server acts on the event named by `trigger`. Both the namespace leave and the transport
    // close must count as drops, not normal closes.
    s->emit(trigger);
    ASSERT_TRUE(rec.WaitCount("reconnecting", 1)) << rec.Log();
    EXPECT_EQ(rec.Count("socket_close:/"), 1);
    // After the drop the client reconnects and rejoins without any new connect call.
    ASSERT_TRUE(rec.WaitCount("open", 2)) << rec.Log();
    ASSERT_TRUE(rec.WaitCount("socket_open:/", 2)) << rec.Log();
    rec.Listen(s, "echo");
    s->emit("echo", sio::message::list("rejoined"));
    EXPECT_TRUE(rec.WaitEvents(1));
  }
}

TEST_F(SioClientTest, ASilentServerGivesAnOutcomeWithinTheConnectTimeout) {
  SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  struct Case {
    unsigned attempts;
    std::vector<std::string> outcomes;
  };
  // With 0 attempts the only outcome is fail. With 1 attempt there is one reconnecting and then
  // fail.
  const Case cases[] = {
      {0, {"fail"}},
      {1, {"reconnecting", "fail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attempts);
    Recorder rec;
    auto client = MakeClient(&rec);
    client->set_connect_timeout(400);
    client->set_reconnect_attempts(c.attempts);
    auto start = std::chrono::steady_clock::now();
    client->connect("https://127.0.0.1:" + std::to_string(silent.port()));
    ASSERT_TRUE(rec.WaitCount("fail", 1, milliseconds(15000))) << rec.Log();
    // Wide slack: a loaded sanitizer run is slow, but a missing timeout never ends.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              milliseconds(400 * (c.attempts + 1) + 10000));
    // Each outcome must appear exactly as many times as it does in the expected list.
    for (const char* outcome : {"fail", "reconnecting"})
      EXPECT_EQ(rec.Count(outcome),
                static_cast<int>(std::count(c.outcomes.begin(), c.outcomes.end(), outcome)));
    EXPECT_EQ(rec.Count("open"), 0);
  }
}

TEST_F(SioClientTest, UnusableServersFailWithExactlyOneOutcome) {
  // A server whose certificate comes from a CA the client does not trust.
  TestCerts other_ca;
  std::string error;
  ASSERT_TRUE(other_ca.Make({}, &error)) << error;
  SignalingServerProcess untrusted;
  SignalingServerProcess::Options options;
  options.cert_dir = other_ca.dir();
  ASSERT_TRUE(untrusted.Start(options, &error)) << error;
  // A trusted certificate, but reached under a name it does not carry.
  SignalingServerProcess misnamed;
  // The options are reused with the suite's CA restored and only the host changed.
  options.cert_dir = certs_->dir();
  options.host = "127.0.0.2";
  ASSERT_TRUE(misnamed.Start(options, &error)) << error;

  const std::string refused = "https://127.0.0.1:" + std::to_string(RefusedPort());
  // The cases are: refused https and wss, an untrusted CA, a misnamed certificate, plain http to
  // the TLS port, ws to port 1, a malformed URL, a URL with no host, and the empty string.
  const std::string cases[] = {
      refused,
      "wss://127.0.0.1:" + std::to_string(RefusedPort()) + "/",
      untrusted.url(),
      misnamed.url(),
      "http://127.0.0.1:" + std::to_string(untrusted.port()),
      "ws://127.0.0.1:1",
      "not a url",
      "https://",
      "",
  };
  for (const std::string& url : cases) {
    SCOPED_TRACE("url=" + url);
    Recorder rec;
    auto c = MakeClient(&rec);
    c->set_reconnect_attempts(0);
    c->connect(url);
    ASSERT_TRUE(rec.WaitCount("fail", 1, milliseconds(8000))) << rec.Log();
    // The 100 ms pause lets a late second outcome show up before the count is checked.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(rec.Outcomes(), 1) << rec.Log();
    EXPECT_FALSE(c->opened());
  }

  // With retries the same servers report reconnecting, never open.
  Recorder rec;
  auto c = MakeClient(&rec);
  c->connect(untrusted.url());
  // MakeClient sets no attempt limit, so retries continue, and three of them must pass without any
  // open.
  ASSERT_TRUE(rec.WaitCount("reconnect", 3)) << rec.Log();
  EXPECT_EQ(rec.Count("open"), 0);
}

TEST_F(SioClientTest, SyncCloseFromAListenerDoesNotWaitForItself) {
  StartServer();
  Recorder rec;
  auto c = MakeClient(&rec);
  std::atomic<int> opens{0};
  c->set_open_listener([&] {
    // fetch_add returns the earlier count, so only the first open closes the client.
    if (opens.fetch_add(1) == 0)
      c->sync_close();
  });
  c->connect(server_.url());
  ASSERT_TRUE(rec.WaitCount("close:normal", 1)) << rec.Log();
  EXPECT_EQ(opens.load(), 1);
  // The network thread ended by itself; a later connect starts a new one.
  c->connect(server_.url());
  for (int i = 0; i < 1000 && opens.load() < 2; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(opens.load(), 2);
  // A hang here aborts the binary instead of blocking the test run.
  RunWithin(
      milliseconds(10000), [&] { c->sync_close(); }, "sync_close after a restart");
  EXPECT_EQ(rec.Count("close:normal"), 2);
}

// The close listener runs before the network thread ends: a connect made from another
// thread as soon as it is called comes while the thread is still ending, and must not be
// swallowed with it.
TEST_F(SioClientTest, AConnectWhileAListenersCloseEndsTheThreadIsNotLost) {
  StartServer();
  Recorder rec;
  auto c = MakeClient(&rec);
  std::atomic<int> opens{0};
  std::atomic<bool> closed{false};
  c->set_open_listener([&] {
    if (opens.fetch_add(1) == 0)
      c->sync_close();
  });
  c->set_close_listener([&](const sio::client::close_reason&) {
    // exchange returns the earlier value, so only the first close sleeps.
    if (closed.exchange(true))
      return;
    // Holds the thread short of its end until the connect below is made.
    std::this_thread::sleep_for(milliseconds(300));
  });
  c->connect(server_.url());
  for (int i = 0; i < 1000 && !closed.load(); ++i)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_TRUE(closed.load());
  // This connect lands during the 300 ms sleep, while the closing thread has not yet ended.
  c->connect(server_.url());
  for (int i = 0; i < 1000 && opens.load() < 2; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(opens.load(), 2);
  EXPECT_TRUE(c->opened());
  RunWithin(
      milliseconds(10000), [&] { c->sync_close(); }, "sync_close after the second connect");
}

TEST_F(SioClientTest, SyncCloseLetsAListenerWaitingForTheCallerFinish) {
  StartServer();
  Recorder rec;
  auto c = MakeClient(&rec);
  // A stand-in for a main queue: the listener hands a task to the test thread and waits.
  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::deque<std::function<void()>> queue;
  std::atomic<bool> listener_done{false};
  auto s = c->socket();
  // The listener queues a task for the test thread, then blocks until that task has run.
  s->on("echo", [&](const std::string&, const sio::message::ptr&, bool, sio::message::list&) {
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool ran = false;
    {
      std::lock_guard<std::mutex> lock(queue_mutex);
      queue.push_back([&] {
        std::lock_guard<std::mutex> done_lock(done_mutex);
        ran = true;
        done_cv.notify_all();
      });
      queue_cv.notify_all();
    }
    std::unique_lock<std::mutex> done_lock(done_mutex);
    done_cv.wait(done_lock, [&] { return ran; });
    listener_done.store(true);
  });
  c->connect(server_.url());
  s->emit("echo", sio::message::list("block"));
  {
    std::unique_lock<std::mutex> lock(queue_mutex);
    ASSERT_TRUE(queue_cv.wait_for(lock, kWait, [&] { return !queue.empty(); }));
  }
  // The listener now waits for this thread, which closes the client.
  auto pump = [&] {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(queue_mutex);
      tasks.swap(queue);
    }
    for (auto& task : tasks)
      task();
  };
  RunWithin(
      milliseconds(10000), [&] { c->sync_close(pump); }, "sync_close with a waiting listener");
  EXPECT_TRUE(listener_done.load());
  EXPECT_EQ(rec.Count("close:normal"), 1);
  // Closed: emits go nowhere and nothing is called any more.
  s->emit("echo", sio::message::list("after close"));
  // The client is destroyed after it has closed, so the emit before this must not reach any
  // listener.
  c.reset();
}

TEST_F(SioClientTest, TheClientMayBeDestroyedInItsOwnListener) {
  StartServer();
  Recorder rec;
  auto c = MakeClient(&rec);
  std::atomic<bool> destroyed{false};
  c->set_open_listener([&] {
    // `c` is captured by reference, so this destroys the client from inside its own open listener.
    c.reset();
    destroyed.store(true);
  });
  c->connect(server_.url());
  for (int i = 0; i < 1000 && !destroyed.load(); ++i)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(destroyed.load());
  // The network thread ends on its own; give it a moment before the server goes.
  std::this_thread::sleep_for(milliseconds(200));
}

TEST_F(SioClientTest, AClosedNamespaceSocketDropsEmitsAndIsReplaced) {
  StartServer();
  Recorder rec;
  auto c = MakeClient(&rec);
  c->connect(server_.url());
  auto s = c->socket();
  ASSERT_TRUE(rec.WaitCount("socket_open:/", 1));
  // Only the namespace socket closes. The client itself stays open, as the last check confirms.
  s->close();
  ASSERT_TRUE(rec.WaitCount("socket_close:/", 1));
  EXPECT_FALSE(s->connected());
  s->emit("echo", sio::message::list("dropped"));
  // After the close, socket() hands out a new object, and that new socket works.
  auto s2 = c->socket();
  EXPECT_NE(s2, s);
  rec.Listen(s2, "echo");
  s2->emit("echo", sio::message::list("fresh"));
  ASSERT_TRUE(rec.WaitEvents(1));
  EXPECT_EQ(rec.events()[0], "echo [\"fresh\"]");
  EXPECT_TRUE(c->opened());
}

}  // namespace
