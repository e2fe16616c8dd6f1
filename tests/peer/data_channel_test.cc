/*
 * Tests the DataChannel wrappers, which take packets from a channel, rebuild messages from each
 * packet's leading marker byte on a worker, and hand each whole message to the matching
 * DataChannelDelegate handler. Packets go in through FakeDataChannel::Receive, states through
 * SetState, and FakePeer records what reaches the delegate and can hold a handler mid-call.
 * Deliveries come from another thread, so each test creates a wrapper with DataChannel::Create,
 * feeds packets, waits on FakePeer for the expected count, and only then stops and compares.
 * Further tests pin how long Stop waits, what happens to queued and late packets, the queue bounds
 * with their log line, and Send and detach.
 */
#include "peer/call/data_channel.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/framing.h"
#include "gtest/gtest.h"
#include "peer/call/custom_message_channel.h"
#include "peer/call/file_transfor_channel.h"
#include "peer/call/mouse_keyboard_data_channel.h"
#include "rtc_base/logging.h"
#include "tests/peer/fake_data_channel.h"

namespace {

using namespace std::chrono_literals;

// Upper bound for every wait in these tests; when it passes, the check fails instead of blocking
// forever.
constexpr auto kWait = 10s;

// Records what the workers hand over; a closed gate holds every handler.
class FakePeer : public DataChannelDelegate {
 public:
  // One handed-over message, tagged with the handler that got it so tests can tell the three
  // delegate methods apart.
  struct Delivery {
    std::string handler;
    std::string message;
  };

  void OnCustomMessage(const std::string& message) override { Record("custom", message); }
  void OnMouseKeyboardMessage(const std::string& message) override {
    Record("mouse-keyboard", message);
  }
  void OnFileTransforMessage(const std::string& message) override { Record("file", message); }
  // Counts calls so a test can see which channel, on opening, asks for device info.
  int GetDeviceInfo() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++device_info_requests_;
    return 0;
  }

  // From now on every handler call blocks inside Record until OpenGate, which lets a test keep the
  // worker busy with one message.
  void CloseGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gate_open_ = false;
  }
  void OpenGate() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      gate_open_ = true;
    }
    // Notified after the lock is released; Record's wait rechecks gate_open_ under the lock, so
    // the wake-up cannot be lost.
    changed_.notify_all();
  }
  // Waits until `count` messages were handed over (or handlers entered).
  bool WaitFor(size_t count, bool entered = false) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns false if kWait passes first; with `entered` set it counts handler entries instead of
    // deliveries, which lets a test see a handler that is blocked at a closed gate.
    return changed_.wait_for(lock, kWait,
                             [&] { return (entered ? entered_ : deliveries_.size()) >= count; });
  }
  // Copies under the lock, so a test may read while the worker is still recording.
  std::vector<Delivery> deliveries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_;
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (auto& d : deliveries())
      out.push_back(d.message);
    return out;
  }
  int device_info_requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return device_info_requests_;
  }

 private:
  // entered_ is counted and announced before the gate wait so WaitFor(n, true) sees a blocked
  // handler; the wait releases mutex_, so OpenGate and the readers can still lock while the worker
  // is held.
  void Record(const char* handler, const std::string& message) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return gate_open_; });
    deliveries_.push_back({handler, message});
    // Wakes callers of WaitFor that count deliveries.
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  // Starts open, so handlers record at once unless a test closes the gate.
  bool gate_open_ = true;
  // Counts handler calls that reached Record, whether or not they have passed the gate.
  size_t entered_ = 0;
  std::vector<Delivery> deliveries_;
  int device_info_requests_ = 0;
};

// Collects log lines that contain a text.
class LogCapture : public rtc::LogSink {
 public:
  explicit LogCapture(std::string needle) : needle_(std::move(needle)) {
    // Verbose level so the sink sees every line logged; the destructor unregisters, so no line
    // reaches a destroyed sink.
    rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE);
  }
  ~LogCapture() override { rtc::LogMessage::RemoveLogToStream(this); }
  // Can run on whichever thread logs, hence the lock around the count.
  void OnLogMessage(const std::string& message) override {
    if (message.find(needle_) != std::string::npos) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
    }
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  const std::string needle_;
  std::mutex mutex_;
  int count_ = 0;
};

