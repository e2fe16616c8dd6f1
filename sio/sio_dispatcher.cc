/*
 * Keeps a client's sockets by normalized namespace and carries socket.io packets between them and
 * the session link. Socket(), WakeSocket() and CloseSocket() may run on any thread: they touch
 * only the map under sockets_mutex_ and post the real work (Join, Flush, Leave) to the network
 * thread through post_. Session events fan out over a copy of the map. Events and acks from the
 * server run on the listener thread through listeners_.Run, and an ack reply built there goes back
 * to the network thread to be sent.
 */
#include "sio/sio_dispatcher.h"

#include <exception>
#include <optional>
#include <utility>

#include "sio/sio_log.h"

namespace sio::internal {

NamespaceDispatcher::NamespaceDispatcher(std::shared_ptr<const NetworkThread> network_thread,
                                         Listeners& listeners,
                                         std::function<void(std::function<void()>)> post)
    : network_thread_(std::move(network_thread)), listeners_(listeners), post_(std::move(post)) {}

// Spellings that normalize to the same key share one socket: a repeat call returns the stored
// object and posts nothing. A new socket is stored under the lock, and its join is posted only
// after the lock is released.
std::shared_ptr<socket> NamespaceDispatcher::Socket(const std::string& nsp,
                                                    std::weak_ptr<NamespaceDispatcher> self) {
  std::string key = packet::NormalizeNamespace(nsp);
  std::shared_ptr<socket> s;
  {
    std::lock_guard<std::mutex> lock(sockets_mutex_);
    auto it = sockets_.find(key);
    if (it != sockets_.end())
      return it->second;
    s.reset(new socket(std::move(self), network_thread_, key));
    sockets_[key] = s;
  }
  // The join runs later on the network thread; if the session is not open by then, OnSessionOpen
  // joins the socket at the next open.
  post_([this, s] {
    if (LinkOpen())
      Join(s);
  });
  return s;
}

void NamespaceDispatcher::WakeSocket(std::shared_ptr<socket> s) {
  post_([this, s = std::move(s)] { Flush(s); });
}

void NamespaceDispatcher::CloseSocket(std::shared_ptr<socket> s) {
  post_([this, s = std::move(s)] { Leave(s); });
}

bool NamespaceDispatcher::LinkOpen() const {
  SIO_DCHECK_RUN_ON(*network_thread_);
  return link_ && link_->IsOpen();
}

// Every stored socket is offered a join, including those created while the session was down; Join
// skips the ones that cannot join.
void NamespaceDispatcher::OnSessionOpen() {
  SIO_DCHECK_RUN_ON(*network_thread_);
  for (const auto& s : All())
    Join(s);
}

void NamespaceDispatcher::OnSessionMessage(const std::string& text) {
  SIO_DCHECK_RUN_ON(*network_thread_);
  if (std::optional<packet::SocketPacket> p = packet::DecodeSocket(text))
    OnPacket(std::move(*p));
}

// A disconnect packet goes out for each connected namespace only; the sockets keep their state
// here, and OnSessionLost changes it once the link is gone.
void NamespaceDispatcher::OnSessionClosing() {
  SIO_DCHECK_RUN_ON(*network_thread_);
  for (const auto& s : All()) {
    if (!s->connected())
      continue;
    std::optional<std::string> text =
        packet::EncodeSocket({packet::SocketType::kDisconnect, s->nsp_, -1, nullptr});
    if (text)
      link_->SendFrame(packet::EncodeEngine(packet::EngineType::kMessage, *text));
  }
}

void NamespaceDispatcher::OnSessionLost() {
  SIO_DCHECK_RUN_ON(*network_thread_);
  for (const auto& s : All())
    Lost(s);
}

void NamespaceDispatcher::OnPacket(packet::SocketPacket p) {
  SIO_DCHECK_RUN_ON(*network_thread_);
  std::shared_ptr<socket> s = Find(p.nsp);
  if (!s) {
    SIO_LOG(kWarning) << "sio packet dropped, unknown namespace, nsp=" << p.nsp;
    return;
  }
  switch (p.type) {
    case packet::SocketType::kConnect: {
      if (!s->SetConnected()) {
        SIO_LOG(kWarning) << "sio namespace already connected, nsp=" << p.nsp;
        return;
      }
      SIO_LOG(kInfo) << "sio namespace connected, nsp=" << p.nsp;
      listeners_.Fire(&Listeners::Set::socket_open, "socket_open", s->nsp_);
      // Emits queued while the namespace was not connected go out now, after socket_open has been
      // fired.
      Flush(s);
      return;
    }
    case packet::SocketType::kDisconnect: {
      SIO_LOG(kWarning) << "sio namespace disconnected by the server, nsp=" << p.nsp;
      // Lost comes first so that socket_close fires and the pending acks are dropped even when the
      // link is already down.
      Lost(s);
      if (!LinkOpen())
        return;
      // Leaving a namespace behind would leave the installation offline unseen: the session
      // is dropped and the retry path rejoins it.
      link_->DropSession("server left namespace " + p.nsp);
      return;
    }
    case packet::SocketType::kConnectError: {
      SIO_LOG(kError) << "sio namespace refused by the server, nsp=" << p.nsp;
      size_t dropped = 0;
      // SetRefused hands back the socket's error listener and reports through |dropped| how many
      // queued emits it discarded.
      socket::error_listener on_error = s->SetRefused(&dropped);
      if (dropped)
        SIO_LOG(kWarning) << "sio namespace refused, emits dropped, count=" << dropped;
      if (on_error)
        listeners_.Run([on_error, data = p.data] { on_error(data); });
      listeners_.Fire(&Listeners::Set::socket_close, "socket_close", s->nsp_);
      return;
    }
    case packet::SocketType::kEvent:
      OnEvent(s, p);
      return;
    case packet::SocketType::kAck:
      OnAck(s, p);
      return;
    case packet::SocketType::kBinaryEvent:
    case packet::SocketType::kBinaryAck:
      return;
  }
}

void NamespaceDispatcher::OnEvent(const std::shared_ptr<socket>& s, const packet::SocketPacket& p) {
  SIO_DCHECK_RUN_ON(*network_thread_);
  if (!s->connected()) {
    SIO_LOG(kWarning) << "sio event dropped, namespace not connected, nsp=" << p.nsp;
    return;
  }
  std::string name;
  message::list args;
  if (!packet::SplitEvent(p, &name, &args))
    return;
  // The handler is looked up when it runs: one that an earlier listener set (the open
  // listener sets them) is found.
  listeners_.Run([this, s, name = std::move(name), args = std::move(args), id = p.id] {
    socket::handler handler = s->Handler(name);
    if (!handler) {
      SIO_LOG(kVerbose) << "sio event without handler, name=" << name;
      return;
    }
    message::list ack;
    try {
      // The third argument tells the handler whether the server asked for an ack (id 0 or above);
      // after an exception the ack is still sent with whatever the handler had put in |ack|.
      handler(name, args, id >= 0, ack);
    } catch (const std::exception& e) {
      SIO_LOG(kError) << "sio handler threw, name=" << name << ": " << e.what();
    }
    if (id < 0)
      return;
    packet::SocketPacket reply{packet::SocketType::kAck, s->nsp_, id, ack.to_array_message()};
    std::optional<std::string> text = packet::EncodeSocket(reply);
    if (!text)
      return;
    std::string frame = packet::EncodeEngine(packet::EngineType::kMessage, *text);
    // |link_| is used only on the network thread, so a reply built elsewhere is posted there and
    // sent only if the link is open and the namespace connected when it runs.
    if (network_thread_->IsCurrent()) {
      link_->SendFrame(frame);
      return;
    }
    post_([this, s, frame = std::move(frame)] {
      // The session that asked may be gone: a new one did not.
      if (LinkOpen() && s->connected())
        link_->SendFrame(frame);
    });
  });
}

void NamespaceDispatcher::OnAck(const std::shared_ptr<socket>& s, const packet::SocketPacket& p) {
  SIO_DCHECK_RUN_ON(*network_thread_);
  // TakeAck removes the waiting listener, so a second ack with the same id is dropped as unknown.
  socket::ack_listener ack = s->TakeAck(p.id);
  if (!ack) {
    SIO_LOG(kWarning) << "sio ack dropped, unknown id=" << p.id;
    return;
  }
  message::list values;
  for (const message::ptr& v : p.data->get_vector())
    values.push(v);
  listeners_.Run([ack = std::move(ack), values = std::move(values)] {
    try {
      ack(values);
    } catch (const std::exception& e) {
      SIO_LOG(kError) << "sio ack listener threw: " << e.what();
    }
  });
}

void NamespaceDispatcher::Join(const std::shared_ptr<socket>& s) {
  SIO_DCHECK_RUN_ON(*network_thread_);
  // The socket is marked joining only when the link accepted the connect frame.
  if (!LinkOpen() || !s->CanJoin())
    return;
  std::optional<std::string> text =
      packet::EncodeSocket({packet::SocketType::kConnect, s->nsp_, -1, nullptr});
  if (text && link_->SendFrame(packet::EncodeEngine(packet::EngineType::kMessage, *text)))
    s->SetJoining(true);
}

void NamespaceDispatcher::Lost(const std::shared_ptr<socket>& s) {
  SIO_DCHECK_RUN_ON(*network_thread_);
  // SetDisconnected reports whether the socket was connected, so socket_close fires once per
  // connection and never for a socket that did not get in.
  const bool was_connected = s->SetDisconnected();
  if (size_t acks = s->DropAcks())
    SIO_LOG(kWarning) << "sio acks dropped with the connection, count=" << acks;
  if (was_connected)
    listeners_.Fire(&Listeners::Set::socket_close, "socket_close", s->nsp_);
}

void NamespaceDispatcher::Flush(const std::shared_ptr<socket>& s) {
  SIO_DCHECK_RUN_ON(*network_thread_);
  // Nothing is popped while the link is down or the namespace not connected, so emits stay queued
  // for a later flush.
  if (!LinkOpen() || !s->connected())
    return;
  // Queued emits go out in order until the queue is empty or a send fails; an ack listener is
  // registered only after its frame was sent.
  for (;;) {
    socket::Outgoing out;
    if (!s->PopQueued(&out))
      return;
    if (!link_->SendFrame(out.frame))
      return;
    if (!out.ack)
      continue;
    if (!s->AwaitAck(out.id, std::move(out.ack)))
      SIO_LOG(kError) << "sio ack not awaited, too many pending, id=" << out.id;
  }
}

void NamespaceDispatcher::Leave(const std::shared_ptr<socket>& s) {
  SIO_DCHECK_RUN_ON(*network_thread_);
  if (s->connected() && LinkOpen()) {
    std::optional<std::string> text =
        packet::EncodeSocket({packet::SocketType::kDisconnect, s->nsp_, -1, nullptr});
    if (text)
      link_->SendFrame(packet::EncodeEngine(packet::EngineType::kMessage, *text));
  }
  {
    std::lock_guard<std::mutex> lock(sockets_mutex_);
    auto it = sockets_.find(s->nsp_);
    // Erased only if the entry still holds this socket, so a newer socket for the same namespace
    // stays.
    if (it != sockets_.end() && it->second == s)
      sockets_.erase(it);
  }
  const bool was_connected = s->connected();
  Lost(s);
  // Lost fires socket_close only for a connected socket, so this covers the rest: every left
  // socket reports socket_close exactly once.
  if (!was_connected)
    listeners_.Fire(&Listeners::Set::socket_close, "socket_close", s->nsp_);
}

std::shared_ptr<socket> NamespaceDispatcher::Find(const std::string& nsp) {
  std::lock_guard<std::mutex> lock(sockets_mutex_);
  auto it = sockets_.find(nsp);
  return it == sockets_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<socket>> NamespaceDispatcher::All() {
  std::lock_guard<std::mutex> lock(sockets_mutex_);
  std::vector<std::shared_ptr<socket>> all;
  for (const auto& [nsp, s] : sockets_)
    all.push_back(s);
  return all;
}

}  // namespace sio::internal
