/*
 * Implements one namespace socket: any thread registers handlers and queues encoded event frames
 * under one mutex, and the dispatcher takes handlers and queued frames back out under that same
 * mutex. emit encodes first, then queues the frame and wakes the dispatcher only when the queue
 * was empty. The join state and the awaited acknowledgements are touched only on the network
 * thread, as SIO_DCHECK_RUN_ON checks, while connected_ is atomic so connected() can be read
 * anywhere. close() marks the socket closed for good and hands it to the dispatcher.
 */
#include "sio/sio_socket.h"

#include <optional>
#include <utility>

#include "sio/sio_dispatcher.h"
#include "sio/sio_log.h"
#include "sio/sio_packet.h"
#include "sio/sio_thread_check.h"

namespace sio {

socket::socket(std::weak_ptr<internal::NamespaceDispatcher> owner,
               std::shared_ptr<const internal::NetworkThread> network_thread,
               std::string nsp)
    : owner_(std::move(owner)), network_thread_(std::move(network_thread)), nsp_(std::move(nsp)) {}

socket::~socket() = default;

void socket::on(const std::string& event_name, event_listener_aux func) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!func) {
    handlers_.erase(event_name);
    return;
  }
  // Both listener forms are wrapped into the one handler signature the dispatcher calls; this form
  // passes only the first argument and lets the listener fill ack itself.
  handlers_[event_name] = [func = std::move(func)](
                              const std::string& name, const message::list& args, bool need_ack,
                              message::list& ack) { func(name, args.at(0), need_ack, ack); };
}

void socket::on(const std::string& event_name, event_listener func) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!func) {
    handlers_.erase(event_name);
    return;
  }
  handlers_[event_name] = [func = std::move(func)](const std::string& name,
                                                   const message::list& args, bool need_ack,
                                                   message::list& ack) {
    // The listener fills the event's acknowledgement through put_ack_message, and it is moved into
    // ack only after the listener returns.
    event ev(name, args, need_ack);
    func(ev);
    ack = ev.get_ack_message();
  };
}

void socket::off(const std::string& event_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_.erase(event_name);
}

void socket::off_all() {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_.clear();
}

void socket::on_error(error_listener func) {
  std::lock_guard<std::mutex> lock(mutex_);
  error_listener_ = std::move(func);
}

void socket::off_error() {
  std::lock_guard<std::mutex> lock(mutex_);
  error_listener_ = nullptr;
}

void socket::emit(const std::string& name, const message::list& args, ack_listener ack) {
  // An id is drawn only when an acknowledgement is wanted, and -1 means none, as in
  // SocketPacket::id; fetch_add keeps ids unique across threads, starting at 0.
  const int64_t id = ack ? next_id_.fetch_add(1) : -1;
  // Encoding happens before the lock and before the closed check, so an argument list that cannot
  // be encoded is dropped without touching the queue.
  std::optional<std::string> frame = packet::EncodeEventFrame(nsp_, name, args, id);
  if (!frame) {
    SIO_LOG(kError) << "sio emit dropped, arguments cannot be encoded, name=" << name;
    return;
  }
  // The owner is locked outside the mutex; a dispatcher that is already gone is treated like a
  // closed socket.
  std::shared_ptr<internal::NamespaceDispatcher> owner = owner_.lock();
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || !owner) {
      SIO_LOG(kWarning) << "sio emit dropped, socket closed, name=" << name;
      return;
    }
    if (queue_.size() >= kMaxQueued) {
      SIO_LOG(kError) << "sio emit dropped, queue full, name=" << name;
      return;
    }
    // Only the emit that finds the queue empty wakes the dispatcher: three emits in a row on an
    // idle queue give one WakeSocket call, with the other two waiting behind the first.
    wake = queue_.empty();
    queue_.push_back({std::move(*frame), id, std::move(ack)});
  }
  // The dispatcher is woken after the lock is released, so it can call PopQueued without blocking
  // on mutex_.
  if (wake)
    owner->WakeSocket(shared_from_this());
}

void socket::close() {
  std::shared_ptr<internal::NamespaceDispatcher> owner = owner_.lock();
  size_t dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second close does nothing; closed_ also makes later emits and CanJoin refuse.
    if (closed_)
      return;
    closed_ = true;
    dropped = queue_.size();
    queue_.clear();
  }
  if (dropped)
    SIO_LOG(kWarning) << "sio socket closed, queued emits dropped, count=" << dropped;
  // The dispatcher is told only after the queue is emptied and the lock dropped.
  if (owner)
    owner->CloseSocket(shared_from_this());
}

// ---- The dispatcher's side ---------------------------------------------------------------

socket::handler socket::Handler(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handlers_.find(name);
  // A copy of the handler is returned, so it runs without holding mutex_, and a later on or off
  // cannot change a call already under way.
  return it == handlers_.end() ? nullptr : it->second;
}

bool socket::PopQueued(Outgoing* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty())
    return false;
  *out = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

bool socket::CanJoin() {
  SIO_DCHECK_RUN_ON(*network_thread_);
  // Refused while a join is under way or done; closed_ is read under the mutex because close sets
  // it from any thread.
  if (connecting_ || connected_.load())
    return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return !closed_;
}

void socket::SetJoining(bool joining) {
  SIO_DCHECK_RUN_ON(*network_thread_);
  connecting_ = joining;
}

bool socket::SetConnected() {
  SIO_DCHECK_RUN_ON(*network_thread_);
  // A second connect reply returns false and changes nothing.
  if (connected_.load())
    return false;
  connecting_ = false;
  connected_.store(true);
  return true;
}

bool socket::SetDisconnected() {
  SIO_DCHECK_RUN_ON(*network_thread_);
  connecting_ = false;
  // exchange clears the flag and reports whether it was set in one atomic step.
  return connected_.exchange(false);
}

socket::error_listener socket::SetRefused(size_t* dropped) {
  SIO_DCHECK_RUN_ON(*network_thread_);
  connecting_ = false;
  std::lock_guard<std::mutex> lock(mutex_);
  *dropped = queue_.size();
  queue_.clear();
  return error_listener_;
}

bool socket::AwaitAck(int64_t id, ack_listener ack) {
  SIO_DCHECK_RUN_ON(*network_thread_);
  // When full the listener is not stored and the caller gets false; a repeated id replaces the
  // listener stored before it.
  if (acks_.size() >= kMaxPendingAcks)
    return false;
  acks_[id] = std::move(ack);
  return true;
}

socket::ack_listener socket::TakeAck(int64_t id) {
  SIO_DCHECK_RUN_ON(*network_thread_);
  // Each listener is handed out once; an unknown or already taken id yields nullptr.
  auto it = acks_.find(id);
  if (it == acks_.end())
    return nullptr;
  ack_listener ack = std::move(it->second);
  acks_.erase(it);
  return ack;
}

size_t socket::DropAcks() {
  SIO_DCHECK_RUN_ON(*network_thread_);
  // The listeners are discarded without being called.
  size_t count = acks_.size();
  acks_.clear();
  return count;
}

}  // namespace sio
