/*
 * Keeps the wrappers of a call's data channels in two label-keyed maps, one for channels this side
 * opened and one for channels the remote opened, and sends lookups, sends and close checks to
 * whichever map the controlling flag selects. Replacing or stopping wrappers swaps them out under
 * the mutex and stops them only after it is released.
 */
#include "peer/call/channel_set.h"

#include <utility>
#include <vector>

#include "base/framing.h"
#include "rtc_base/logging.h"

void ChannelSet::CreateOwn(webrtc::PeerConnectionInterface* connection) {
  DataChannelMap channels = CreateControllingChannels(connection, delegate_);
  DataChannelMap replaced;
  {
    webrtc::MutexLock lock(&mutex_);
    // The old map is swapped out here so that its wrappers stop after the lock is released, for
    // the same reason as in StopAll.
    replaced.swap(created_);
    created_ = std::move(channels);
  }
  for (auto& [label, wrapper] : replaced)
    wrapper->Stop();
}

void ChannelSet::AddReceived(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
  const std::string label = channel->label();
  rtc::scoped_refptr<DataChannel> wrapper = WrapReceivedChannel(channel, delegate_);
  rtc::scoped_refptr<DataChannel> replaced;
  {
    webrtc::MutexLock lock(&mutex_);
    // For a new label operator[] inserts an empty slot, so replaced stays null and nothing is
    // stopped.
    auto& slot = received_[label];
    replaced = std::move(slot);
    slot = wrapper;
  }
  if (replaced)
    replaced->Stop();
}

void ChannelSet::StopAll() {
  DataChannelMap created, received;
  {
    webrtc::MutexLock lock(&mutex_);
    created.swap(created_);
    received.swap(received_);
  }
  // Outside the lock: a stop joins a worker that may be sending on this set.
  for (auto& [label, wrapper] : created)
    wrapper->Stop();
  for (auto& [label, wrapper] : received)
    wrapper->Stop();
}

rtc::scoped_refptr<DataChannel> ChannelSet::Get(const std::string& label) const {
  webrtc::MutexLock lock(&mutex_);
  // Only the selected map is searched: a label that exists only in the other map gives null.
  const DataChannelMap& channels = controlling_.load() ? created_ : received_;
  auto it = channels.find(label);
  return it == channels.end() ? nullptr : it->second;
}

bool ChannelSet::Send(const std::string& label, const std::string& message) const {
  // The reference keeps the wrapper alive even if the call ends meanwhile.
  rtc::scoped_refptr<DataChannel> wrapper = Get(label);
  if (!wrapper)
    return false;
  const std::vector<std::string> packets = CutMessage(message);
  std::lock_guard<std::mutex> serial(wrapper->send_mutex());
  for (const std::string& packet : packets) {
    const bool ok =
        wrapper->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(packet.data(), packet.size()),
                                         /*binary=*/false));
    RTC_LOG(LS_VERBOSE) << "SendData"
                        << ", ret=" << ok;
    // The fragments after a refused one are not sent.
    if (!ok)
      return false;
  }
  return true;
}

bool ChannelSet::AnyClosed() const {
  webrtc::MutexLock lock(&mutex_);
  const DataChannelMap& channels = controlling_.load() ? created_ : received_;
  for (const auto& [label, wrapper] : channels) {
    if (wrapper->closed())
      return true;
  }
  return false;
}
