// The client: owns the network thread and the pieces that run on it (the Engine.IO
// connection machine and the namespace dispatcher), hands every call over to that thread,
// and runs the listeners and event handlers on a thread of their own, so that none of them
// holds up the heartbeat. Part of the network unit (C++17, see sio.cmake).
#include "sio/sio_client.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "sio/sio_dispatcher.h"
#include "sio/sio_engine.h"
#include "sio/sio_listener_thread.h"
#include "sio/sio_listeners.h"
#include "sio/sio_log.h"
#include "sio/sio_thread_check.h"

namespace sio {

namespace {

constexpr char kThreadName[] = "sio_network";
// Slice of the sync_close() wait between two runs of the caller's pump.
constexpr int kPumpSliceMs = 5;

}  // namespace

class client_impl : public std::enable_shared_from_this<client_impl> {
 public:
  client_impl();
  ~client_impl();

  internal::Listeners& listeners() { return listeners_; }
  internal::EngineSettings& settings() { return engine_.settings(); }

  // Any thread.
  void Connect(const std::string& url,
               const std::map<std::string, std::string>& query,
               const std::map<std::string, std::string>& headers);
  std::shared_ptr<socket> Socket(const std::string& nsp);
  void Close();
  void SyncClose(const std::function<void()>& pump);
  bool Opened() const { return engine_.Opened(); }
  std::string SessionId() const { return engine_.SessionId(); }

 private:
  void Post(std::function<void()> task) { asio::post(io_, std::move(task)); }
  void StartThreadLocked();
  void Run();
  // Network thread: a stopping close has finished.
  void StopLoop();
  // Until no listener is queued or runs; |pump| between short waits.
  void WaitForListeners(const std::function<void()>& pump);

  const std::shared_ptr<internal::NetworkThread> network_thread_ =
      std::make_shared<internal::NetworkThread>();
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  // Before the listeners, which hand it their calls; stopped first of all.
  internal::ListenerThread listener_thread_;
  internal::Listeners listeners_;
  internal::NamespaceDispatcher dispatcher_;
  internal::EngineConnection engine_;

