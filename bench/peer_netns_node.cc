// Figures of a call between two network namespaces: time from the status
// reply (the "frame.start" path) to connected, round trip of 2-byte input
// messages on "mouse-keyboard", and throughput of 2 MiB messages on
// "custom-message". Run through bench/peer_netns.sh (needs root).
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "base/framing.h"
#include "peer/call/peer_object.h"
#include "tests/peer/netns_support.h"
#include "tests/peer/tapped_peer.h"

namespace {

using namespace netns_support;

// The same id is set as the host's own id and as the controller's remote id, which is how the two
// sides name each other.
constexpr char kHostId[] = "host-id";
constexpr int kRoundTrips = 2000;
// 2 << 20 = 2,097,152 bytes; the host acknowledges once it has counted 64 of these, i.e.
// 134,217,728 bytes.
constexpr size_t kBulkMessage = size_t{2} << 20;
constexpr int kBulkMessages = 64;

// Only the connected flag matters here; it is set from the peer's callback and polled by the
// controller through WaitUntil.
class Owner : public quorvale::PeerObjectCallback {
 public:
  void OnDeviceInfo(const std::string&) override {}
  // States other than connected leave the flag as it is; once set it is never cleared.
  void OnConnect(const std::string&, int state) override {
    if (state == CONNECT_STATE_CONN_CONNECTED)
      connected.store(true);
  }
  void OnRequestVerifyPassword(const std::string&, const std::string&) override {}
  void OnStatsInfo(const std::string&) override {}
  void OnClipboardData(const std::string&, const uint8_t*, size_t) override {}
  std::atomic<bool> connected{false};
};

class BenchPeer : public TappedPeer {
 public:
  using TappedPeer::TappedPeer;

  // Counts what arrives; the host echoes input and acknowledges bulk data.
  void OnMouseKeyboardMessage(DataChannelDelegate&, const std::string& message) override {
    // On the host each input message goes back unchanged; on the controller each arrival only
    // raises the echo count.
    if (!controlling()) {
      SendData(kMouseKeyboardLabel, message);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++echoes_;
    changed_.notify_all();
  }
  void OnCustomMessage(DataChannelDelegate&, const std::string& message) override {
    // The host's acknowledgement has the same type as the bulk data, so on the controller that one
    // message ends WaitBulk.
    if (ReadMessageType(message) != MSG_SET_CLIPBOARD_DATA)
      return;
    if (!controlling()) {
      // With 64 messages of 2 MiB, the 64th brings the total to 134,217,728 bytes and triggers the
      // acknowledgement.
      bulk_bytes_ += message.size();
      if (bulk_bytes_ >= kBulkMessage * kBulkMessages)
        SendCustomData(MakeMessage(MSG_SET_CLIPBOARD_DATA));
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    bulk_done_ = true;
    changed_.notify_all();
  }
  bool WaitEchoes(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count is cumulative, so the i-th round trip waits until i echoes have arrived in total;
    // false after 10 s without that.
    return changed_.wait_for(lock, 10s, [&] { return echoes_ >= count; });
  }
  bool WaitBulk() {
    std::unique_lock<std::mutex> lock(mutex_);
    // False when no acknowledgement arrives within 120 s.
    return changed_.wait_for(lock, 120s, [&] { return bulk_done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int echoes_ = 0;
  bool bulk_done_ = false;
  size_t bulk_bytes_ = 0;  // host's worker thread only
};

int RunHost() {
  SocketSignaling relay;
  if (!relay.Listen(Dir() + "/relay.sock"))
    return 1;
  Owner owner;
  auto peer = rtc::make_ref_counted<BenchPeer>(&relay);
  peer->set_controlling(false);
  peer->set_own_id(kHostId);
  peer->SetCallback(&owner);
  peer->Bind();
  // The mark is made after Bind and before Accept blocks waiting for the controller.
  Mark("host-ready");
  if (!relay.Accept())
    return 1;
  relay.Start(peer.get());
  std::this_thread::sleep_for(180s);  // until the driver ends it
  return 0;
}

int RunController() {
  SocketSignaling relay;
  if (!relay.Connect(Dir() + "/relay.sock"))
    return 1;
  Owner owner;
  auto peer = rtc::make_ref_counted<BenchPeer>(&relay);
  peer->set_controlling(true);
  peer->set_remote_id(kHostId);
  peer->SetCallback(&owner);
  relay.Start(peer.get());

  // Taken before Bind, so connected_ms covers Bind and the whole handshake.
  const auto start = Clock::now();
  peer->Bind();
  if (!WaitUntil([&] { return owner.connected.load(); }, 30s))
    return 1;
  const double connected_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // Both channels must be open before any message is timed, or the first sends would fail or
  // measure channel setup.
  if (!WaitUntil(
          [&] {
            return ChannelOpen(peer.get(), kMouseKeyboardLabel) &&
                   ChannelOpen(peer.get(), kCustomMessageLabel);
          },
          10s))
    return 1;
  printf("peer.netns: status reply to connected: %.1f ms\n", connected_ms);

  std::vector<double> rtt;
  const std::string input = MakeMessage(MSG_MOUSE_DATA);
  // Counting from 1 matches the cumulative echo count that WaitEchoes(i) waits for.
  for (int i = 1; i <= kRoundTrips; ++i) {
    const auto sent = Clock::now();
    if (!peer->SendData(kMouseKeyboardLabel, input) || !peer->WaitEchoes(i))
      return 1;
    rtt.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
  }
  // With 2000 sorted samples the median is rtt[1000] and p90 is rtt[1800].
  std::sort(rtt.begin(), rtt.end());
  printf(
      "peer.netns: 2-byte round trip over %d messages: median %.0f us, p90 %.0f us, max %.0f us\n",
      kRoundTrips, rtt[rtt.size() / 2], rtt[rtt.size() * 9 / 10], rtt.back());

  // The payload is kBulkMessage - 2 bytes of 'x' after the message type.
  const std::string bulk = MakeMessage(MSG_SET_CLIPBOARD_DATA, std::string(kBulkMessage - 2, 'x'));
  auto channel = peer->GetChannel(kCustomMessageLabel);
  const auto bulk_start = Clock::now();
  for (int i = 0; i < kBulkMessages; ++i) {
    // Stay below WebRTC's send buffer, which refuses packets once full.
    WaitUntil([&] { return channel->channel()->buffered_amount() < (8u << 20); }, 30s);
    if (!peer->SendCustomData(bulk))
      return 1;
  }
  if (!peer->WaitBulk())
    return 1;
  // The time includes waiting for the acknowledgement; e.g. 4 s gives 64 * 2 / 4 = 32 MiB/s.
  const double seconds = std::chrono::duration<double>(Clock::now() - bulk_start).count();
  printf("peer.netns: custom-message throughput, %d x 2 MiB: %.1f MiB/s (%.2f s)\n", kBulkMessages,
         kBulkMessages * 2 / seconds, seconds);
  peer->UnBind();
  relay.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  rtc::LogMessage::LogToDebug(rtc::LS_ERROR);
  // Without an argument the role is empty and falls through to the usage message.
  const std::string role = argc > 1 ? argv[1] : "";
  if (role == "host")
    return RunHost();
  if (role == "controller")
    return RunController();
  fprintf(stderr, "usage: %s host|controller\n", argv[0]);
  // Exit code 2 marks wrong usage, apart from the 1 returned by a failed run.
  return 2;
}
