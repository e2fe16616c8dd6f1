// The main queue: blocks run on the main thread, which iterates the GLib
// default main context, in place of Grand Central Dispatch's main queue.
//
// The main thread is the thread that calls BindMainThread(), once, at the
// start of the program (before other threads use the service). Blocks
// submitted asynchronously run in strict submission order, drained by one
// GLib source; a synchronous submission runs inline on the main thread and
// otherwise waits for the main thread, and the block's exception is rethrown
// to the waiting caller. At shutdown StopMainQueue() releases every waiting
// caller, so nothing waits for a main loop that no longer runs.
#ifndef PLATFORM_GCD_SERVICE_H_
#define PLATFORM_GCD_SERVICE_H_

#include <stddef.h>

#include <chrono>
#include <functional>
#include <stdexcept>

typedef struct _GMainContext GMainContext;

namespace quorvale {

// Thrown to a synchronous caller whose block will not run: the main queue
// was stopped before or while it waited.
class MainQueueStopped : public std::runtime_error {
 public:
  MainQueueStopped() : std::runtime_error("main queue stopped") {}
};

// A serial queue of blocks. The main queue is the one kind there is.
class DispatchQueue;

class GCDService {
 public:
  using Block = std::function<void()>;

  // The process-wide service on the default main context. Never destroyed,
  // so no teardown runs from a static destructor.
  static GCDService& Shared();

  // A service of its own on `context` (null: the default main context);
  // destroy it on its main thread.
  explicit GCDService(GMainContext* context = nullptr);
  ~GCDService();
  GCDService(const GCDService&) = delete;
  GCDService& operator=(const GCDService&) = delete;

  // Makes the calling thread the main thread. True when it is now (or
  // already was) bound to the calling thread, false when another thread is.
  bool BindMainThread();
  // Whether the calling thread is the main thread.
  bool IsMainQueue() const;

  DispatchQueue* MainQueue() const { return main_queue_; }

  // Queues the block and returns at once. False, and the block is dropped,
  // once the queue has stopped.
  bool Submit(DispatchQueue* queue, Block block);
  bool SubmitToMainQueue(Block block);

  // Runs the block on the queue and returns when it has run, rethrowing what
  // it threw. Inline when the caller already runs on the queue. Throws
  // MainQueueStopped when the queue stops first.
  void Invoke(DispatchQueue* queue, Block block);
  void InvokeToMainQueue(Block block);

  // Waits until `done` returns true or `timeout` passes; returns `done`'s
  // last answer. On the main thread it keeps running main-queue blocks
  // meanwhile, so a thread it waits for may still invoke the main queue.
  bool WaitServingMainQueue(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // Shutdown: pending asynchronous blocks are dropped, waiting callers get
  // MainQueueStopped, later submissions from other threads fail at once.
  // Synchronous calls on the main thread still run inline.
  void StopMainQueue();
  bool IsMainQueueStopped() const;

  // Blocks queued and not yet started.
  size_t PendingBlocks() const;

 private:
  void CheckQueue(DispatchQueue* queue) const;

  DispatchQueue* const main_queue_;
};

// Runs the block on the shared main queue and returns when it has run.
void InvokeToMainQueue(std::function<void()> block);
// Whether the calling thread is the shared service's main thread.
bool IsMainQueue();

}  // namespace quorvale

#endif  // PLATFORM_GCD_SERVICE_H_
