// A data channel without a connection, for the wrapper tests: packets handed to
// Receive() reach the observer like WebRTC's, including WebRTC's holding back of
// packets until an observer registers.
#ifndef TESTS_PEER_FAKE_DATA_CHANNEL_H_
#define TESTS_PEER_FAKE_DATA_CHANNEL_H_

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "api/data_channel_interface.h"
#include "api/make_ref_counted.h"

class FakeDataChannel : public webrtc::DataChannelInterface {
 public:
  explicit FakeDataChannel(std::string label) : label_(std::move(label)) {}

  static rtc::scoped_refptr<FakeDataChannel> Create(const std::string& label) {
    return rtc::make_ref_counted<FakeDataChannel>(label);
  }

  // A packet from the other side, as text-flagged WebRTC delivers it.
  void Receive(const std::string& packet) {
    // The buffer is built before locking, and its bytes are copied from packet, so the caller's
    // string need not outlive the call.
    webrtc::DataBuffer buffer(rtc::CopyOnWriteBuffer(packet.data(), packet.size()), false);
    std::unique_lock<std::mutex> lock(mutex_);
    // With no observer, the packet waits in held_, in arrival order, until RegisterObserver
    // delivers it.
    if (!observer_) {
      held_.push_back(buffer);
      return;
    }
    webrtc::DataChannelObserver* observer = observer_;
    // Unlocking before OnMessage lets the observer call back into the channel, such as Send or
    // UnregisterObserver, without blocking on mutex_.
    lock.unlock();
    observer->OnMessage(buffer);
  }

  // The state changes even with no observer; only a registered observer is told, outside the lock.
  void SetState(DataState state) {
    webrtc::DataChannelObserver* observer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state_ = state;
      observer = observer_;
    }
    if (observer)
      observer->OnStateChange();
  }

  void set_send_result(bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    send_result_ = ok;
  }
  // Returns a copy, so the test can inspect it while the wrapper keeps sending.
  std::vector<std::string> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  // The calls that the wrapper made on the channel, in order.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  bool has_observer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return observer_ != nullptr;
  }

  // Held packets are taken under the lock and delivered after it is released, oldest first; after
  // that, Receive delivers straight through. Registering again just replaces the observer.
  void RegisterObserver(webrtc::DataChannelObserver* observer) override {
    std::deque<webrtc::DataBuffer> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back("RegisterObserver");
      observer_ = observer;
      held.swap(held_);
    }
    for (const auto& buffer : held)
      observer->OnMessage(buffer);
  }
  // From here on, Receive holds packets again until the next RegisterObserver.
  void UnregisterObserver() override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("UnregisterObserver");
    observer_ = nullptr;
  }
  std::string label() const override { return label_; }
  bool reliable() const override { return true; }
  int id() const override { return 1; }
  DataState state() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }
  uint32_t messages_sent() const override { return 0; }
  uint64_t bytes_sent() const override { return 0; }
  uint32_t messages_received() const override { return 0; }
  uint64_t bytes_received() const override { return 0; }
  uint64_t buffered_amount() const override { return 0; }
  // Each Close is recorded and sets kClosed, even on a channel already closed.
  void Close() override {
    webrtc::DataChannelObserver* observer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back("Close");
      state_ = kClosed;
      observer = observer_;
    }
    // WebRTC reports the closing to a still registered observer.
    if (observer)
      observer->OnStateChange();
  }
  bool Send(const webrtc::DataBuffer& buffer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A failed send records nothing; a successful one keeps the bytes as a string, whatever the
    // buffer's binary flag.
    if (send_result_)
      sent_.emplace_back(buffer.data.cdata<char>(), buffer.size());
    return send_result_;
  }

 private:
  const std::string label_;
  mutable std::mutex mutex_;
  webrtc::DataChannelObserver* observer_ = nullptr;
  std::deque<webrtc::DataBuffer> held_;
  // A new channel reports kConnecting until SetState changes it.
  DataState state_ = kConnecting;
  bool send_result_ = true;
  std::vector<std::string> sent_;
  // calls_ lists only RegisterObserver, UnregisterObserver and Close; the bytes of successful
  // sends are kept in sent_.
  std::vector<std::string> calls_;
};

#endif  // TESTS_PEER_FAKE_DATA_CHANNEL_H_