// One channel packet: the marker byte, then the payload; Packet(3, "") is a one-byte buffer
// holding only the marker.
std::string Packet(int marker, const std::string& piece) {
  return std::string(1, static_cast<char>(marker)) + piece;
}

// Runs `body` on another thread and tells whether it finished in time, so a
// hanging Stop fails the test instead of the whole run.
bool FinishesInTime(std::function<void()> body, std::chrono::milliseconds limit = kWait) {
  // std::launch::async runs body on its own thread; wait_for reports ready only if it completed
  // within limit.
  auto done = std::async(std::launch::async, std::move(body));
  return done.wait_for(limit) == std::future_status::ready;
}

TEST(DataChannelWorker, ReassemblesByMarker) {
  struct Case {
    const char* name;
    std::vector<std::string> packets;
    std::vector<std::string> expected;
  };
  // By these cases, marker 3 is a whole message, 0, 1 and 2 begin, continue and end one, a whole
  // packet drops an unfinished message, marker 7 is ignored, and an empty buffer is dropped.
  const Case cases[] = {
      {"whole", {Packet(3, "ab")}, {"ab"}},
      {"first middle last", {Packet(0, "ab"), Packet(1, "cd"), Packet(2, "ef")}, {"abcdef"}},
      {"first then whole loses the first", {Packet(0, "lost"), Packet(3, "kept")}, {"kept"}},
      {"marker 7 changes nothing", {Packet(0, "ab"), Packet(7, "zz"), Packet(2, "cd")}, {"abcd"}},
      {"one byte whole is an empty message", {Packet(3, "")}, {""}},
      {"empty buffer is dropped", {"", Packet(3, "x")}, {"x"}},
      {"lone last after a message stands alone", {Packet(3, "a"), Packet(2, "b")}, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh peer, channel and wrapper per case, so a half-built message cannot leak into the
    // next case.
    FakePeer peer;
    auto channel = FakeDataChannel::Create("custom-message");
    auto wrapper = DataChannel::Create<CustomMessageChannel>(channel, &peer);
    for (const auto& p : c.packets)
      channel->Receive(p);
    // Every case ends with a whole "end"; delivery keeps order, so seeing it means every earlier
    // packet was handled, which also covers cases that drop packets. For "empty buffer is dropped"
    // the wait is for 2 deliveries, "x" and "end".
    channel->Receive(Packet(3, "end"));
    ASSERT_TRUE(peer.WaitFor(c.expected.size() + 1));
    wrapper->Stop();
    std::vector<std::string> expected = c.expected;
    expected.push_back("end");
    EXPECT_EQ(peer.messages(), expected);
  }
}

TEST(DataChannelWorker, LargeMessageCrossesWholeAndInOrder) {
  FakePeer peer;
  auto channel = FakeDataChannel::Create("custom-message");
  auto wrapper = DataChannel::Create<CustomMessageChannel>(channel, &peer);
  std::vector<std::string> sent;
  // Sizes sit at and just past kFragmentSize and reach 2 << 20 bytes; each is cut by CutMessage
  // and fed in order on one channel.
  for (size_t size : {size_t{2}, kFragmentSize, kFragmentSize + 1, size_t{2} << 20}) {
    std::string message(size, '\0');
    for (size_t i = 0; i < size; ++i)
      message[i] = static_cast<char>((i * 7 + size) & 0xff);
    sent.push_back(message);
    for (const auto& p : CutMessage(message))
      channel->Receive(p);
  }
  ASSERT_TRUE(peer.WaitFor(sent.size()));
  wrapper->Stop();
  // EXPECT_TRUE rather than EXPECT_EQ keeps a failure from printing megabytes of both vectors.
  EXPECT_TRUE(peer.messages() == sent);
}

TEST(DataChannelWorker, EachClassHandsToItsHandler) {
  FakePeer peer;
  auto custom = FakeDataChannel::Create("custom-message");
  auto mouse = FakeDataChannel::Create("mouse-keyboard");
  auto file = FakeDataChannel::Create("file-transport");
  auto w1 = DataChannel::Create<CustomMessageChannel>(custom, &peer);
  auto w2 = DataChannel::Create<MouseKeyboardDataChannel>(mouse, &peer);
  auto w3 = DataChannel::Create<FileTransforChannel>(file, &peer);
  // Waiting after each Receive fixes the order of deliveries, which three separate wrappers would
  // not otherwise guarantee.
  custom->Receive(Packet(3, "c"));
  ASSERT_TRUE(peer.WaitFor(1));
  mouse->Receive(Packet(3, "m"));
  ASSERT_TRUE(peer.WaitFor(2));
  file->Receive(Packet(3, "f"));
  ASSERT_TRUE(peer.WaitFor(3));
  for (auto* w : {static_cast<DataChannel*>(w1.get()), static_cast<DataChannel*>(w2.get()),
                  static_cast<DataChannel*>(w3.get())})
    w->Stop();
  auto d = peer.deliveries();
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].handler, "custom");
  EXPECT_EQ(d[0].message, "c");
  EXPECT_EQ(d[1].handler, "mouse-keyboard");
  EXPECT_EQ(d[2].handler, "file");
}

