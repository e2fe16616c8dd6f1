// The peer registry: starting, stopping and steering peers by id, and the script calls
// that the callbacks make.
#include <atomic>
#include <string>
#include <thread>

#include "platform/gcd_service.h"
#include "tests/peer/signaling_support.h"

namespace quorvale::test {
namespace {

// Binds the main thread once for the suite; gtest builds a fresh fixture, and so fresh a_ and b_,
// for each test.
class SignalingRegistryTest : public SignalingServerTest {
 protected:
  static void SetUpTestSuite() {
    SignalingServerTest::SetUpTestSuite();
    ASSERT_TRUE(GCDService::Shared().BindMainThread());
  }

  // Waits only for b_'s login answer, so every test can rely on 1002 being online when it starts
  // peers from a_.
  void LogIn() {
    StartServer();
    ASSERT_EQ(a_.Connect(url(), "1001", ca_file()), 0);
    ASSERT_EQ(b_.Connect(url(), "1002", ca_file()), 0);
    ASSERT_TRUE(WaitPeerCalls(b_.peer("1002"), "OnLogined"));
  }

  Installation a_, b_;
};

TEST_F(SignalingRegistryTest, StatusOfAnOnlineAndOfAnUnknownId) {
  LogIn();
  ASSERT_EQ(a_->start("1002", "pw", 3, 0, true), 0);
  // An id the server does not know is still started with 0; the server then answers with
  // online=false.
  ASSERT_EQ(a_->start("9999", "", 0, 0, true), 0);
  FakePeer* online = a_.peer("1002");
  FakePeer* unknown = a_.peer("9999");
  ASSERT_TRUE(WaitPeerCalls(online, "OnStatus"));
  ASSERT_TRUE(WaitPeerCalls(unknown, "OnStatus"));
  EXPECT_EQ(PeerEvents(online, "OnStatus")[0], "id=1002;info=;online=true;ret=0;room=1002");
  EXPECT_EQ(PeerEvents(unknown, "OnStatus")[0], "id=9999;info=;online=false;ret=0;room=9999");
  EXPECT_TRUE(online->controlling());
  EXPECT_EQ(online->remote_id(), "1002");
  EXPECT_EQ(online->password(), "pw");
  EXPECT_EQ(online->connection_type(), 3);
  // The own peer heard nothing of it.
  EXPECT_EQ(a_.peer("1001")->count("OnStatus"), 0u);
}

TEST_F(SignalingRegistryTest, StartingAnIdTwiceKeepsOnePeerAndAsksAgain) {
  LogIn();
  ASSERT_EQ(a_->start("1002", "first", 0, 0, true), 0);
  FakePeer* peer = a_.peer("1002");
  // Starting the same id again reuses the registered peer, binds it a second time and asks for
  // status again, hence two OnStatus and two Bind calls.
  ASSERT_EQ(a_->start("1002", "second", 257, 0, true), 0);
  EXPECT_EQ(a_.peer("1002"), peer);
  ASSERT_TRUE(WaitPeerCalls(peer, "OnStatus", 2));
  EXPECT_EQ(peer->count("Bind"), 2u);
  EXPECT_EQ(peer->password(), "second");
  // 257 is 0x101, so the stored connection type is 1.
  EXPECT_EQ(peer->connection_type(), 1);  // only the low byte is kept
}

TEST_F(SignalingRegistryTest, StopRemovesCallingPeersOnly) {
  LogIn();
  ASSERT_EQ(a_->start("1002", "", 0, 0, true), 0);
  // Held by reference count so the peer outlives its removal from the registry and its UnBind
  // count stays readable.
  rtc::scoped_refptr<FakePeer> held(a_.peer("1002"));
  EXPECT_EQ(a_->stop("1002"), 0);
  EXPECT_EQ(a_.peer("1002"), nullptr);
  EXPECT_EQ(held->count("UnBind"), 1u);
  // Stopping an unregistered id is still 0; stopping the own id unbinds it but leaves it
  // registered.
  EXPECT_EQ(a_->stop("not-registered"), 0);
  EXPECT_EQ(a_->stop("1001"), 0);
  ASSERT_NE(a_.peer("1001"), nullptr);
  EXPECT_EQ(a_.peer("1001")->count("UnBind"), 1u);
}

TEST_F(SignalingRegistryTest, ForwardsReachThePeerOrReturnMinusOne) {
  LogIn();
  ASSERT_EQ(a_->start("1002", "", 0, 0, true), 0);
  FakePeer* peer = a_.peer("1002");
  // Let the status answer land first, so that nothing arrives among the counted calls.
  ASSERT_TRUE(WaitPeerCalls(peer, "OnStatus"));

  EXPECT_EQ(a_->show_remote_cursor("1002", true), FakePeer::kShowRemoteCursorResult);
  // 257 reaches the peer as SetBitrate(1) and 0x102 as EndCall(2): only the low byte is passed on.
  EXPECT_EQ(a_->set_quality("1002", 257), 1);
  EXPECT_EQ(a_->hangup("1002", 0x102), FakePeer::kEndCallResult);
  std::vector<std::string> seen;
  for (const auto& c : peer->calls()) {
    if (c.what != "Bind" && c.what != "OnStatus")
      seen.push_back(c.what + "(" + c.detail + ")");
  }
  // EndCall is followed by AsyncClear; only the first four calls other than Bind and OnStatus are
  // compared, so later calls cannot fail it.
  const std::vector<std::string> expected = {"SetShowRemoteCursor(1)", "SetBitrate(1)",
                                             "EndCall(2)", "AsyncClear()"};
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + std::min(seen.size(), size_t{4})),
            expected);

