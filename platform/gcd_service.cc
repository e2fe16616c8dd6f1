/*
 * Runs blocks on one main thread through a GLib main context. Any thread can queue a block without
 * waiting (Submit) or wait for it to finish (Invoke), and a custom GSource runs queued blocks when
 * the context iterates on the bound thread. BindMainThread fixes that thread; before binding,
 * whichever thread iterates the context runs them. WaitServingMainQueue lets the main thread wait
 * on a condition while it keeps running blocks. Stopping drops queued blocks and fails their
 * synchronous waiters with MainQueueStopped.
 */
#include "platform/gcd_service.h"

#include <glib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace quorvale {
namespace {

// How often a waiting thread looks at its condition when nothing wakes it.
constexpr std::chrono::milliseconds kWaitSlice{2};

// The waiting side of one synchronous submission.
struct Completion {
  // All four fields are read and written under this mutex.
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::exception_ptr error;

  // Notifying while the lock is held means the waiter sees done and error set together.
  void Finish(std::exception_ptr result) {
    std::lock_guard<std::mutex> lock(mutex);
    error = std::move(result);
    done = true;
    done_changed.notify_all();
  }
};

struct Entry {
  GCDService::Block block;
  std::shared_ptr<Completion> completion;  // null for an asynchronous block
};

}  // namespace

// Owns a GSource attached to its context; entries_, stopped_, bound_ and main_thread_ are guarded
// by mutex_.
class DispatchQueue {
 public:
  explicit DispatchQueue(GMainContext* context);
  ~DispatchQueue();

  bool Bind();
  bool IsCurrent() const;
  bool Push(Entry entry);
  // Runs the oldest block, when there is one and this thread may run it.
  bool RunOne();
  // Runs the blocks queued when it starts, so that blocks which submit more
  // blocks cannot starve the context's other sources.
  void RunQueued();
  bool HasRunnable() const;
  // Sleeps until `until`, or until a block is queued when `serving`.
  void WaitForWork(std::chrono::steady_clock::time_point until, bool serving);
  void Stop();
  bool stopped() const;
  size_t pending() const;

 private:
  // The GSource must come first, because glib hands back a GSource* that is cast to Source*;
  // g_source_new allocates sizeof(Source) for it.
  struct Source {
    GSource base;
    DispatchQueue* queue;
  };
  static gboolean Prepare(GSource* source, gint* timeout);
  static gboolean Check(GSource* source);
  static gboolean Dispatch(GSource* source, GSourceFunc, gpointer);
  static GSourceFuncs source_funcs_;

  bool HasRunnableLocked() const;

  GMainContext* const context_;
  GSource* source_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable work_added_;
  std::deque<Entry> entries_;
  bool stopped_ = false;
  bool bound_ = false;
  std::thread::id main_thread_;
};

GSourceFuncs DispatchQueue::source_funcs_ = {&DispatchQueue::Prepare, &DispatchQueue::Check,
                                             &DispatchQueue::Dispatch, nullptr};

// Takes its own reference on the context; null means the default context.
DispatchQueue::DispatchQueue(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())) {
  source_ = g_source_new(&source_funcs_, sizeof(Source));
  reinterpret_cast<Source*>(source_)->queue = this;
  g_source_set_name(source_, "quorvale main queue");
  // A block that runs a nested main loop must not stop later blocks.
  g_source_set_can_recurse(source_, TRUE);
  g_source_attach(source_, context_);
}

// Stop runs before the source goes, so callers waiting in Invoke wake with MainQueueStopped.
DispatchQueue::~DispatchQueue() {
  Stop();
  g_source_destroy(source_);
  g_source_unref(source_);
  g_main_context_unref(context_);
}

// The first call records the thread. Later calls never rebind: they return true only on that same
// thread.
bool DispatchQueue::Bind() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bound_)
    return main_thread_ == std::this_thread::get_id();
  main_thread_ = std::this_thread::get_id();
  bound_ = true;
  return true;
}

bool DispatchQueue::IsCurrent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bound_ && main_thread_ == std::this_thread::get_id();
}

// The notify wakes WaitForWork. The wakeup after unlocking makes a context asleep in poll run
// Prepare again. After Stop the entry, and its block, is discarded.
bool DispatchQueue::Push(Entry entry) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_)
      return false;
    entries_.push_back(std::move(entry));
    work_added_.notify_all();
  }
  g_main_context_wakeup(context_);
  return true;
}

bool DispatchQueue::HasRunnableLocked() const {
  // Before binding, whichever thread iterates the context runs the blocks.
  return !entries_.empty() && (!bound_ || main_thread_ == std::this_thread::get_id());
}

bool DispatchQueue::HasRunnable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return HasRunnableLocked();
}

// The block runs outside the lock, so it can queue more blocks; a throw is caught and sent to the
// waiter.
bool DispatchQueue::RunOne() {
  Entry entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!HasRunnableLocked())
      return false;
    entry = std::move(entries_.front());
    entries_.pop_front();
  }
  std::exception_ptr error;
  try {
    entry.block();
  } catch (...) {
    error = std::current_exception();
  }
  // The block's captures go before its caller wakes and leaves their scope.
  entry.block = nullptr;
  if (entry.completion) {
    entry.completion->Finish(std::move(error));
  } else if (error) {
    g_warning("GCDService: an asynchronous block threw; the queue goes on");
  }
  return true;
}