TEST(DataChannelWorker, BaseClassOnlyLogs) {
  FakePeer peer;
  LogCapture log("OnMessage file-transport");
  auto channel = FakeDataChannel::Create("file-transport");
  // The base class itself: by the checks below it registers as observer and logs each packet once
  // with its label, but never calls the delegate.
  auto wrapper = DataChannel::Create<DataChannel>(channel, &peer);
  EXPECT_TRUE(channel->has_observer());
  channel->Receive(Packet(3, "ignored"));
  wrapper->Run();
  wrapper->Stop();
  EXPECT_EQ(log.count(), 1);
  EXPECT_TRUE(peer.deliveries().empty());
}

TEST(DataChannelWorker, PacketsArrivingBeforeTheWrapperAreKept) {
  FakePeer peer;
  auto channel = FakeDataChannel::Create("mouse-keyboard");
  // Packets are fed before any wrapper exists; the channel keeps them, and the wrapper must still
  // get them once it registers, joining "ear" and "ly2" into "early2".
  channel->Receive(Packet(3, "early1"));
  channel->Receive(Packet(0, "ear"));
  channel->Receive(Packet(2, "ly2"));
  auto wrapper = DataChannel::Create<MouseKeyboardDataChannel>(channel, &peer);
  ASSERT_TRUE(peer.WaitFor(2));
  wrapper->Stop();
  EXPECT_EQ(peer.messages(), (std::vector<std::string>{"early1", "early2"}));
}

TEST(DataChannelWorker, CustomMessageAsksForDeviceInfoWhenOpen) {
  FakePeer peer;
  auto channel = FakeDataChannel::Create("custom-message");
  auto wrapper = DataChannel::Create<CustomMessageChannel>(channel, &peer);
  // kConnecting must not ask; the request is checked right after kOpen with no wait, so it happens
  // within SetState.
  channel->SetState(webrtc::DataChannelInterface::kConnecting);
  EXPECT_EQ(peer.device_info_requests(), 0);
  channel->SetState(webrtc::DataChannelInterface::kOpen);
  EXPECT_EQ(peer.device_info_requests(), 1);

  // Other channels open without asking.
  auto mouse = FakeDataChannel::Create("mouse-keyboard");
  auto other = DataChannel::Create<MouseKeyboardDataChannel>(mouse, &peer);
  // Opening the mouse-keyboard wrapper leaves the count at 1.
  mouse->SetState(webrtc::DataChannelInterface::kOpen);
  EXPECT_EQ(peer.device_info_requests(), 1);
  wrapper->Stop();
  other->Stop();
}

