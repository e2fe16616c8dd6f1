// The statistics of one peer's connections: a report a second while a connection stands,
// handed on as JSON.
#ifndef PEER_MEDIA_PEER_STATS_H_
#define PEER_MEDIA_PEER_STATS_H_

#include <cstdint>
#include <functional>
#include <string>

#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "api/task_queue/pending_task_safety_flag.h"
#include "rtc_base/thread.h"
#include "rtc_base/thread_annotations.h"

class StatsReporter {
 public:
  using Sink = std::function<void(const std::string& json)>;

  // `thread` is the peer's signaling thread, where the chain runs while `safety` is alive;
  // `sink` gets each report (on the thread WebRTC delivers it on) until Stop.
  StatsReporter(rtc::Thread* thread,
                rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> safety,
                Sink sink);
  StatsReporter(const StatsReporter&) = delete;
  StatsReporter& operator=(const StatsReporter&) = delete;
  ~StatsReporter();

  // Signaling thread. Starts a chain for `connection`; a running chain ends, so a quick
  // restart never doubles it.
  void Start(rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection);
  // Signaling thread. Ends the chain; a report still in flight is dropped.
  void Stop();

 private:
  class Collector;
  void Tick(uint64_t generation) RTC_RUN_ON(thread_);

  rtc::Thread* const thread_;
  const rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> safety_;
  const rtc::scoped_refptr<Collector> collector_;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection_ RTC_GUARDED_BY(thread_);
  uint64_t generation_ RTC_GUARDED_BY(thread_) = 0;
};

#endif  // PEER_MEDIA_PEER_STATS_H_
