// The test signaling server's rules: one socket per id, refused second logins, status of
// ids, relayed messages with "src" stamped from the sender's login.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sio/sio_client.h"
#include "sio/sio_packet.h"
#include "tests/sio/signaling_server_process.h"

namespace {

using quorvale::test::SignalingServerProcess;
using quorvale::test::TestCerts;
using std::chrono::milliseconds;

// How long Next waits for a matching event before it gives up and returns "".
constexpr milliseconds kWait(10000);

// One installation's connection, recording the server's events as JSON.
class Peer {
 public:
  // No reconnect attempts, so a dropped connection stays dropped. All listeners are set before
  // connect, so no early event is missed.
  Peer(const std::string& url, const std::string& ca_file, const std::string& device_id) {
    client_.set_ca_file(ca_file);
    client_.set_reconnect_attempts(0);
    client_.set_open_listener([this] { Note("open"); });
    client_.set_fail_listener([this] { Note("fail"); });
    socket_ = client_.socket();
    for (const char* event : {"logined", "status", "message", "disconnect"}) {
      socket_->on(event, [this](sio::event& ev) {
        // Each event is recorded as its name, a space and its arguments as a JSON array, e.g.
        // "status [{...}]". It is recorded as "?" if the conversion fails.
        Note(ev.get_name() + " " +
             sio::packet::ToJson(ev.get_messages().to_array_message()).value_or("?"));
      });
    }
    client_.connect(url, {}, {{"device_id", device_id}});
  }
  ~Peer() { client_.sync_close(); }

  void Emit(const std::string& name, sio::message::ptr arg) {
    socket_->emit(name, sio::message::list(std::move(arg)));
  }
  void Emit(const std::string& name, const std::string& text) {
    Emit(name, sio::string_message::create(text));
  }
  // The next event whose text starts with |prefix|, or "" after the wait.
  std::string Next(const std::string& prefix) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string found;
    // The predicate is rechecked after each Note. The first match in arrival order is removed, so
    // a later Next cannot take it again, and unmatched notes stay for Rest.
    cv_.wait_for(lock, kWait, [&] {
      for (size_t i = 0; i < notes_.size(); ++i) {
        // rfind at position 0 is a starts-with test.
        if (notes_[i].rfind(prefix, 0) == 0) {
          found = notes_[i];
          notes_.erase(notes_.begin() + static_cast<std::ptrdiff_t>(i));
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Everything received and not yet taken.
  std::vector<std::string> Rest() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so callers never touch notes_ while listener threads
    // append.
    return notes_;
  }
  void Close() { client_.sync_close(); }

 private:
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    notes_.push_back(what);
    // Wakes any Next blocked in wait_for on another thread.
    cv_.notify_all();
  }

  sio::client client_;
  std::shared_ptr<sio::socket> socket_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> notes_;
};

sio::message::ptr Relayed(const std::string& room,
                          const std::string& src,
                          bool master,
                          const std::string& data) {
  sio::message::ptr m = sio::object_message::create();
  auto* o = static_cast<sio::object_message*>(m.get());
  o->insert("room", room);
  o->insert("src", src);
  o->insert("master", sio::bool_message::create(master));
  o->insert("data", data);
  return m;
}

std::string MessageJson(const std::string& room,
                        const std::string& src,
                        bool master,
                        const std::string& data) {
  // Formats the expected event text the same way Peer records it, so tests can compare whole
  // strings. value() assumes the conversion succeeds.
  return "message " + sio::packet::ToJson(
                          sio::message::list(Relayed(room, src, master, data)).to_array_message())
                          .value();
}

class SignalingServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Certificates are made per test. The server starts later, in StartServer, so each test
    // chooses its own options.
    ASSERT_TRUE(certs_.Make({}, &error)) << error;
  }
  void StartServer(bool trust_src = false) {
    SignalingServerProcess::Options options;
    options.cert_dir = certs_.dir();
    options.trust_src = trust_src;
    std::string error;
    ASSERT_TRUE(server_.Start(options, &error)) << error;
  }
  std::unique_ptr<Peer> Connect(const std::string& device_id) {
    auto peer = std::make_unique<Peer>(server_.url(), certs_.ca_file(), device_id);
    // Only waits for the socket to open; the peer is not logged in.
    EXPECT_EQ(peer->Next("open"), "open");
    return peer;
  }
  std::unique_ptr<Peer> LoggedIn(const std::string& id) {
    auto peer = Connect(id);
    peer->Emit("login", id);
    // A successful login answers ret 0, with both id and room equal to the requested id.
    EXPECT_EQ(peer->Next("logined"),
              "logined [{\"id\":\"" + id + "\",\"ret\":0,\"room\":\"" + id + "\"}]");
    return peer;
  }