TEST(DataChannelWorker, StopWaitsForTheRunningHandlerAndDropsTheQueue) {
  FakePeer peer;
  auto channel = FakeDataChannel::Create("custom-message");
  auto wrapper = DataChannel::Create<CustomMessageChannel>(channel, &peer);
  // The closed gate holds "running" inside its handler, so "queued" waits in the wrapper's queue.
  peer.CloseGate();
  channel->Receive(Packet(3, "running"));
  ASSERT_TRUE(peer.WaitFor(1, /*entered=*/true));
  channel->Receive(Packet(3, "queued"));

  auto stopped = std::async(std::launch::async, [&] { wrapper->Stop(); });
  // Stop must still be waiting 200 ms later, because the handler it waits for is blocked.
  EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout);
  // Once stopping, the wrapper takes nothing more.
  channel->Receive(Packet(3, "late"));
  // Releasing the handler lets Stop finish; "queued" and "late" must both be gone, leaving only
  // "running".
  peer.OpenGate();
  ASSERT_EQ(stopped.wait_for(kWait), std::future_status::ready);
  // Stopped wrappers read -1 here and in the next test, against 1 right after Create.
  EXPECT_EQ(wrapper->state(), -1);
  EXPECT_EQ(peer.messages(), (std::vector<std::string>{"running"}));
}

TEST(DataChannelWorker, StopWithoutRunAndTwiceReturnsAtOnce) {
  FakePeer peer;
  auto channel = FakeDataChannel::Create("mouse-keyboard");
  // Built with make_ref_counted instead of Create, so it never runs; Stop on it must still return
  // within 2 s.
  auto never_run =
      rtc::make_ref_counted<MouseKeyboardDataChannel>(channel, &peer, DataChannelQueueLimits{});
  EXPECT_TRUE(FinishesInTime([&] { never_run->Stop(); }, 2s));
  // A packet handed straight to the stopped, never-run wrapper must reach no handler, as the final
  // empty check shows.
  never_run->OnMessage(webrtc::DataBuffer(Packet(3, "x")));

  // A second wrapper on the same channel; it reads 1 after Create, and calling Stop a second time
  // must return at once.
  auto wrapper = DataChannel::Create<MouseKeyboardDataChannel>(channel, &peer);
  EXPECT_EQ(wrapper->state(), 1);
  EXPECT_TRUE(FinishesInTime([&] {
    wrapper->Stop();
    wrapper->Stop();
  }));
  EXPECT_EQ(wrapper->state(), -1);
  // A stopped wrapper does not run again.
  wrapper->Run();
  EXPECT_EQ(wrapper->state(), -1);
  // Packets arriving after Stop reach no handler either.
  channel->Receive(Packet(3, "after stop"));
  EXPECT_TRUE(peer.deliveries().empty());
}

// A wake-up lost between the worker's test and its wait would leave a packet
// undelivered or a Stop hanging; many short lives make such a race show.
TEST(DataChannelWorker, StopRacingWithTrafficNeverHangs) {
  // 200 rounds of a fresh wrapper whose Stop overlaps 50 incoming packets; odd rounds yield first
  // to vary the interleaving.
  for (int round = 0; round < 200; ++round) {
    FakePeer peer;
    auto channel = FakeDataChannel::Create("mouse-keyboard");
    auto wrapper = DataChannel::Create<MouseKeyboardDataChannel>(channel, &peer);
    std::thread producer([&] {
      for (int i = 0; i < 50; ++i)
        channel->Receive(Packet(3, std::to_string(i)));
    });
    if (round % 2)
      std::this_thread::yield();
    // Stop runs while the producer may still call Receive, so later packets land on a stopping or
    // stopped wrapper.
    ASSERT_TRUE(FinishesInTime([&] { wrapper->Stop(); })) << "round " << round;
    producer.join();
    // Whatever was handed over came whole and in order.
    auto messages = peer.messages();
    // Any count from 0 to 50 may arrive, but it must be a gapless prefix: three deliveries must be
    // "0", "1", "2".
    for (size_t i = 0; i < messages.size(); ++i)
      ASSERT_EQ(messages[i], std::to_string(i));
  }
}

