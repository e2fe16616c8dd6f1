// The four WebRTC threads a peer owns for its whole life.
#ifndef PEER_CALL_PEER_THREADS_H_
#define PEER_CALL_PEER_THREADS_H_

#include <memory>

#include "rtc_base/thread.h"

class PeerThreads {
 public:
  // Creates, names and starts "network_thread" (with a physical socket
  // server), "worker_thread", "signaling_thread" and "task_thread", in this
  // order.
  PeerThreads();
  // Stops them in the same order; each stop quits the loop and joins.
  ~PeerThreads();
  PeerThreads(const PeerThreads&) = delete;
  PeerThreads& operator=(const PeerThreads&) = delete;

  rtc::Thread* network() const { return network_.get(); }
  rtc::Thread* worker() const { return worker_.get(); }
  rtc::Thread* signaling() const { return signaling_.get(); }
  // Started and stopped with the others; nothing is posted to it.
  rtc::Thread* task() const { return task_.get(); }

 private:
  std::unique_ptr<rtc::Thread> network_;
  std::unique_ptr<rtc::Thread> worker_;
  std::unique_ptr<rtc::Thread> signaling_;
  std::unique_ptr<rtc::Thread> task_;
};

#endif  // PEER_CALL_PEER_THREADS_H_
