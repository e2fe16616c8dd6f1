// The three data channels of one call: the wrappers this side created (controlling) or
// received (controlled), and sending whole messages on them.
#ifndef PEER_CALL_CHANNEL_SET_H_
#define PEER_CALL_CHANNEL_SET_H_

#include <atomic>
#include <mutex>
#include <string>

#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "peer/call/data_channel.h"
#include "peer/call/peer_connection_setup.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/thread_annotations.h"

class ChannelSet {
 public:
  // `delegate` (the peer) gets every whole message; not owned, outlives the set.
  explicit ChannelSet(DataChannelDelegate* delegate) : delegate_(delegate) {}
  ChannelSet(const ChannelSet&) = delete;
  ChannelSet& operator=(const ChannelSet&) = delete;
  ~ChannelSet() { StopAll(); }

  // Which map the side reads from: the created channels on the controlling side.
  void set_controlling(bool controlling) { controlling_.store(controlling); }

  // Signaling thread. Opens this side's three channels on `connection`; wrappers of an
  // earlier connection stop.
  void CreateOwn(webrtc::PeerConnectionInterface* connection);
  // Signaling thread. Wraps a channel the remote opened; one with the same label stops.
  void AddReceived(rtc::scoped_refptr<webrtc::DataChannelInterface> channel);
  // Signaling thread. Stops every wrapper (first the created, then the received ones) and
  // forgets them.
  void StopAll();

  // Any thread: the wrapper with the label on this side, or null.
  rtc::scoped_refptr<DataChannel> Get(const std::string& label) const;
  // Any thread: sends one message in fragments, never interleaved with another message on
  // the same channel. False when there is no such channel or it refused a fragment.
  bool Send(const std::string& label, const std::string& message) const;
  // Any thread: whether a channel of the call has closed, which is how a connection that
  // the remote closed shows first. False without channels.
  bool AnyClosed() const;

 private:
  DataChannelDelegate* const delegate_;
  std::atomic<bool> controlling_{true};
  mutable webrtc::Mutex mutex_;
  DataChannelMap created_ RTC_GUARDED_BY(mutex_);
  DataChannelMap received_ RTC_GUARDED_BY(mutex_);
};

#endif  // PEER_CALL_CHANNEL_SET_H_
