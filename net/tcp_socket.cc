#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "net/io_thread.h"
#include "net/length_prefix.h"
#include "net/my_socket.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace quorvale {

namespace asio = boost::asio;
using asio::ip::tcp;
using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

namespace {

bool Aborted(const boost::system::error_code& ec) {
  return ec == asio::error::operation_aborted;
}

}  // namespace

struct TcpSocket::impl_t {
  // Keeps an accepted socket alive while one of its operations is pending; a connecting
  // socket needs none, since close joins its thread before anything is destroyed.
  boost::shared_ptr<TcpSocket> Guard();
  bool OnServingThread() const;

  void ReadHead();
  void OnReadHead(const boost::system::error_code& ec, size_t size);
  void OnReadBody(const boost::system::error_code& ec, size_t size);
  void DoWrite(std::string framed);
  void WriteHead();
  void OnWrite(const boost::system::error_code& ec, size_t size);
  // Ends the connection after a read or write error (serving thread).
  void End();
  // Closes the asio socket (serving thread, or any thread once nothing runs it).
  void CloseSocket();

  TcpSocket* owner = nullptr;
  bool accepted = false;
  std::atomic<ITcpSocketCallback*> callback{nullptr};

  // What send, is_open and close read on other threads.
  mutable std::mutex mutex;
  bool open = false;

  // The serving context: the socket's own, or its server's. Shared so that it outlives every
  // socket object made on it.
  std::shared_ptr<asio::io_context> io;
  std::optional<WorkGuard> work;
  std::unique_ptr<tcp::socket> socket;
  std::thread thread;  // connecting sockets only
  std::thread::id serving_thread;
  tcp::endpoint remote;
  char head[kLengthFieldSize] = {};
  std::vector<char> buffer;  // grows to the longest message, at most 1 MiB
  std::deque<std::string> queue;
  // Set by the server: releases an accepted socket whose connection has ended.
  std::function<void(TcpSocket*)> on_ended;
};

boost::shared_ptr<TcpSocket> TcpSocket::impl_t::Guard() {
  return accepted ? owner->shared_from_this() : boost::shared_ptr<TcpSocket>();
}

bool TcpSocket::impl_t::OnServingThread() const {
  return std::this_thread::get_id() == serving_thread;
}

void TcpSocket::impl_t::ReadHead() {
  if (!socket || !socket->is_open())
    return;
  asio::async_read(*socket, asio::buffer(head),
                   [this, guard = Guard()](const boost::system::error_code& ec, size_t size) {
                     OnReadHead(ec, size);
                   });
}

void TcpSocket::impl_t::OnReadHead(const boost::system::error_code& ec, size_t size) {
  if (ec) {
    if (!Aborted(ec))
      RTC_LOG(LS_ERROR) << "on_read_head"
                        << ", ec=" << ec.message() << ", size=" << size;
    End();
    return;
  }
  const uint32_t length = ReadLengthField(head);
  RTC_LOG(LS_VERBOSE) << "on_read_head"
                      << ", len=" << length;
  if (length > kMaxStreamPayload) {
    // The stream cannot be followed past a message we will not hold.
    RTC_LOG(LS_ERROR) << "on_read_head"
                      << ", bad length, len=" << length;
    End();
    return;
  }
  if (buffer.size() < length)
    buffer.resize(length);
  asio::async_read(*socket, asio::buffer(buffer.data(), length),
                   [this, guard = Guard()](const boost::system::error_code& ec, size_t size) {
                     OnReadBody(ec, size);
                   });
}

void TcpSocket::impl_t::OnReadBody(const boost::system::error_code& ec, size_t size) {
  if (ec) {
    if (!Aborted(ec))
      RTC_LOG(LS_ERROR) << "on_read_body"
                        << ", ec=" << ec.message() << ", size=" << size;
    End();
    return;
  }
  ITcpSocketCallback* receiver = callback.load();
  boost::shared_ptr<TcpSocket> self = owner->weak_from_this().lock();
  if (receiver && self)
    receiver->on_tcp_recv_data(self, buffer.data(), size);
  ReadHead();
}

void TcpSocket::impl_t::DoWrite(std::string framed) {
  if (!socket || !socket->is_open())
    return;
  queue.push_back(std::move(framed));
  if (queue.size() == 1)
    WriteHead();
}

void TcpSocket::impl_t::WriteHead() {
  asio::async_write(*socket, asio::buffer(queue.front()),
                    [this, guard = Guard()](const boost::system::error_code& ec, size_t size) {
                      OnWrite(ec, size);
                    });
}

