/*
 * Polls a peer connection's statistics once a second on one thread and hands each report, as JSON,
 * to a sink. Start attaches the collector and begins a chain of delayed tasks tagged with a
 * generation number. Stop detaches the collector and bumps the generation, so the chain ends at
 * its next tick. The destructor only detaches; the safety flag passed in decides whether a pending
 * task may still touch this object.
 */
#include "peer/media/peer_stats.h"

#include <utility>

#include "api/sequence_checker.h"
#include "api/units/time_delta.h"
#include "rtc_base/logging.h"
#include "rtc_base/synchronization/mutex.h"

namespace {
constexpr int kStatsIntervalMs = 1000;
}  // namespace

// WebRTC may hold the callback past the reporter's life for a late report: it forwards
// only while attached.
class StatsReporter::Collector : public webrtc::RTCStatsCollectorCallback {
 public:
  explicit Collector(Sink sink) : sink_(std::move(sink)) {}
  void OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override {
    // The sink runs under the lock, so set_attached(false) returns only after a delivery in
    // progress is done, and no report reaches the sink afterwards.
    webrtc::MutexLock lock(&mutex_);
    if (!attached_)
      return;
    const std::string json = report->ToJson();
    RTC_LOG(LS_VERBOSE) << "OnStatsDelivered"
                        << ", " << json;
    sink_(json);
  }
  void set_attached(bool attached) {
    webrtc::MutexLock lock(&mutex_);
    attached_ = attached;
  }

 private:
  webrtc::Mutex mutex_;
  const Sink sink_;
  bool attached_ RTC_GUARDED_BY(mutex_) = false;
};

StatsReporter::StatsReporter(rtc::Thread* thread,
                             rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> safety,
                             Sink sink)
    : thread_(thread),
      safety_(std::move(safety)),
      collector_(rtc::make_ref_counted<Collector>(std::move(sink))) {}

StatsReporter::~StatsReporter() {
  collector_->set_attached(false);
}

void StatsReporter::Start(rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection) {
  RTC_DCHECK_RUN_ON(thread_);
  connection_ = std::move(connection);
  collector_->set_attached(true);
  // The pre-increment gives this chain a number no earlier chain has, so calling Start twice
  // without Stop still leaves one chain running.
  Tick(++generation_);
}

void StatsReporter::Stop() {
  RTC_DCHECK_RUN_ON(thread_);
  collector_->set_attached(false);
  connection_ = nullptr;
  ++generation_;
}

void StatsReporter::Tick(uint64_t generation) {
  thread_->PostDelayedTask(webrtc::SafeTask(safety_,
                                            [this, generation] {
                                              RTC_DCHECK_RUN_ON(thread_);
                                              // The chain ends with its connection, also when
                                              // a new one stands.
                                              if (generation != generation_ || !connection_)
                                                return;
                                              connection_->GetStats(collector_.get());
                                              // The next tick is posted only after this request,
                                              // so each chain keeps a single pending task.
                                              Tick(generation);
                                            }),
                           webrtc::TimeDelta::Millis(kStatsIntervalMs));
}
