#include "peer/call/data_channel.h"

#include <pthread.h>

#include <string_view>
#include <utility>

#include "base/framing.h"
#include "rtc_base/logging.h"

DataChannel::DataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                         DataChannelDelegate* delegate,
                         const DataChannelQueueLimits& limits)
    : channel_(std::move(channel)), delegate_(delegate), label_(channel_->label()) {}

DataChannel::~DataChannel() {
  // Unregistering first: closing makes WebRTC report state changes, and they
  // must not reach an object that is half destroyed.
  if (attached_)
    channel_->UnregisterObserver();
  channel_->Close();
}

void DataChannel::Attach() {
  attached_ = true;
  channel_->RegisterObserver(this);
}

void DataChannel::OnStateChange() {
  if (channel_->state() == webrtc::DataChannelInterface::kClosed)
    closed_.store(true);
  if (delegate_)
    delegate_->OnChannelStateChange(label_, channel_->state());
}

void DataChannel::OnMessage(const webrtc::DataBuffer& buffer) {
  RTC_LOG(LS_VERBOSE) << "OnMessage"
                      << " " << label_;
}

bool DataChannel::Send(const webrtc::DataBuffer& buffer) {
  return channel_->Send(buffer);
}

WorkerDataChannel::WorkerDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                                     DataChannelDelegate* delegate,
                                     const DataChannelQueueLimits& limits)
    : DataChannel(std::move(channel), delegate, limits), limits_(limits) {}

WorkerDataChannel::~WorkerDataChannel() {
  // The worker holds a reference while it runs: here it has ended, or this
  // is its last step after a Stop from its own handler.
  if (worker_.joinable()) {
    if (worker_.get_id() == std::this_thread::get_id())
      worker_.detach();
    else
      worker_.join();
  }
}

void WorkerDataChannel::OnMessage(const webrtc::DataBuffer& buffer) {
  if (state_.load() != 1 || buffer.size() == 0)
    return;
  const uint8_t marker = buffer.data.cdata()[0];
  size_t queue_size = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dropping_message_) {
      if (marker == FRAGMENT_MIDDLE || marker == FRAGMENT_LAST) {
        ++dropped_packets_;
        if (marker == FRAGMENT_LAST)
          dropping_message_ = false;
        return;
      }
      dropping_message_ = false;
    }
    if (queue_.size() >= limits_.max_packets || buffer.size() > limits_.max_bytes - queued_bytes_) {
      // Log the first drop of a burst and then every thousandth, not every packet.
      if (burst_drops_++ % 1000 == 0) {
        RTC_LOG(LS_ERROR) << "OnMessage"
                          << ", queue full, packet dropped, label=" << label()
                          << ", deque size=" << queue_.size() << ", bytes=" << queued_bytes_
                          << ", dropped=" << dropped_packets_ + 1;
      }
      ++dropped_packets_;
      dropping_message_ = marker == FRAGMENT_FIRST || marker == FRAGMENT_MIDDLE;
      return;
    }
    burst_drops_ = 0;
#if defined(__SANITIZE_THREAD__)
    // The shared bytes' reference count lives in the uninstrumented WebRTC
    // library, so ThreadSanitizer would take their release for a race: give
    // the queue bytes of its own there.
    queue_.emplace_back(rtc::CopyOnWriteBuffer(buffer.data.cdata(), buffer.size()), buffer.binary);
#else
    queue_.push_back(buffer);  // shares the bytes
#endif
    queued_bytes_ += buffer.size();
    queue_size = queue_.size();
  }
  if (LogQueueSize()) {
    RTC_LOG(LS_VERBOSE) << "OnMessage"
                        << ", deque size=" << queue_size;
  }
  wake_.notify_one();
}

void WorkerDataChannel::Run() {
  std::lock_guard<std::mutex> control(control_mutex_);
  RTC_LOG(LS_VERBOSE) << "Run"
                      << ", flag=" << state_.load();
  if (started_)
    return;
  started_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.store(1);
  }
  // The reference keeps the wrapper alive for as long as its worker runs.
  worker_ = std::thread(&WorkerDataChannel::ThreadFunc, this,
                        rtc::scoped_refptr<WorkerDataChannel>(this));
}

void WorkerDataChannel::Stop() {
  RTC_LOG(LS_VERBOSE) << "Stop"
                      << ", flag=" << state_.load();
  if (worker_id_.load() == std::this_thread::get_id()) {
    // A handler ended its own channel: it cannot wait for itself. The worker
    // stops once the handler returns; a later Stop elsewhere joins it.
    RTC_LOG(LS_WARNING) << "Stop"
                        << ", called on the worker thread, label=" << label();
    SignalStop();
    return;
  }
  std::lock_guard<std::mutex> control(control_mutex_);
  if (!worker_.joinable())
    return;
  SignalStop();
  worker_.join();
  RTC_LOG(LS_VERBOSE) << "Stop"
                      << ", flag=" << state_.load() << ", end";
}

void WorkerDataChannel::SignalStop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.load() == 1)
      state_.store(0);
  }
  wake_.notify_all();
}

void WorkerDataChannel::ThreadFunc(rtc::scoped_refptr<WorkerDataChannel> self) {
  worker_id_.store(std::this_thread::get_id());
  // Thread names are at most 15 characters; the labels fit.
  pthread_setname_np(pthread_self(), label().substr(0, 15).c_str());
  RTC_LOG(LS_VERBOSE) << "ThreadFunc"
                      << ", start";
  MessageAssembler assembler;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return state_.load() != 1 || !queue_.empty(); });
    if (state_.load() != 1)
      break;
    webrtc::DataBuffer packet = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= packet.size();
    lock.unlock();
    std::optional<std::string> message =
        assembler.Push(std::string_view(packet.data.cdata<char>(), packet.size()));
    if (message)
      Deliver(*message);
    lock.lock();
  }
  // Packets left over are never handed to the peer.
  queue_.clear();
  queued_bytes_ = 0;
  lock.unlock();
  RTC_LOG(LS_VERBOSE) << "ThreadFunc"
                      << ", end";
  state_.store(-1);
}
