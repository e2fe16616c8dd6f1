// What the socket.io client's tests against the real npm server share: a recorder of every
// listener call and event, and the fixture that starts the server and makes clients.
#ifndef TESTS_SIO_CLIENT_SUPPORT_H_
#define TESTS_SIO_CLIENT_SUPPORT_H_

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sio/sio_client.h"
#include "sio/sio_packet.h"
#include "tests/sio/signaling_server_process.h"

namespace sio_test {

using std::chrono::milliseconds;

// This is the default limit for every wait in these tests, 10 s.
inline constexpr milliseconds kWait(10000);

inline std::string Json(const sio::message::list& args) {
  // If the list cannot be encoded, a placeholder takes its place, and any comparison against real
  // JSON then fails.
  return sio::packet::ToJson(args.to_array_message()).value_or("<unencodable>");
}

// Records every listener call and event of one client.
class Recorder {
 public:
  // Every listener appends a name to `log_` under `mutex_` and wakes all waiters, so WaitCount can
  // block on any of them.
  void Attach(sio::client& c) {
    c.set_open_listener([this] { Add("open"); });
    c.set_fail_listener([this] { Add("fail"); });
    c.set_reconnecting_listener([this] { Add("reconnecting"); });
    // The k-th entries of `delays_` and `attempts_` belong to the k-th "reconnect" entry. All
    // three are written under one lock, so a waiter never sees one of them without the others.
    c.set_reconnect_listener([this](unsigned n, unsigned delay) {
      std::lock_guard<std::mutex> lock(mutex_);
      delays_.push_back(delay);
      attempts_.push_back(n);
      AddLocked("reconnect");
    });
    c.set_close_listener([this](const sio::client::close_reason& r) {
      // Any close reason other than normal is recorded as a drop.
      Add(r == sio::client::close_reason_normal ? "close:normal" : "close:drop");
    });
    c.set_socket_open_listener([this](const std::string& nsp) { Add("socket_open:" + nsp); });
    c.set_socket_close_listener([this](const std::string& nsp) { Add("socket_close:" + nsp); });
  }

  // Events go to `events_`, not `log_`, as "name json-array", for example "echo [\"x\"]".
  void Listen(const std::shared_ptr<sio::socket>& s, const std::string& event) {
    s->on(event, [this](sio::event& ev) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(ev.get_name() + " " + Json(ev.get_messages()));
      cv_.notify_all();
    });
  }

  // Count takes the lock itself. It must not be used inside a WaitFor predicate, which already
  // holds the non-recursive mutex, so CountLocked is used there.
  int Count(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& s : log_)
      n += s == what;
    return n;
  }
  // Open, fail, reconnecting or close: the outcomes an attempt can have.
  int Outcomes() {
    // The tests expect this sum to be exactly 1 when an attempt has a single outcome.
    return Count("open") + Count("fail") + Count("reconnecting") + Count("close:normal") +
           Count("close:drop");
  }
  bool WaitCount(const std::string& what, int n, milliseconds limit = kWait) {
    // The predicate runs with `mutex_` held by wait_for, which is why it calls the unlocked
    // variant.
    return WaitFor([&] { return CountLocked(what) >= n; }, limit);
  }
  bool WaitEvents(size_t n, milliseconds limit = kWait) {
    return WaitFor([&] { return events_.size() >= n; }, limit);
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<unsigned> delays() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delays_;
  }
  std::vector<unsigned> attempts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return attempts_;
  }
  std::string Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const std::string& s : log_)
      out += s + " ";
    return out;
  }

 private:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    AddLocked(what);
  }
  // The caller must already hold `mutex_`.
  void AddLocked(const std::string& what) {
    log_.push_back(what);
    cv_.notify_all();
  }
  int CountLocked(const std::string& what) {
    int n = 0;
    for (const std::string& s : log_)
      n += s == what;
    return n;
  }
  bool WaitFor(const std::function<bool()>& done, milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns the predicate's last value, which is false when the limit passed first.
    return cv_.wait_for(lock, limit, done);
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> log_;
  std::vector<std::string> events_;
  std::vector<unsigned> delays_;
  std::vector<unsigned> attempts_;
};

class SioClientTest : public ::testing::Test {
 protected:
  // One CA is made for the whole suite. Every test's server and client share it, and it is freed
  // in TearDownTestSuite.
  static void SetUpTestSuite() {
    certs_ = new quorvale::test::TestCerts();
    std::string error;
    ASSERT_TRUE(certs_->Make({}, &error)) << error;
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  void StartServer(quorvale::test::SignalingServerProcess::Options options = {}) {
    // The suite's CA directory always replaces whatever the caller set.
    options.cert_dir = certs_->dir();
    std::string error;
    ASSERT_TRUE(server_.Start(options, &error)) << error;
  }

  void StartServerPinging(int interval_ms, int timeout_ms) {
    quorvale::test::SignalingServerProcess::Options options;
    options.ping_interval_ms = interval_ms;
    options.ping_timeout_ms = timeout_ms;
    StartServer(options);
  }

  // A client trusting the test CA, with quick retries.
  std::unique_ptr<sio::client> MakeClient(Recorder* recorder) {
    auto c = std::make_unique<sio::client>();
    c->set_ca_file(certs_->ca_file());
    // The first retry comes after 20 ms, and later ones grow up to 200 ms, which keeps failure
    // tests short.
    c->set_reconnect_delay(20);
    c->set_reconnect_delay_max(200);
    c->set_connect_timeout(5000);
    recorder->Attach(*c);
    return c;
  }

  inline static quorvale::test::TestCerts* certs_ = nullptr;
  // Each test gets its own server process, and it starts only when the test calls StartServer.
  quorvale::test::SignalingServerProcess server_;
};

}  // namespace sio_test

#endif  // TESTS_SIO_CLIENT_SUPPORT_H_
