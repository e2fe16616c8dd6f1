// Wrappers of the WebRTC data channels of one peer connection. Each wrapper
// observes its channel; the three labelled subclasses take packets off WebRTC's
// signaling thread onto a worker of their own, join the fragments of each
// message and hand every whole message to the peer.
#ifndef PEER_CALL_DATA_CHANNEL_H_
#define PEER_CALL_DATA_CHANNEL_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "api/data_channel_interface.h"
#include "api/make_ref_counted.h"
#include "api/scoped_refptr.h"
#include "rtc_base/ref_count.h"

// What a channel worker hands its messages to: the peer object. Every message
// is whole, its 16-bit type code first. Calls come from the channel's worker
// thread (the three message handlers) or from WebRTC's signaling thread
// (GetDeviceInfo, when "custom-message" opens). A handler may block (a script
// call waiting for the main queue) but must never wait for the peer's
// signaling thread: that thread stops the workers and joins them.
class DataChannelDelegate {
 public:
  // Public: a tap in front of a call's session is owned through this interface.
  virtual ~DataChannelDelegate() = default;
  virtual void OnCustomMessage(const std::string& message) = 0;
  virtual void OnMouseKeyboardMessage(const std::string& message) = 0;
  virtual void OnFileTransforMessage(const std::string& message) = 0;
  virtual int GetDeviceInfo() = 0;
  // A channel's state changed, on WebRTC's signaling thread. The channel's own
  // close (a wrapper going) is not reported.
  virtual void OnChannelStateChange(const std::string& label,
                                    webrtc::DataChannelInterface::DataState state) {}
};

// How much a worker's queue may hold while its handler is busy. Above either
// bound a packet is dropped with an error log, and so is the rest of the
// message it belonged to. The defaults hold minutes of input events and a
// dozen of the largest clipboard messages.
struct DataChannelQueueLimits {
  size_t max_packets = 100000;
  size_t max_bytes = 64u << 20;
};

// The base wrapper: used for a received channel with an unexpected label. It
// has no worker and only logs what arrives.
class DataChannel : public webrtc::DataChannelObserver, public rtc::RefCountInterface {
 public:
  // Builds the wrapper, starts its worker and only then registers it as the
  // channel's observer: WebRTC holds back packets that arrive before an
  // observer exists and hands them over at registration, so none is lost and
  // none reaches a half-built wrapper.
  template <typename T>
  static rtc::scoped_refptr<T> Create(rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                                      DataChannelDelegate* delegate,
                                      const DataChannelQueueLimits& limits = {}) {
    auto wrapper = rtc::make_ref_counted<T>(std::move(channel), delegate, limits);
    wrapper->Run();
    wrapper->Attach();
    return wrapper;
  }

  DataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
              DataChannelDelegate* delegate,
              const DataChannelQueueLimits& limits = {});
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  // webrtc::DataChannelObserver, on WebRTC's signaling thread.
  void OnStateChange() override;
  void OnMessage(const webrtc::DataBuffer& buffer) override;
  void OnBufferedAmountChange(uint64_t sent_data_size) override {}

  // Starts the worker; the queue takes packets once it returns. Nothing in the
  // base class.
  virtual void Run() {}
  // Stops the worker and returns once it has ended; packets still queued are
  // dropped. Nothing in the base class.
  virtual void Stop() {}

  // Passes one packet to the channel; false when the channel refused it.
  bool Send(const webrtc::DataBuffer& buffer);
  // Held by a sender for all packets of one message, so that the pieces of
  // two messages never interleave on the channel.
  std::mutex& send_mutex() { return send_mutex_; }

  const std::string& label() const { return label_; }
  webrtc::DataChannelInterface* channel() const { return channel_.get(); }
  // Whether the channel reported that it closed; any thread, without a hop to WebRTC's
  // signaling thread.
  bool closed() const { return closed_.load(); }

 protected:
  ~DataChannel() override;

  DataChannelDelegate* delegate() const { return delegate_; }

 private:
  void Attach();

  const rtc::scoped_refptr<webrtc::DataChannelInterface> channel_;
  DataChannelDelegate* const delegate_;
  const std::string label_;
  bool attached_ = false;
  std::atomic<bool> closed_{false};
  std::mutex send_mutex_;
};

// The common worker of the three labelled wrappers.
//
// Stop joins the worker. If the worker is inside a handler that waits for the
// main queue, Stop waits for that call: a main thread that waits for Stop
// (through the peer's signaling thread) must keep serving the main queue while
// it waits. The peer's teardown does so; nothing here gives up on a running
// handler, since the handler uses the peer.
class WorkerDataChannel : public DataChannel {
 public:
  WorkerDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                    DataChannelDelegate* delegate,
                    const DataChannelQueueLimits& limits);

  void OnMessage(const webrtc::DataBuffer& buffer) override;
  void Run() override;
  void Stop() override;

  // -1 stopped, 0 stopping, 1 running.
  int state() const { return state_.load(); }

  // Packets received and not yet taken by the worker.
  size_t queued_packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
  }

 protected:
  ~WorkerDataChannel() override;

  // Hands one whole message to the peer, on the worker thread.
  virtual void Deliver(const std::string& message) = 0;
  // Whether OnMessage logs the queue length (the spare channels do).
  virtual bool LogQueueSize() const { return false; }

 private:
  void ThreadFunc(rtc::scoped_refptr<WorkerDataChannel> self);
  void SignalStop();

  const DataChannelQueueLimits limits_;
  std::atomic<int> state_{-1};

  std::mutex control_mutex_;  // serialises Run and Stop
  bool started_ = false;      // a wrapper runs once
  std::atomic<std::thread::id> worker_id_{};

  std::mutex mutex_;  // guards the queue and the drop state; the worker waits with it
  std::condition_variable wake_;
  std::deque<webrtc::DataBuffer> queue_;
  size_t queued_bytes_ = 0;
  // A packet of the message arriving now was dropped: drop its remaining
  // fragments too, so no message with a hole is handed over.
  bool dropping_message_ = false;
  uint64_t dropped_packets_ = 0;
  uint64_t burst_drops_ = 0;  // drops since the last packet queued
  std::thread worker_;
};

#endif  // PEER_CALL_DATA_CHANNEL_H_