TEST(DataChannelWorker, InputBurstIsNotLost) {
  constexpr int kCount = 50000;
  FakePeer peer;
  auto channel = FakeDataChannel::Create("mouse-keyboard");
  auto wrapper = DataChannel::Create<MouseKeyboardDataChannel>(channel, &peer);
  // 50000 packets go in as fast as Receive returns, with no limits passed to Create, and every one
  // must come out in order.
  for (int i = 0; i < kCount; ++i)
    channel->Receive(Packet(3, MakeMessage(MSG_MOUSE_DATA, std::to_string(i))));
  ASSERT_TRUE(peer.WaitFor(kCount));
  wrapper->Stop();
  auto messages = peer.messages();
  ASSERT_EQ(messages.size(), size_t{kCount});
  for (int i = 0; i < kCount; ++i)
    ASSERT_EQ(messages[i], MakeMessage(MSG_MOUSE_DATA, std::to_string(i)));
}

TEST(DataChannelWorker, FullQueueDropsWholeMessagesWithALog) {
  LogCapture log("queue full");
  FakePeer peer;
  auto channel = FakeDataChannel::Create("custom-message");
  // Room for at most 3 packets or 1000 bytes at once.
  auto wrapper = DataChannel::Create<CustomMessageChannel>(
      channel, &peer, DataChannelQueueLimits{.max_packets = 3, .max_bytes = 1000});
  peer.CloseGate();
  channel->Receive(Packet(3, "A"));
  // A is now inside the blocked handler and off the queue, so B, C1 and D1 fill the three slots.
  ASSERT_TRUE(peer.WaitFor(1, /*entered=*/true));
  channel->Receive(Packet(3, "B"));
  channel->Receive(Packet(0, "C1"));  // abandoned by D's first piece
  channel->Receive(Packet(0, "D1"));
  channel->Receive(Packet(1, "D2"));  // no room: D is lost
  peer.OpenGate();
  // This proves only that A and B arrived; C1 and D1 may still sit in the queue.
  ASSERT_TRUE(peer.WaitFor(2));
  // Let the worker take C1 and D1 too, so the queue has room again however slow it runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (wrapper->queued_packets() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(wrapper->queued_packets(), 0u);
  // Room again, but the rest of D must not make a message with a hole.
  channel->Receive(Packet(2, "D3"));
  // E must come through, while D3 yields neither "D1D3" nor a lone "D3".
  channel->Receive(Packet(3, "E"));
  channel->Receive(Packet(3, std::string(1001, 'x')));  // above the byte bound
  channel->Receive(Packet(3, "F"));
  // Four deliveries: A, B, E, F.
  ASSERT_TRUE(peer.WaitFor(4));
  wrapper->Stop();
  EXPECT_EQ(peer.messages(), (std::vector<std::string>{"A", "B", "E", "F"}));
  // At least two "queue full" lines, one for D2 and one for the 1001-byte payload, which is over
  // the 1000-byte bound even on an empty queue.
  EXPECT_GE(log.count(), 2);
}

TEST(DataChannelWorker, SendPassesThroughAndReleaseDetaches) {
  FakePeer peer;
  auto channel = FakeDataChannel::Create("custom-message");
  {
    auto wrapper = DataChannel::Create<CustomMessageChannel>(channel, &peer);
    // Send passes the buffer to the channel and returns the channel's result.
    EXPECT_TRUE(wrapper->Send(webrtc::DataBuffer(Packet(3, "hi"))));
    channel->set_send_result(false);
    // With the channel set to fail, Send returns false and "no" is not in sent().
    EXPECT_FALSE(wrapper->Send(webrtc::DataBuffer(Packet(3, "no"))));
    wrapper->Stop();
  }
  // Only "hi" was recorded; by the end of the scope the wrapper has unregistered and then closed
  // the channel, in that order.
  EXPECT_EQ(channel->sent(), (std::vector<std::string>{Packet(3, "hi")}));
  EXPECT_EQ(channel->calls(),
            (std::vector<std::string>{"RegisterObserver", "UnregisterObserver", "Close"}));
  EXPECT_FALSE(channel->has_observer());
}

}  // namespace