  TestCerts certs_;
  SignalingServerProcess server_;
};

TEST_F(SignalingServerTest, StatusTellsWhetherAnIdIsOnline) {
  StartServer();
  auto a = LoggedIn("111");
  auto b = Connect("222");
  // A bad request gets no answer; the next one is still served.
  b->Emit("status", sio::int_message::create(111));
  b->Emit("status", "111");
  EXPECT_EQ(b->Next("status"),
            "status [{\"id\":\"111\",\"info\":\"\",\"online\":true,\"ret\":0,\"room\":\"111\"}]");
  b->Emit("status", "999");
  EXPECT_EQ(b->Next("status"),
            "status [{\"id\":\"999\",\"info\":\"\",\"online\":false,\"ret\":0,\"room\":\"999\"}]");
  EXPECT_TRUE(b->Rest().empty());

  // Gone with its connection: offline, and the id is free again.
  a->Close();
  b->Emit("status", "111");
  std::string status;
  // The close reaches the server asynchronously, so this asks again every 20 ms, up to 50 times,
  // until the id reads offline. Each round takes one reply for one request.
  for (int i = 0; i < 50; ++i) {
    status = b->Next("status");
    if (status.find("\"online\":false") != std::string::npos)
      break;
    std::this_thread::sleep_for(milliseconds(20));
    b->Emit("status", "111");
  }
  EXPECT_NE(status.find("\"online\":false"), std::string::npos) << status;
  // b connected with device_id 222 but can now log in as 111, which shows the id was freed.
  b->Emit("login", "111");
  EXPECT_EQ(b->Next("logined"), "logined [{\"id\":\"111\",\"ret\":0,\"room\":\"111\"}]");
}

TEST_F(SignalingServerTest, LoginsAreOnePerIdAndOneIdPerSocket) {
  StartServer();
  auto a = LoggedIn("111");
  auto b = Connect("111");
  // A second socket asking for an id already held is refused with ret -1.
  b->Emit("login", "111");
  EXPECT_EQ(
      b->Next("logined"),
      "logined [{\"error\":\"id already online\",\"id\":\"111\",\"ret\":-1,\"room\":\"111\"}]");
  // The same socket may log in again under its id, but not take another one.
  a->Emit("login", "111");
  EXPECT_EQ(a->Next("logined"), "logined [{\"id\":\"111\",\"ret\":0,\"room\":\"111\"}]");
  // Another id on the same socket gives ret -3. The reply's id stays 111 while the room echoes the
  // requested 222.
  a->Emit("login", "222");
  EXPECT_EQ(a->Next("logined"),
            "logined [{\"error\":\"socket logged in under another id\",\"id\":\"111\",\"ret\":-3,"
            "\"room\":\"222\"}]");

  struct Case {
    sio::message::ptr id;
    std::string reply;
  };
  // Bad ids give ret -2 with an empty id. A 65-character id is echoed in the room cut to 64
  // characters, and a non-string id gives an empty room.
  const Case bad[] = {
      {sio::string_message::create(""),
       "logined [{\"error\":\"bad id\",\"id\":\"\",\"ret\":-2,\"room\":\"\"}]"},
      {sio::string_message::create("1 2"),
       "logined [{\"error\":\"bad id\",\"id\":\"\",\"ret\":-2,\"room\":\"1 2\"}]"},
      {sio::string_message::create(std::string(65, '7')),
       "logined [{\"error\":\"bad id\",\"id\":\"\",\"ret\":-2,\"room\":\"" + std::string(64, '7') +
           "\"}]"},
      {sio::int_message::create(5),
       "logined [{\"error\":\"bad id\",\"id\":\"\",\"ret\":-2,\"room\":\"\"}]"},
  };
  for (const Case& c : bad) {
    b->Emit("login", c.id);
    EXPECT_EQ(b->Next("logined"), c.reply);
  }
  // None of them took the id from its holder.
  b->Emit("status", "111");
  // The refused attempts left 111 online under a.
  EXPECT_NE(b->Next("status").find("\"online\":true"), std::string::npos);
}

TEST_F(SignalingServerTest, MessagesAreRelayedWithTheSendersOwnId) {
  StartServer();
  auto a = LoggedIn("111");
  auto b = LoggedIn("222");
  auto c = Connect("333");  // never logs in

  const std::string offer = "{\"type\":\"offer\",\"sdp\":\"v=0\"}";
  // The server replaces the spoofed "src" 999 with the sender's login, 222.
  b->Emit("message", Relayed("111", "999", true, offer));  // "src" spoofed
  EXPECT_EQ(a->Next("message"), MessageJson("111", "222", true, offer));
  a->Emit("message", Relayed("222", "111", false, "{\"type\":\"answer\"}"));
  EXPECT_EQ(b->Next("message"), MessageJson("222", "111", false, "{\"type\":\"answer\"}"));

  // Dropped: to an id that is offline, from a socket that never logged in, malformed.
  b->Emit("message", Relayed("444", "222", true, "{}"));
  c->Emit("message", Relayed("111", "333", true, "{}"));
  b->Emit("message", "not an object");
  // An array instead of an object.
  b->Emit("message", sio::message::list({sio::int_message::create(1)}).to_array_message());
  b->Emit("message", sio::object_message::create());
  // The next good one arrives, and nothing before it.
  b->Emit("message", Relayed("111", "222", true, "{\"type\":\"candidate\"}"));
  // The candidate arriving as a's next message, with Rest empty, shows none of the dropped
  // messages reached it.
  EXPECT_EQ(a->Next("message"), MessageJson("111", "222", true, "{\"type\":\"candidate\"}"));
  EXPECT_TRUE(a->Rest().empty());
  // c never logged in, so nothing is delivered to it either.
  EXPECT_TRUE(c->Rest().empty());
}

TEST_F(SignalingServerTest, TrustSrcRelaysTheSendersOwnWords) {
  // With trust_src the given "src" 999 is relayed unchanged, even from a socket that never logged
  // in.
  StartServer(/*trust_src=*/true);
  auto a = LoggedIn("111");
  auto c = Connect("333");  // not logged in
  c->Emit("message", Relayed("111", "999", true, "{}"));
  EXPECT_EQ(a->Next("message"), MessageJson("111", "999", true, "{}"));
}

}  // namespace
