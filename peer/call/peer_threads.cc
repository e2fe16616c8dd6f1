/*
 * Owns a peer's four WebRTC threads: the constructor creates, names and starts each in member
 * order, a failed start aborting through RTC_CHECK with the thread's name, and the destructor
 * stops them in that order.
 */
#include "peer/call/peer_threads.h"

#include "rtc_base/checks.h"

namespace {

std::unique_ptr<rtc::Thread> StartThread(std::unique_ptr<rtc::Thread> thread, const char* name) {
  thread->SetName(name, nullptr);
  RTC_CHECK(thread->Start()) << name;
  return thread;
}

}  // namespace

PeerThreads::PeerThreads()
    : network_(StartThread(rtc::Thread::CreateWithSocketServer(), "network_thread")),
      worker_(StartThread(rtc::Thread::Create(), "worker_thread")),
      signaling_(StartThread(rtc::Thread::Create(), "signaling_thread")),
      task_(StartThread(rtc::Thread::Create(), "task_thread")) {}

PeerThreads::~PeerThreads() {
  network_->Stop();
  worker_->Stop();
  signaling_->Stop();
  task_->Stop();
}
