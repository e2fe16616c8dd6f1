// The namespace dispatcher as the connection machine drives it on the network thread (the
// test thread stands in for it): joins, events and acknowledgements both ways, and bad or
// deeply nested packets from the server dropped while the session goes on.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc_base/logging.h"
#include "sio/sio_dispatcher.h"
#include "sio/sio_listeners.h"
#include "sio/sio_packet.h"
#include "sio/sio_session.h"
#include "sio/sio_socket.h"
#include "sio/sio_thread_check.h"

namespace sio::internal {
namespace {

// Counts warning-or-worse log lines while alive, under a mutex in case a line is logged on another
// thread.
class WarningCounter : public rtc::LogSink {
 public:
  WarningCounter() { rtc::LogMessage::AddLogToStream(this, rtc::LS_WARNING); }
  ~WarningCounter() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  int count_ = 0;
};

// The connection machine's side, recorded.
class FakeLink : public SessionLink {
 public:
  bool IsOpen() const override { return open; }
  bool SendFrame(const std::string& frame) override {
    if (!open)
      return false;
    frames.push_back(frame);
    return true;
  }
  void DropSession(const std::string& why) override {
    drops.push_back(why);
    open = false;
  }

  bool open = false;
  std::vector<std::string> frames;
  std::vector<std::string> drops;
};

std::string Json(const message::list& values) {
  return packet::ToJson(values.to_array_message()).value_or("<unencodable>");
}

// Builds depth copies of open, then a 1, then depth copies of close: Nested(2, "[", "]") is
// "[[1]]".
std::string Nested(int depth, const std::string& open, const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i)
    text += open;
  text += "1";
  for (int i = 0; i < depth; ++i)
    text += close;
  return text;
}

class SioDispatcherTest : public ::testing::Test {
 protected:
  // Attach makes the test thread the network thread, which the dispatcher calls below need, as the
  // death test shows. The listeners record each namespace's open and close.
  SioDispatcherTest() {
    network_thread_->Attach();
    dispatcher_->set_link(&link_);
    listeners_.Replace(&Listeners::Set::socket_open,
                       client::socket_listener([this](const std::string& nsp) {
                         seen_.push_back("socket_open:" + nsp);
                       }));
    listeners_.Replace(&Listeners::Set::socket_close,
                       client::socket_listener([this](const std::string& nsp) {
                         seen_.push_back("socket_close:" + nsp);
                       }));
  }

  // Runs posted tasks in FIFO order until none are left, including tasks posted while it runs.
  void RunPosted() {
    while (!posted_.empty()) {
      std::function<void()> task = std::move(posted_.front());
      posted_.pop_front();
      task();
    }
  }

  // A socket of |nsp| on an open session whose namespace the server has acknowledged.
  std::shared_ptr<socket> Joined(const std::string& nsp = "") {
    link_.open = true;
    std::shared_ptr<socket> s = dispatcher_->Socket(nsp, dispatcher_);
    RunPosted();
    const std::string wire = packet::NormalizeNamespace(nsp);
    dispatcher_->OnSessionMessage(wire == "/" ? "0" : "0" + wire + ",");
    EXPECT_TRUE(s->connected());
    return s;
  }

  // Records each event of |name| on |s|.
  void Listen(const std::shared_ptr<socket>& s, const std::string& name) {
    // Records the event name, whether an ack was asked for, and the first argument as JSON; when
    // an ack is asked for, it answers with "answer".
    s->on(name,
          socket::event_listener_aux([this](const std::string& event, const message::ptr& first,
                                            bool need_ack, message::list& ack) {
            seen_.push_back(event + (need_ack ? " ack " : " ") +
                            packet::ToJson(first).value_or("<none>"));
            if (need_ack)
              ack.push(string_message::create("answer"));
          }));
  }