// The count is fixed at the start. With 3 queued, where the first queues 2 more, this dispatch
// runs 3 and the context's next iteration runs the other 2.
void DispatchQueue::RunQueued() {
  size_t queued = pending();
  while (queued-- > 0 && RunOne()) {
  }
}

void DispatchQueue::WaitForWork(std::chrono::steady_clock::time_point until, bool serving) {
  std::unique_lock<std::mutex> lock(mutex_);
  // When not serving, the predicate is always false, so the wait lasts until `until` whatever is
  // queued.
  work_added_.wait_until(lock, until, [&] { return serving && HasRunnableLocked(); });
}

void DispatchQueue::Stop() {
  // Blocks are destroyed and waiters finished outside mutex_, so waking waiters never contend with
  // a held queue lock.
  std::deque<Entry> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    dropped.swap(entries_);
    work_added_.notify_all();
  }
  for (Entry& entry : dropped) {
    entry.block = nullptr;
    if (entry.completion)
      entry.completion->Finish(std::make_exception_ptr(MainQueueStopped()));
  }
}

bool DispatchQueue::stopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

size_t DispatchQueue::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

gboolean DispatchQueue::Prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return reinterpret_cast<Source*>(source)->queue->HasRunnable();
}

gboolean DispatchQueue::Check(GSource* source) {
  return reinterpret_cast<Source*>(source)->queue->HasRunnable();
}

gboolean DispatchQueue::Dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<Source*>(source)->queue->RunQueued();
  return G_SOURCE_CONTINUE;
}

GCDService& GCDService::Shared() {
  // Never deleted, so it outlives static destruction.
  static GCDService* const shared = new GCDService();
  return *shared;
}

GCDService::GCDService(GMainContext* context) : main_queue_(new DispatchQueue(context)) {}

GCDService::~GCDService() {
  delete main_queue_;
}

bool GCDService::BindMainThread() {
  return main_queue_->Bind();
}

bool GCDService::IsMainQueue() const {
  return main_queue_->IsCurrent();
}

// Only the main queue exists; any other pointer aborts the process through g_error.
void GCDService::CheckQueue(DispatchQueue* queue) const {
  if (queue != main_queue_)
    g_error("GCDService: unknown queue");
}

bool GCDService::Submit(DispatchQueue* queue, Block block) {
  CheckQueue(queue);
  if (!block)
    g_error("GCDService::Submit: empty block");
  return queue->Push({std::move(block), nullptr});
}

bool GCDService::SubmitToMainQueue(Block block) {
  return Submit(main_queue_, std::move(block));
}

void GCDService::Invoke(DispatchQueue* queue, Block block) {
  CheckQueue(queue);
  if (!block)
    g_error("GCDService::Invoke: empty block");
  // On the bound thread the block runs inline, because waiting for the queue there would never
  // end; its exceptions propagate directly.
  if (queue->IsCurrent()) {
    block();
    return;
  }
  auto completion = std::make_shared<Completion>();
  // Once stopped, the block never runs, so the caller gets the exception instead of waiting
  // forever.
  if (!queue->Push({std::move(block), completion}))
    throw MainQueueStopped();
  std::unique_lock<std::mutex> lock(completion->mutex);
  // No timeout: this returns only when RunOne or Stop finishes the completion.
  completion->done_changed.wait(lock, [&] { return completion->done; });
  // The waiter takes the only reference, so the exception dies on this thread whatever the
  // main thread does with the completion afterwards.
  std::exception_ptr error = std::move(completion->error);
  lock.unlock();
  if (error)
    std::rethrow_exception(error);
}

void GCDService::InvokeToMainQueue(Block block) {
  Invoke(main_queue_, std::move(block));
}

// Returns done() as it stands at the deadline. On the main thread, queued blocks run between
// checks; on other threads it rechecks every 2 ms slice, so a 10 ms timeout takes about five
// slices.
bool GCDService::WaitServingMainQueue(const std::function<bool()>& done,
                                      std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const bool serve = main_queue_->IsCurrent();
  while (!done()) {
    // After each block, done is checked again before anything else runs.
    if (serve && main_queue_->RunOne())
      continue;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return done();
    main_queue_->WaitForWork(std::min(deadline, now + kWaitSlice), serve);
  }
  return true;
}

void GCDService::StopMainQueue() {
  main_queue_->Stop();
}

bool GCDService::IsMainQueueStopped() const {
  return main_queue_->stopped();
}

size_t GCDService::PendingBlocks() const {
  return main_queue_->pending();
}

void InvokeToMainQueue(std::function<void()> block) {
  if (!block)
    g_error("InvokeToMainQueue: empty block");
  GCDService::Shared().InvokeToMainQueue(std::move(block));
}

bool IsMainQueue() {
  return GCDService::Shared().IsMainQueue();
}

}  // namespace quorvale
