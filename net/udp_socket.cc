/*
 * Runs one UDP socket on an I/O context and thread of its own. connect or bind builds a context
 * and socket, sets the destination or local address, then Run marks the socket open, queues the
 * first receive and starts the thread. send and send_to frame a payload on the caller's thread and
 * post it to the I/O thread, which sends queued datagrams one at a time. Each received datagram is
 * unframed, its sender becomes the destination, and the callback gets its payload.
 */
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include "net/io_thread.h"
#include "net/length_prefix.h"
#include "net/my_socket.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace quorvale {

namespace asio = boost::asio;
using asio::ip::udp;

struct UdpSocket::impl_t {
  struct send_data_t {
    std::string bytes;  // length field and payload
    udp::endpoint endpoint;
  };

  explicit impl_t(UdpSocket* owner) : owner(owner) {}

  void Prepare();
  void Run();
  void Reset();
  void Close();
  void Receive();
  void OnRead(const boost::system::error_code& ec, size_t size);
  void DoWrite(std::shared_ptr<send_data_t> record);
  void WriteHead();
  void OnWrite(const boost::system::error_code& ec, size_t size);

  UdpSocket* const owner;
  std::atomic<IUdpSocketCallback*> callback{nullptr};

  // What send and send_to read on other threads.
  mutable std::mutex mutex;
  bool open = false;
  udp::endpoint destination{asio::ip::address_v4::any(), 0};

  // A fresh context and socket per run, so that nothing queued in one run leaks into the
  // next. Touched by the owner only while no I/O thread runs, otherwise by the I/O thread.
  std::unique_ptr<asio::io_context> io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unique_ptr<udp::socket> socket;
  std::thread thread;
  udp::endpoint local;
  udp::endpoint sender;
  std::vector<char> buffer = std::vector<char>(kUdpReceiveBufferSize);
  std::deque<std::shared_ptr<send_data_t>> queue;
};

// Builds a context and socket only when none exist; after Reset, a retried connect or bind gets
// new ones.
void UdpSocket::impl_t::Prepare() {
  if (!io) {
    io = std::make_unique<asio::io_context>();
    socket = std::make_unique<udp::socket>(*io);
  }
}

void UdpSocket::impl_t::Run() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set before the thread starts, so a send right after connect returns is accepted and waits in
    // the context until run begins.
    open = true;
  }
  queue.clear();
  work.emplace(io->get_executor());
  Receive();
  thread = StartIoThread("udp_socket", *io);
}

void UdpSocket::impl_t::Reset() {
  // Socket and guard before their context; the context's destruction drops what is still
  // queued.
  work.reset();
  socket.reset();
  io.reset();
  queue.clear();
}

void UdpSocket::impl_t::Close() {
  // Joining the thread from its own callback would never return; before any run the thread's id is
  // empty and matches no running thread.
  RTC_CHECK(thread.get_id() != std::this_thread::get_id())
      << "UdpSocket closed from its own callback";
  bool was_open;
  {
    // Cleared under the mutex before the context goes, so send_to, which posts while holding it,
    // either sees the socket closed or posts into a context that still exists.
    std::lock_guard<std::mutex> lock(mutex);
    was_open = open;
    open = false;
  }
  if (was_open)
    RTC_LOG(LS_INFO) << "close"
                     << ", socket close";
  // stop makes run return with the receive still pending; Reset then destroys such handlers
  // without running them, so no callback follows close.
  if (io)
    io->stop();
  if (thread.joinable())
    thread.join();
  Reset();
}

// Only one receive is pending at a time: buffer and sender are reused, and the next receive starts
// only after OnRead has used them.
void UdpSocket::impl_t::Receive() {
  socket->async_receive_from(
      asio::buffer(buffer), sender,
      [this](const boost::system::error_code& ec, size_t size) { OnRead(ec, size); });
}

void UdpSocket::impl_t::OnRead(const boost::system::error_code& ec, size_t size) {
  // An error ends the receive loop: no further receive is started.
  if (ec) {
    RTC_LOG(LS_ERROR) << "on_read"
                      << ", ec=" << ec.message() << ", size=" << size;
    return;
  }
  if (size > 0) {
    std::optional<std::string_view> payload = DatagramPayload(buffer.data(), size);
    if (!payload) {
      RTC_LOG(LS_WARNING) << "on_read"
                          << ", bad length, size=" << size
                          << ", from=" << sender.address().to_string();
    } else {
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Makes send answer the last sender; a callback calling send on this thread therefore
        // replies to the datagram it was handed.
        destination = sender;
      }
      IUdpSocketCallback* receiver = callback.load();
      // Fails while the destructor runs, as no shared pointer remains, so no callback is handed a
      // socket being destroyed.
      boost::shared_ptr<UdpSocket> self = owner->weak_from_this().lock();
      if (receiver && self)
        receiver->on_udp_recv_data(self, payload->data(), payload->size());
    }
  }
  Receive();
}

void UdpSocket::impl_t::DoWrite(std::shared_ptr<send_data_t> record) {
  queue.push_back(std::move(record));
  // Runs only on the I/O thread, so the queue needs no lock. Only a push into an empty queue
  // starts sending; otherwise OnWrite starts the next, so three posts in a row start one send and
  // leave two waiting.
  if (queue.size() == 1)
    WriteHead();
  RTC_LOG(LS_VERBOSE) << "do_write"
                      << ", 1, size=" << queue.size();
}