  // Members are constructed in declaration order, so dispatcher_, declared last, finds
  // network_thread_, listeners_ and posted_ already built.
  const std::shared_ptr<NetworkThread> network_thread_ = std::make_shared<NetworkThread>();
  std::deque<std::function<void()>> posted_;
  Listeners listeners_;
  FakeLink link_;
  std::vector<std::string> seen_;
  const std::shared_ptr<NamespaceDispatcher> dispatcher_ = std::make_shared<NamespaceDispatcher>(
      network_thread_,
      listeners_,
      [this](std::function<void()> task) { posted_.push_back(std::move(task)); });
};

TEST_F(SioDispatcherTest, JoinsAtOpenAndSendsWaitingEmitsInOrderOnceAcknowledged) {
  std::shared_ptr<socket> s = dispatcher_->Socket("", dispatcher_);
  // "" and "/" name the same namespace and give the same socket.
  EXPECT_EQ(dispatcher_->Socket("/", dispatcher_), s);
  RunPosted();
  EXPECT_TRUE(link_.frames.empty());  // no session yet

  std::vector<std::string> acked;
  s->emit("login", message::list("42"));
  s->emit("status", message::list("7"),
          [&](const message::list& values) { acked.push_back(Json(values)); });
  RunPosted();
  EXPECT_TRUE(link_.frames.empty());

  link_.open = true;
  dispatcher_->OnSessionOpen();
  RunPosted();
  ASSERT_EQ(link_.frames, std::vector<std::string>{"40"});
  // The emits wait for the server's acknowledgement of the namespace.
  dispatcher_->OnSessionMessage("0{\"sid\":\"n\"}");
  EXPECT_EQ(seen_, std::vector<std::string>{"socket_open:/"});
  EXPECT_EQ(link_.frames,
            (std::vector<std::string>{"40", "42[\"login\",\"42\"]", "420[\"status\",\"7\"]"}));

  dispatcher_->OnSessionMessage("30[\"ok\",1]");
  EXPECT_EQ(acked, std::vector<std::string>{"[\"ok\",1]"});
  {
    WarningCounter warnings;
    // Ack id 0 was consumed by the first answer, so a repeat is logged and its callback is not
    // called again.
    dispatcher_->OnSessionMessage("30[\"again\"]");  // answered already
    EXPECT_GE(warnings.count(), 1);
  }
  EXPECT_EQ(acked.size(), 1u);
}

TEST_F(SioDispatcherTest, EventsReachTheirHandlerAndAcknowledgementsGoBack) {
  std::shared_ptr<socket> s = Joined();
  std::shared_ptr<socket> chat = Joined("chat");
  Listen(s, "status");
  Listen(chat, "status");
  link_.frames.clear();
  // Only the first argument reaches the handler; the second is ignored.
  dispatcher_->OnSessionMessage(
      "2[\"status\",{\"room\":\"1\",\"online\":true},\"ignored second argument\"]");
  // Id 17 asks for an ack, which goes back as "43/chat,17[...]": an Engine message holding a
  // socket ack for the same namespace and id.
  dispatcher_->OnSessionMessage("2/chat,17[\"status\",\"from chat\"]");
  // An event without a listener sends nothing and drops nothing.
  dispatcher_->OnSessionMessage("2[\"nobody listens\",1]");
  EXPECT_EQ(seen_.back(), "status ack \"from chat\"");
  EXPECT_EQ(seen_[seen_.size() - 2], "status {\"online\":true,\"room\":\"1\"}");
  EXPECT_EQ(link_.frames, std::vector<std::string>{"43/chat,17[\"answer\"]"});
  EXPECT_TRUE(link_.drops.empty());
}

TEST_F(SioDispatcherTest, BadAndDeeplyNestedPacketsAreDroppedAndTheSessionGoesOn) {
  std::shared_ptr<socket> s = Joined();
  Listen(s, "message");
  // Besides deep nesting and an unpaired surrogate, these are an unterminated array, an object
  // payload, an unjoined namespace, a binary event and empty text.
  const std::string cases[] = {
      "2[\"message\"," + Nested(300, "[", "]") + "]",
      "2[\"message\"," + Nested(100000, "[", "]") + "]",
      "2[\"message\"," + Nested(300, "{\"data\":", "}") + "]",
      "2[\"message\"," + Nested(100000, "{\"data\":", "}") + "]",
      "2[\"message\"," + Nested(100000, "[", "") + "]",
      "2[\"message\",{\"data\":\"\\udc00\"}]",
      "2[\"message\"",
      "2{\"message\":1}",
      "2/elsewhere,[\"message\",1]",
      "5[\"message\"]",
      "",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    WarningCounter warnings;
    dispatcher_->OnSessionMessage(text);
    EXPECT_GE(warnings.count(), 1);
  }
  // No handler ran; the only record is the open from Joined.
  EXPECT_TRUE(seen_.size() == 1 && seen_[0] == "socket_open:/");
  EXPECT_TRUE(link_.drops.empty());
  EXPECT_TRUE(s->connected());
  // A valid event after all those drops is still delivered.
  dispatcher_->OnSessionMessage("2[\"message\",{\"data\":\"{}\"}]");
  EXPECT_EQ(seen_.back(), "message {\"data\":\"{}\"}");
}

TEST_F(SioDispatcherTest, TheServerLeavingTheNamespaceDropsTheSession) {
  std::shared_ptr<socket> s = Joined();
  std::vector<std::string> acked;
  s->emit("x", message::list(), [&](const message::list& v) { acked.push_back(Json(v)); });
  RunPosted();
  // A disconnect from the server for the joined namespace closes the socket and drops the whole
  // session with a reason.
  dispatcher_->OnSessionMessage("1");
  EXPECT_FALSE(s->connected());
  EXPECT_EQ(seen_.back(), "socket_close:/");
  EXPECT_EQ(link_.drops, std::vector<std::string>{"server left namespace /"});
  // The acknowledgement awaited went with the namespace.
  link_.open = true;
  // The namespace is rejoined on a reopened link, and the old ack id 0 no longer finds a callback.
  dispatcher_->OnSessionMessage("0");
  dispatcher_->OnSessionMessage("30[]");
  EXPECT_TRUE(acked.empty());
}

TEST_F(SioDispatcherTest, ARefusedNamespaceDropsItsWaitingEmits) {
  link_.open = true;
  std::shared_ptr<socket> s = dispatcher_->Socket("private", dispatcher_);
  std::vector<std::string> errors;
  s->on_error([&](const message::ptr& m) { errors.push_back(packet::ToJson(m).value_or("")); });
  s->emit("hello");
  RunPosted();
  // The connect for the namespace goes out, while the emit waits for the server's acknowledgement.
  ASSERT_EQ(link_.frames, std::vector<std::string>{"40/private,"});
  // The connect_error payload goes to the error handler, and the namespace is closed.
  dispatcher_->OnSessionMessage("4/private,{\"message\":\"not authorized\"}");
  EXPECT_EQ(errors, std::vector<std::string>{"{\"message\":\"not authorized\"}"});
  EXPECT_EQ(seen_.back(), "socket_close:/private");
  // Accepted after all (a new attempt): nothing that waited before goes out.
  dispatcher_->OnSessionMessage("0/private,");
  EXPECT_EQ(link_.frames, std::vector<std::string>{"40/private,"});
}

TEST_F(SioDispatcherTest, ASessionLostOrClosedTakesEveryNamespace) {
  std::shared_ptr<socket> a = Joined();
  std::shared_ptr<socket> b = Joined("b");
  link_.frames.clear();
  // Closing sends a disconnect for each joined namespace, here in the order they were joined.
  dispatcher_->OnSessionClosing();
  EXPECT_EQ(link_.frames, (std::vector<std::string>{"41", "41/b,"}));
  // Losing the session marks every socket disconnected and fires a close for each.
  dispatcher_->OnSessionLost();
  EXPECT_FALSE(a->connected());
  EXPECT_FALSE(b->connected());
  EXPECT_EQ(seen_, (std::vector<std::string>{"socket_open:/", "socket_open:/b", "socket_close:/",
                                             "socket_close:/b"}));
}

TEST_F(SioDispatcherTest, ASocketOutlivingItsDispatcherDropsEmits) {
  std::shared_ptr<socket> s = Joined();
  // Tasks left from Joined are discarded, so nothing posted before runs later.
  posted_.clear();
  std::weak_ptr<NamespaceDispatcher> gone;
  {
    auto other = std::make_shared<NamespaceDispatcher>(network_thread_, listeners_,
                                                       [](std::function<void()>) {});
    // Reassigning s drops the first socket; the new socket belongs to a dispatcher that lives only
    // inside this block.
    s = other->Socket("", other);
    gone = other;
  }
  // The socket does not keep its dispatcher alive.
  EXPECT_TRUE(gone.expired());
  WarningCounter warnings;
  // Emit and close on an orphaned socket return after logging rather than reaching a destroyed
  // dispatcher.
  s->emit("late");
  s->close();
  EXPECT_GE(warnings.count(), 1);
}

TEST(SioNetworkThreadTest, OnlyTheAttachedThreadIsCurrent) {
  NetworkThread network_thread;
  EXPECT_FALSE(network_thread.IsCurrent());
  bool there = false;
  bool after_detach = true;
  // On the other thread IsCurrent is true while attached and false after Detach; that thread
  // attaches again just before it ends.
  std::thread t([&] {
    network_thread.Attach();
    there = network_thread.IsCurrent();
    network_thread.Detach();
    after_detach = network_thread.IsCurrent();
    network_thread.Attach();
  });
  t.join();
  EXPECT_TRUE(there);
  EXPECT_FALSE(after_detach);
  // The test thread never attached, so it is not current even though another thread attached last.
  EXPECT_FALSE(network_thread.IsCurrent());
}

using SioDispatcherDeathTest = SioDispatcherTest;

TEST_F(SioDispatcherDeathTest, OffTheNetworkThreadTheCheckFires) {
  // The threadsafe style reruns the test in a fresh process for each death assertion, as gtest
  // advises when threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // After Detach the test thread is no longer the network thread, so each dispatcher call must
  // abort with a message naming the rule.
  network_thread_->Detach();
  EXPECT_DEATH(dispatcher_->OnSessionMessage("0"), "must run on the network thread");
  EXPECT_DEATH(dispatcher_->OnSessionOpen(), "OnSessionOpen.*must run on the network thread");
}

// With a runner, as the client's listener thread is: each listener call and event is handed
// over in arrival order and nothing runs on the network thread; a handler is looked up when
// its event runs, so the one that the namespace's open listener sets is found; and an
// acknowledgement made off the network thread goes back through it.
TEST(SioDispatcherRunnerTest, EventsAreHandedOverInOrderAndAcksGoBackThroughTheNetworkThread) {
  const auto network_thread = std::make_shared<NetworkThread>();
  network_thread->Attach();
  std::deque<std::function<void()>> handed, posted;
  // Listener calls and events are queued in handed, and tasks the dispatcher posts are queued in
  // posted; each queue runs only when the test runs it.
  Listeners listeners([&](std::function<void()> task) { handed.push_back(std::move(task)); });
  FakeLink link;
  const auto dispatcher = std::make_shared<NamespaceDispatcher>(
      network_thread, listeners,
      [&](std::function<void()> task) { posted.push_back(std::move(task)); });
  dispatcher->set_link(&link);
  const auto run = [](std::deque<std::function<void()>>& tasks) {
    while (!tasks.empty()) {
      std::function<void()> task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  };
  std::vector<std::string> seen;
  std::shared_ptr<socket> s;
  // The status handler is registered from inside the open listener. It is in place in time because
  // the open call is queued ahead of both events.
  listeners.Replace(&Listeners::Set::socket_open, client::socket_listener([&](const std::string&) {
    s->on("status", socket::event_listener_aux([&](const std::string&, const message::ptr& first,
                                                   bool need_ack, message::list& ack) {
            seen.push_back(packet::ToJson(first).value_or("?"));
            if (need_ack)
              ack.push(string_message::create("answer"));
          }));
  }));
  link.open = true;
  s = dispatcher->Socket("", dispatcher);
  run(posted);
  dispatcher->OnSessionMessage("0");
  // Event id 5 asks for an ack; the next event asks for none.
  dispatcher->OnSessionMessage("25[\"status\",1]");
  dispatcher->OnSessionMessage("2[\"status\",2]");
  EXPECT_TRUE(seen.empty()) << "a handler ran on the network thread";
  // Three tasks: the open listener and the two events.
  EXPECT_EQ(handed.size(), 3u);
  std::thread listener_thread([&] { run(handed); });
  listener_thread.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
  // The ack made on the listener thread is not sent from there; it is posted, and it goes out only
  // when the test thread, the network thread, runs the posted tasks.
  EXPECT_EQ(link.frames, std::vector<std::string>{"40"}) << "an ack sent off the network thread";
  run(posted);
  EXPECT_EQ(link.frames, (std::vector<std::string>{"40", "435[\"answer\"]"}));
}

}  // namespace
}  // namespace sio::internal