  // Start and end of the network thread. Recursive: a pump run by sync_close may call in.
  std::recursive_mutex control_mutex_;
  std::thread thread_;
  std::mutex done_mutex_;
  std::condition_variable done_cv_;
  bool done_ = true;
  // Connects of other threads posted but not yet run. A loop that a close from a listener
  // stops meanwhile runs again for them instead of ending with them still queued.
  int connects_queued_ = 0;
};

client_impl::client_impl()
    : listeners_([this](std::function<void()> task) { listener_thread_.Post(std::move(task)); }),
      dispatcher_(network_thread_,
                  listeners_,
                  [this](std::function<void()> task) { Post(std::move(task)); }),
      engine_(io_, *network_thread_, listeners_, dispatcher_, [this] { StopLoop(); }) {
  dispatcher_.set_link(&engine_);
}

client_impl::~client_impl() {
  // No listener runs into what goes below; on the listener thread itself (the client
  // destroyed in its own listener) that thread ends once its listener returns.
  listener_thread_.Stop();
  // The thread holds a reference to this object while it runs, so it has ended here, or
  // it is this very thread finishing.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

void client_impl::StartThreadLocked() {
  {
    std::lock_guard<std::mutex> lock(done_mutex_);
    if (!done_)
      return;
  }
  if (thread_.joinable())
    thread_.join();
  io_.restart();
  work_.emplace(io_.get_executor());
  {
    std::lock_guard<std::mutex> lock(done_mutex_);
    done_ = false;
  }
  thread_ = std::thread([self = shared_from_this()] { self->Run(); });
}

void client_impl::Run() {
  pthread_setname_np(pthread_self(), kThreadName);
  network_thread_->Attach();
  for (;;) {
    try {
      io_.run();
    } catch (const std::exception& e) {
      SIO_LOG(kError) << "sio network thread, handler threw: " << e.what();
      continue;
    }
    // Decided under the same lock that Connect() counts under, so that no connect is
    // posted between this look and the end of the thread.
    std::lock_guard<std::mutex> lock(done_mutex_);
    if (connects_queued_ == 0) {
      network_thread_->Detach();
      done_ = true;
      break;
    }
    io_.restart();
    work_.emplace(io_.get_executor());
  }
  done_cv_.notify_all();
}

void client_impl::StopLoop() {
  SIO_DCHECK_RUN_ON(*network_thread_);
  // Connections still winding down are cut by the stop.
  work_.reset();
  io_.stop();
}

void client_impl::Connect(const std::string& url,
                          const std::map<std::string, std::string>& query,
                          const std::map<std::string, std::string>& headers) {
  auto task = [this, url, query, headers] { engine_.Connect(url, query, headers); };
  // On the network thread the loop runs; taking the control lock there could wait for a
  // sync_close() that waits for this very thread.
  if (network_thread_->IsCurrent()) {
    Post(std::move(task));
    return;
  }
  // A listener's connect while another thread's sync_close() waits for the listeners to
  // finish: the close wins.
  std::unique_lock<std::recursive_mutex> lock(control_mutex_, std::defer_lock);
  if (listener_thread_.IsCurrent() && !lock.try_lock()) {
    SIO_LOG(kWarning) << "sio connect from a listener, dropped while the client closes";
    return;
  }
  if (!lock.owns_lock())
    lock.lock();
  StartThreadLocked();
  {
    std::lock_guard<std::mutex> done_lock(done_mutex_);
    ++connects_queued_;
  }
  Post([this, task = std::move(task)] {
    {
      std::lock_guard<std::mutex> done_lock(done_mutex_);
      --connects_queued_;
    }
    task();
  });
}

std::shared_ptr<socket> client_impl::Socket(const std::string& nsp) {
  // The socket keeps the dispatcher through this object, which it may outlive.
  return dispatcher_.Socket(
      nsp, std::shared_ptr<internal::NamespaceDispatcher>(shared_from_this(), &dispatcher_));
}

void client_impl::Close() {
  Post([this] { engine_.Close(false); });
}

void client_impl::SyncClose(const std::function<void()>& pump) {
  if (network_thread_->IsCurrent()) {
    // The thread cannot wait for itself: it ends once the close is done.
    engine_.Close(true);
    return;
  }
  if (listener_thread_.IsCurrent()) {
    // Nor can a listener wait for the listeners to finish.
    Post([this] { engine_.Close(true); });
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  bool ended;
  {
    std::lock_guard<std::mutex> done_lock(done_mutex_);
    ended = done_;
  }
  if (ended) {
    if (thread_.joinable())
      thread_.join();
    WaitForListeners(pump);
    return;
  }
  Post([this] { engine_.Close(true); });
  for (;;) {
    {
      std::unique_lock<std::mutex> done_lock(done_mutex_);
      if (done_cv_.wait_for(done_lock, std::chrono::milliseconds(kPumpSliceMs),
                            [this] { return done_; }))
        break;
    }
    if (pump)
      pump();
  }
  thread_.join();
  WaitForListeners(pump);
}

void client_impl::WaitForListeners(const std::function<void()>& pump) {
  // The close listener and whatever came before it: after sync_close() none runs any more.
  while (!listener_thread_.WaitIdle(std::chrono::milliseconds(kPumpSliceMs))) {
    if (pump)
      pump();
  }
}

// ---- client ------------------------------------------------------------------------------

client::client() : impl_(std::make_shared<client_impl>()) {}

client::~client() {
  impl_->listeners().ClearConnection();
  impl_->listeners().ClearSocket();
  impl_->SyncClose(nullptr);
}

void client::set_open_listener(con_listener l) {
  impl_->listeners().Replace(&internal::Listeners::Set::open, std::move(l));
}
void client::set_fail_listener(con_listener l) {
  impl_->listeners().Replace(&internal::Listeners::Set::fail, std::move(l));
}
void client::set_reconnecting_listener(con_listener l) {
  impl_->listeners().Replace(&internal::Listeners::Set::reconnecting, std::move(l));
}
void client::set_reconnect_listener(reconnect_listener l) {
  impl_->listeners().Replace(&internal::Listeners::Set::reconnect, std::move(l));
}
void client::set_close_listener(close_listener l) {
  impl_->listeners().Replace(&internal::Listeners::Set::close, std::move(l));
}
void client::set_socket_open_listener(socket_listener l) {
  impl_->listeners().Replace(&internal::Listeners::Set::socket_open, std::move(l));
}
void client::set_socket_close_listener(socket_listener l) {
  impl_->listeners().Replace(&internal::Listeners::Set::socket_close, std::move(l));
}
void client::clear_con_listeners() {
  impl_->listeners().ClearConnection();
}
void client::clear_socket_listeners() {
  impl_->listeners().ClearSocket();
}

void client::set_reconnect_attempts(unsigned attempts) {
  impl_->settings().reconnect_attempts.store(attempts);
}
void client::set_reconnect_delay(unsigned ms) {
  impl_->settings().reconnect_delay.store(ms);
}
void client::set_reconnect_delay_max(unsigned ms) {
  impl_->settings().reconnect_delay_max.store(ms);
}
void client::set_connect_timeout(unsigned ms) {
  impl_->settings().connect_timeout.store(std::max(ms, 1u));
}
void client::set_ca_file(const std::string& path) {
  impl_->settings().SetCaFile(path);
}

void client::connect(const std::string& uri) {
  impl_->Connect(uri, {}, {});
}
void client::connect(const std::string& uri, const std::map<std::string, std::string>& query) {
  impl_->Connect(uri, query, {});
}
void client::connect(const std::string& uri,
                     const std::map<std::string, std::string>& query,
                     const std::map<std::string, std::string>& http_extra_headers) {
  impl_->Connect(uri, query, http_extra_headers);
}

std::shared_ptr<sio::socket> client::socket(const std::string& nsp) {
  return impl_->Socket(nsp);
}

bool client::opened() const {
  return impl_->Opened();
}

std::string client::get_sessionid() const {
  return impl_->SessionId();
}

void client::close() {
  impl_->Close();
}

void client::sync_close(const std::function<void()>& pump) {
  impl_->SyncClose(pump);
}

}  // namespace sio
