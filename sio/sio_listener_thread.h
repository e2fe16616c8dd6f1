// The thread that runs a client's listeners and event handlers ("sio_listener"), one at a
// time in the order the network thread hands them over. A listener may wait as long as it
// likes (for the program's main thread, a script call): the network thread goes on
// answering the server's pings meanwhile, so the connection and the ids it holds stay.
#ifndef SIO_SIO_LISTENER_THREAD_H_
#define SIO_SIO_LISTENER_THREAD_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace sio::internal {

class ListenerThread {
 public:
  ListenerThread();
  // Stop().
  ~ListenerThread();
  ListenerThread(const ListenerThread&) = delete;
  ListenerThread& operator=(const ListenerThread&) = delete;

  // Any thread. Tasks posted after Stop() are dropped.
  void Post(std::function<void()> task);
  bool IsCurrent() const;
  // Whether, within |limit|, nothing is queued and nothing runs.
  bool WaitIdle(std::chrono::milliseconds limit);
  // Drops what is still queued and ends the thread once its running task returns: waits for
  // that, except on the thread itself, which ends on its own after the task.
  void Stop();

 private:
  // Shared with the thread, which may outlive this object when stopped from inside a task.
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks;
    bool running = false;
    bool stopped = false;
  };
  static void Run(const std::shared_ptr<State>& state);

  const std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace sio::internal

#endif  // SIO_SIO_LISTENER_THREAD_H_