void TcpSocket::impl_t::OnWrite(const boost::system::error_code& ec, size_t size) {
  if (ec) {
    // A stream that failed a write has lost its framing: end it rather than wedge it.
    if (!Aborted(ec))
      RTC_LOG(LS_ERROR) << "on_write"
                        << ", ec=" << ec.message() << ", size=" << size;
    End();
    return;
  }
  if (!queue.empty())
    queue.pop_front();
  if (!queue.empty() && socket->is_open())
    WriteHead();
}

void TcpSocket::impl_t::End() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    open = false;
  }
  CloseSocket();
  // Also after the owner's close, whose cancelled read ends here.
  if (on_ended) {
    std::function<void(TcpSocket*)> release = std::move(on_ended);
    on_ended = nullptr;
    release(owner);
  }
}

void TcpSocket::impl_t::CloseSocket() {
  if (socket && socket->is_open()) {
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
  }
}

TcpSocket::TcpSocket() : impl_(std::make_unique<impl_t>()) {
  impl_->owner = this;
}

TcpSocket::TcpSocket(accepted_t, impl_t* impl) : impl_(impl) {
  impl_->owner = this;
  impl_->accepted = true;
}

TcpSocket::~TcpSocket() {
  close();
  impl_->socket.reset();
}

void TcpSocket::set_callback(ITcpSocketCallback* callback) {
  impl_->callback.store(callback);
}

int TcpSocket::connect(const std::string& address, uint16_t port) {
  impl_t& d = *impl_;
  if (d.accepted || d.thread.joinable()) {
    RTC_LOG(LS_ERROR) << "connect"
                      << ", err=already connected";
    return -1;
  }
  try {
    d.remote = tcp::endpoint(asio::ip::make_address(address), port);
    d.io = std::make_shared<asio::io_context>();
    d.socket = std::make_unique<tcp::socket>(*d.io);
    d.socket->open(d.remote.protocol());
    d.socket->set_option(tcp::socket::reuse_address(true));
    d.socket->connect(d.remote);
  } catch (const boost::system::system_error& e) {
    RTC_LOG(LS_INFO) << "connect"
                     << ", err=" << e.what();
    d.socket.reset();
    d.io.reset();
    return -1;
  }
  RTC_LOG(LS_INFO) << "connect"
                   << ", connect socket ok";
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.open = true;
  }
  d.queue.clear();
  d.work.emplace(d.io->get_executor());
  d.ReadHead();
  d.thread = StartIoThread("tcp_socket", *d.io);
  d.serving_thread = d.thread.get_id();
  return 0;
}

bool TcpSocket::is_open() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->open;
}

int TcpSocket::send(const char* data, size_t size) {
  if (size > kMaxStreamPayload) {
    RTC_LOG(LS_ERROR) << "send"
                      << ", err=message too long, size=" << size;
    return -1;
  }
  std::string framed = FramePayload(data, size);
  impl_t* d = impl_.get();
  std::lock_guard<std::mutex> lock(d->mutex);
  if (!d->open)
    return -1;
  asio::post(*d->io, [d, guard = d->Guard(), framed = std::move(framed)]() mutable {
    d->DoWrite(std::move(framed));
  });
  return 0;
}

void TcpSocket::close() {
  impl_t& d = *impl_;
  if (!d.accepted) {
    RTC_CHECK(!d.thread.joinable() || !d.OnServingThread())
        << "TcpSocket closed from its own callback";
    bool was_open;
    {
      std::lock_guard<std::mutex> lock(d.mutex);
      was_open = d.open;
      d.open = false;
    }
    if (was_open)
      RTC_LOG(LS_INFO) << "close"
                       << ", socket close";
    if (d.io)
      d.io->stop();
    if (d.thread.joinable())
      d.thread.join();
    d.work.reset();
    d.socket.reset();
    d.io.reset();
    d.queue.clear();
    return;
  }
  // An accepted socket belongs to its server's thread: close it there.
  std::promise<void> done;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.open)
      return;
    d.open = false;
    RTC_LOG(LS_INFO) << "close"
                     << ", socket close";
    if (d.OnServingThread()) {
      d.CloseSocket();
      return;
    }
    asio::post(*d.io, [&d, &done, guard = d.Guard()] {
      d.CloseSocket();
      done.set_value();
    });
  }
  // The server posts its own shutdown only after marking this socket closed, so the task
  // above always runs.
  done.get_future().wait();
}

struct TcpServer::impl_t {
  void Accept();
  void HandleAccept(const boost::system::error_code& ec, boost::shared_ptr<TcpSocket> socket);
  void Release(TcpSocket* socket);

