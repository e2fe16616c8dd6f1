/*
 * Runs posted tasks one at a time on a dedicated thread, in the order they were posted. The object
 * and the thread share a State through a shared_ptr, so the loop keeps its queue, lock and flags
 * even when Stop() was called from inside a task and the object is gone. Post and Stop work on
 * that state under its mutex. WaitIdle waits on the idle condition that the loop signals.
 */
#include "sio/sio_listener_thread.h"

#include <pthread.h>

#include <exception>
#include <utility>

#include "sio/sio_log.h"

namespace sio::internal {

namespace {
constexpr char kThreadName[] = "sio_listener";
}  // namespace

// state_ is declared before thread_, so it already exists when the lambda copies it; that copy
// keeps the state alive for the thread.
ListenerThread::ListenerThread() : thread_([state = state_] { Run(state); }) {
  id_ = thread_.get_id();
}

ListenerThread::~ListenerThread() {
  Stop();
}

void ListenerThread::Run(const std::shared_ptr<State>& state) {
  // The name fits within the 15-character limit that Linux puts on thread names.
  pthread_setname_np(pthread_self(), kThreadName);
  std::unique_lock<std::mutex> lock(state->mutex);
  for (;;) {
    state->wake.wait(lock, [&] { return state->stopped || !state->tasks.empty(); });
    if (state->stopped)
      break;
    std::function<void()> task = std::move(state->tasks.front());
    state->tasks.pop_front();
    // Set before unlocking, so WaitIdle never sees an empty queue with nothing running while a
    // task has just been taken.
    state->running = true;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      SIO_LOG(kError) << "sio listener task threw: " << e.what();
    } catch (...) {
      SIO_LOG(kError) << "sio listener task threw";
    }
    // Whatever the task held goes before the next one starts, and before it counts idle.
    task = nullptr;
    lock.lock();
    state->running = false;
    if (state->tasks.empty())
      state->idle.notify_all();
  }
  // Lets callers in WaitIdle return once the loop has ended.
  state->running = false;
  state->idle.notify_all();
}

void ListenerThread::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopped)
      return;
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notify_one();
}

bool ListenerThread::IsCurrent() const {
  return std::this_thread::get_id() == id_;
}

bool ListenerThread::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->idle.wait_for(
      lock, limit, [&] { return state_->stopped || (state_->tasks.empty() && !state_->running); });
}

void ListenerThread::Stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopped = true;
    dropped.swap(state_->tasks);
  }
  state_->wake.notify_all();
  if (!dropped.empty())
    SIO_LOG(kWarning) << "sio listener tasks dropped at the end, count=" << dropped.size();
  // Destroyed here, outside the lock: a task may hold the last reference to anything.
  dropped.clear();
  if (!thread_.joinable())
    return;
  // A thread cannot join itself, so when stopped from a task it is detached and ends after that
  // task returns.
  if (IsCurrent())
    thread_.detach();
  else
    thread_.join();
}

}  // namespace sio::internal