  // Unknown ids give -1 and touch no peer: 1002's call count is unchanged and the own peer gets no
  // EndCall.
  const size_t before = peer->calls().size();
  EXPECT_EQ(a_->show_remote_cursor("7777", true), -1);
  EXPECT_EQ(a_->set_quality("7777", 1), -1);
  EXPECT_EQ(a_->hangup("7777", 0), -1);
  EXPECT_EQ(peer->calls().size(), before);
  EXPECT_EQ(a_.peer("1001")->count("EndCall"), 0u);
}

TEST_F(SignalingRegistryTest, ClipboardGoesToEveryPeerTheOwnOneIncluded) {
  LogIn();
  const std::vector<uint8_t> bytes = {'h', 'i'};
  // With only the own peer registered, the clipboard goes to it alone.
  EXPECT_EQ(a_->send_clipboard_data("text", bytes), 0);
  EXPECT_EQ(a_.peer("1001")->count("SetClipboardData"), 1u);
  ASSERT_EQ(a_->start("1002", "", 0, 0, true), 0);
  EXPECT_EQ(a_->send_clipboard_data("text", bytes), 0);
  EXPECT_EQ(a_.peer("1001")->count("SetClipboardData"), 2u);
  // Not the last call of all: the called peer asks for the status of its remote meanwhile.
  ASSERT_EQ(a_.peer("1002")->count("SetClipboardData"), 1u);
  for (const auto& call : a_.peer("1002")->calls()) {
    if (call.what == "SetClipboardData") {
      EXPECT_EQ(call.detail, "text:hi");
    }
  }
}

TEST_F(SignalingRegistryTest, APasswordNoDocumentCanCheckIsRefusedAsWrong) {
  LogIn();
  // With no observer, nothing can check the password, so the own peer rejects the request with
  // detail 1.
  a_->set_observer(nullptr);
  a_.get()->OnRequestVerifyPassword("1002", "secret");
  ASSERT_EQ(a_.peer("1001")->count("RejectConnect"), 1u);
  EXPECT_EQ(a_.peer("1001")->calls().back().detail, "1");
}

TEST(SignalingCallbacksTest, EachCallbackCallsItsScriptFunction) {
  // No server is needed: callbacks are invoked directly, and the script records them at once
  // because it does not use the main queue.
  Installation inst;
  quorvale::PeerObjectCallback* cb = inst.get();
  cb->OnConnect("1002", 9);
  cb->OnDeviceInfo(R"({"a":1})");
  cb->OnRequestVerifyPassword("1002", "secret");
  const uint8_t bytes[] = {0, 1, 255};
  cb->OnClipboardData("image", bytes, sizeof(bytes));
  cb->OnStatsInfo("{}");  // no script function

  const auto calls = inst.script().calls();
  // Four calls, not five: OnStatsInfo maps to no script function.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].name, "onConnect");
  EXPECT_EQ(calls[0].args[0].get_chars(), "1002");
  ASSERT_TRUE(calls[0].args[1].is_int());
  EXPECT_EQ(calls[0].args[1].to_int(), 9);
  EXPECT_EQ(calls[1].name, "onDeviceInfo");
  EXPECT_EQ(calls[1].args.at(0).get_chars(), R"({"a":1})");
  EXPECT_EQ(calls[2].name, "onRequestVerifyPassword");
  EXPECT_EQ(calls[2].args.at(1).get_chars(), "secret");
  EXPECT_EQ(calls[3].name, "onClipboardData");
  EXPECT_EQ(calls[3].args.at(0).get_chars(), "image");
  ASSERT_TRUE(calls[3].args.at(1).is_bytes());
  // The clipboard reaches the script as bytes, with 0 and 255 intact.
  EXPECT_EQ(calls[3].args.at(1).get_bytes(), std::vector<uint8_t>(bytes, bytes + 3));

  // Without a main window nothing is called.
  inst->set_observer(nullptr);
  cb->OnConnect("1002", 9);
  EXPECT_EQ(inst.script().calls().size(), 4u);
}

TEST(SignalingCallbacksTest, SearchResultsAreQueuedWithoutWaiting) {
  ASSERT_TRUE(GCDService::Shared().BindMainThread());
  // Search results are submitted to the main queue without waiting, so the search thread returns
  // even though nothing serves the queue yet.
  Installation inst(/*through_main_queue=*/true);
  // The search thread returns while the main thread serves nothing.
  std::atomic<bool> returned{false};
  std::thread search([&] {
    static_cast<quorvale::ISearchCallback*>(inst.get())->OnSearchDeviceInfo("123456", 6);
    returned = true;
  });
  search.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(inst.script().calls().empty());

  // Serving the main queue runs the queued report, which is recorded there.
  ASSERT_TRUE(GCDService::Shared().WaitServingMainQueue(
      [&] { return !inst.script().calls().empty(); }, kWait));
  const auto calls = inst.script().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "onSearchDeviceInfo");
  EXPECT_TRUE(calls[0].on_main_queue);
  // The argument is a map whose "info" item holds the searched string.
  EXPECT_EQ(calls[0].args.at(0).get_item("info").get_chars(), "123456");

  // Queued before free, run after it: dropped.
  static_cast<quorvale::ISearchCallback*>(inst.get())->OnSearchDeviceInfo("1", 1);
  inst->free();
  // Serves the main queue for 50 ms with a never-true condition just to run what was queued; the
  // result queued before free is dropped, so one call remains.
  GCDService::Shared().WaitServingMainQueue([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(inst.script().calls().size(), 1u);
}

}  // namespace
}  // namespace quorvale::test