void UdpSocket::impl_t::WriteHead() {
  const std::shared_ptr<send_data_t>& head = queue.front();
  socket->async_send_to(
      asio::buffer(head->bytes), head->endpoint,
      [this](const boost::system::error_code& ec, size_t size) { OnWrite(ec, size); });
}

void UdpSocket::impl_t::OnWrite(const boost::system::error_code& ec, size_t size) {
  if (ec) {
    // The failed datagram is dropped so that the ones queued behind it still leave.
    RTC_LOG(LS_ERROR) << "on_write"
                      << ", ec=" << ec.message() << ", size=" << size << ", to="
                      << (queue.empty() ? std::string()
                                        : queue.front()->endpoint.address().to_string());
  } else {
    RTC_LOG(LS_VERBOSE) << "on_write"
                        << ", 2, size=" << queue.size();
  }
  if (!queue.empty())
    queue.pop_front();
  if (!queue.empty()) {
    WriteHead();
    RTC_LOG(LS_VERBOSE) << "on_write"
                        << ", 3, size=" << queue.size();
  }
}

UdpSocket::UdpSocket() : impl_(std::make_unique<impl_t>(this)) {}

UdpSocket::~UdpSocket() {
  impl_->Close();
}

void UdpSocket::set_callback(IUdpSocketCallback* callback) {
  impl_->callback.store(callback);
}

int UdpSocket::connect(const std::string& address, uint16_t port) {
  impl_t& d = *impl_;
  // A running socket refuses another connect; after close the thread is joined and the socket can
  // be connected again.
  if (d.thread.joinable()) {
    RTC_LOG(LS_ERROR) << "connect"
                      << ", err=already started";
    return -1;
  }
  try {
    udp::endpoint destination(asio::ip::make_address(address), port);
    d.Prepare();
    if (!d.socket->is_open())
      d.socket->open(destination.protocol());
    d.socket->set_option(udp::socket::reuse_address(true));
    // The lock ends with the try block, before Run takes the same mutex.
    std::lock_guard<std::mutex> lock(d.mutex);
    d.destination = destination;
  } catch (const boost::system::system_error& e) {
    RTC_LOG(LS_INFO) << "connect"
                     << ", err=" << e.what();
    d.Reset();
    return -1;
  }
  RTC_LOG(LS_INFO) << "connect"
                   << ", connect socket ok";
  d.Run();
  return 0;
}

int UdpSocket::connect(uint16_t port) {
  return connect(kMulticastGroup, port);
}

int UdpSocket::bind(uint16_t port, bool join) {
  impl_t& d = *impl_;
  if (d.thread.joinable()) {
    RTC_LOG(LS_ERROR) << "bind"
                      << ", err=already started";
    return -1;
  }
  try {
    d.local = udp::endpoint(asio::ip::address_v4::any(), port);
    d.Prepare();
    if (!d.socket->is_open())
      d.socket->open(udp::v4());
    d.socket->set_option(udp::socket::reuse_address(true));
    if (join) {
      // Membership is taken on the any interface address, leaving the choice of interface to the
      // system; hops and loopback apply to multicast this socket sends.
      asio::ip::address_v4 group = asio::ip::make_address_v4(kMulticastGroup);
      d.socket->set_option(asio::ip::multicast::join_group(group, asio::ip::address_v4::any()));
      d.socket->set_option(asio::ip::multicast::hops(10));
      d.socket->set_option(asio::ip::multicast::enable_loopback(true));
    }
    d.socket->bind(d.local);
  } catch (const boost::system::system_error& e) {
    RTC_LOG(LS_INFO) << "bind"
                     << ", err=" << e.what();
    // A socket left open here would keep its group membership, and every later bind would
    // fail on joining again.
    d.Reset();
    return -1;
  }
  RTC_LOG(LS_INFO) << "bind"
                   << ", connect socket ok";
  d.Run();
  return 0;
}

int UdpSocket::send(const char* data, size_t size) {
  std::string address;
  uint16_t port;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->open)
      return -1;
    // Copied as text under the lock and parsed again by send_to, which checks open a second time,
    // since close may run in between.
    address = impl_->destination.address().to_string();
    port = impl_->destination.port();
  }
  return send_to(address, port, data, size);
}

int UdpSocket::send_to(const std::string& address, uint16_t port, const char* data, size_t size) {
  if (size > kMaxDatagramPayload) {
    // No receiver could take it whole.
    RTC_LOG(LS_ERROR) << "send_to"
                      << ", err=payload too long, size=" << size;
    return -1;
  }
  boost::system::error_code ec;
  asio::ip::address parsed = asio::ip::make_address(address, ec);
  if (ec) {
    RTC_LOG(LS_ERROR) << "send_to"
                      << ", err=" << ec.message() << ", address=" << address;
    return -1;
  }
  // Framed before locking, so the lock covers only the open check and the post.
  auto record = std::make_shared<impl_t::send_data_t>(
      impl_t::send_data_t{FramePayload(data, size), udp::endpoint(parsed, port)});
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->open)
    return -1;
  impl_t* d = impl_.get();
  // The raw pointer holds because close joins the thread and drops unrun handlers before the impl
  // can be destroyed.
  asio::post(*d->io, [d, record]() mutable { d->DoWrite(std::move(record)); });
  return 0;
}

bool UdpSocket::is_open() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->open;
}

void UdpSocket::close() {
  impl_->Close();
}

}  // namespace quorvale