  std::atomic<ITcpSocketCallback*> callback{nullptr};
  std::shared_ptr<asio::io_context> io;
  std::optional<WorkGuard> work;
  tcp::endpoint local;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::thread thread;

  std::mutex mutex;
  std::list<boost::shared_ptr<TcpSocket>> accepted;  // guarded by mutex
};

void TcpServer::impl_t::Accept() {
  auto* next = new TcpSocket::impl_t;
  next->io = io;
  next->socket = std::make_unique<tcp::socket>(*io);
  boost::shared_ptr<TcpSocket> socket(new TcpSocket(TcpSocket::accepted_t{}, next));
  acceptor->async_accept(*next->socket, [this, socket](const boost::system::error_code& ec) {
    HandleAccept(ec, socket);
  });
}

void TcpServer::impl_t::HandleAccept(const boost::system::error_code& ec,
                                     boost::shared_ptr<TcpSocket> socket) {
  if (ec) {
    if (!Aborted(ec))
      RTC_LOG(LS_ERROR) << "handle_accept"
                        << ", ec=" << ec.message();
    return;
  }
  Accept();
  TcpSocket::impl_t& s = *socket->impl_;
  s.serving_thread = std::this_thread::get_id();
  s.callback.store(callback.load());
  s.on_ended = [this](TcpSocket* ended) { Release(ended); };
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.open = true;
  }
  s.ReadHead();
  {
    std::lock_guard<std::mutex> lock(mutex);
    accepted.push_back(socket);
  }
  if (ITcpSocketCallback* receiver = callback.load())
    receiver->on_tcp_accept(socket);
}

void TcpServer::impl_t::Release(TcpSocket* ended) {
  // Posted, so that the socket is not destroyed under its own handler.
  asio::post(*io, [this, ended] {
    // Declared before the lock so that it goes after it: the socket's destructor may run here.
    boost::shared_ptr<TcpSocket> last;
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = accepted.begin(); it != accepted.end(); ++it) {
      if (it->get() == ended) {
        last = std::move(*it);
        accepted.erase(it);
        break;
      }
    }
  });
}

TcpServer::TcpServer() : impl_(std::make_unique<impl_t>()) {}

TcpServer::~TcpServer() {
  close();
}

void TcpServer::set_callback(ITcpSocketCallback* callback) {
  impl_->callback.store(callback);
}

int TcpServer::listen(uint16_t port) {
  impl_t& d = *impl_;
  RTC_LOG(LS_INFO) << "listen";
  if (d.thread.joinable()) {
    RTC_LOG(LS_ERROR) << "listen"
                      << ", err=already listening";
    return -1;
  }
  try {
    // The link is between processes of this machine: nothing else may reach it.
    d.local = tcp::endpoint(asio::ip::address_v4::loopback(), port);
    d.io = std::make_shared<asio::io_context>();
    d.acceptor = std::make_unique<tcp::acceptor>(*d.io);
    d.acceptor->open(tcp::v4());
    // Lets a server listen again while connections of its last run linger in TIME_WAIT.
    d.acceptor->set_option(tcp::acceptor::reuse_address(true));
    d.acceptor->bind(d.local);
    d.acceptor->listen(128);
  } catch (const boost::system::system_error& e) {
    RTC_LOG(LS_INFO) << "listen"
                     << ", err=" << e.what();
    d.acceptor.reset();
    d.io.reset();
    return -1;
  }
  d.work.emplace(d.io->get_executor());
  d.Accept();
  d.thread = StartIoThread("tcp_server", *d.io);
  return 0;
}

void TcpServer::close() {
  impl_t& d = *impl_;
  if (!d.thread.joinable())
    return;
  std::list<boost::shared_ptr<TcpSocket>> sockets;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    sockets.swap(d.accepted);
  }
  for (const auto& socket : sockets) {
    std::lock_guard<std::mutex> lock(socket->impl_->mutex);
    socket->impl_->open = false;
  }
  // Close everything on the server's thread, then let the thread run out of work: every
  // cancelled handler runs before the join returns.
  asio::post(*d.io, [&d, sockets] {
    boost::system::error_code ignored;
    d.acceptor->close(ignored);
    for (const auto& socket : sockets) {
      socket->impl_->on_ended = nullptr;
      socket->impl_->CloseSocket();
    }
  });
  d.work.reset();
  d.thread.join();
  sockets.clear();
  d.acceptor.reset();
  d.io.reset();
}

}  // namespace quorvale
