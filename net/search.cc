/*
 * Finds devices on the local network over UDP multicast. SearchServer binds the search port inside
 * the multicast group and answers each probe with an acknowledgement carrying its device id, sent
 * back to the probe's sender from the socket's own I/O thread. SearchClient multicasts a probe at
 * once and again each time a timer fires on its own "search_timer" thread. Answers arrive on the
 * socket's thread, are parsed by ReadSearchAnswer and handed to the ISearchCallback.
 */
#include "net/search.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/make_shared.hpp>

#include "base/framing.h"
#include "net/io_thread.h"
#include "net/my_socket.h"
#include "protobuf/quorvale.ipc.pb.h"
#include "rtc_base/logging.h"

namespace quorvale {

namespace asio = boost::asio;

// Anything that is not an acknowledgement is refused silently; only an acknowledgement whose body
// fails to parse is logged.
std::optional<std::string> ReadSearchAnswer(std::string_view message) {
  if (ReadMessageType(message) != MSG_IPC_SEARCH_ACK)
    return std::nullopt;
  const std::string_view body = MessageBody(message);
  protobuf::IpcSearch answer;
  if (!answer.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    RTC_LOG(LS_WARNING) << "on_udp_recv_data"
                        << ", bad answer, size=" << message.size();
    return std::nullopt;
  }
  return std::move(*answer.mutable_info());
}

struct SearchServer::impl_t final : public IUdpSocketCallback {
  impl_t() : socket(boost::make_shared<UdpSocket>()) { socket->set_callback(this); }

  void on_udp_accept(boost::shared_ptr<UdpSocket> socket) override {
    RTC_LOG(LS_INFO) << "on_udp_accept";
  }

  void on_udp_recv_data(boost::shared_ptr<UdpSocket> from, const char* data, size_t size) override {
    RTC_LOG(LS_INFO) << "on_udp_recv_data"
                     << ", size=" << size;
    // Only probes get an answer; acknowledgements and any other datagrams on the port are ignored.
    if (ReadMessageType(std::string_view(data, size)) != MSG_IPC_SEARCH)
      return;
    protobuf::IpcSearch answer;
    answer.set_info(device_id);
    const std::string message = MakeMessage(MSG_IPC_SEARCH_ACK, answer.SerializeAsString());
    // The socket sends to the sender of the datagram just received: the prober.
    from->send(message.data(), message.size());
  }

  std::string device_id;  // written only while the socket's thread is not running
  boost::shared_ptr<UdpSocket> socket;
  bool started = false;
};

SearchServer::SearchServer() : impl_(std::make_unique<impl_t>()) {}

SearchServer::~SearchServer() {
  stop();
}

int SearchServer::start(const char* device_id) {
  impl_t& d = *impl_;
  // A second start while running returns 0 and keeps the device id given to the first one.
  if (d.started)
    return 0;
  if (device_id)
    d.device_id = device_id;
  // On failure started stays false, and UdpSocket has dropped its socket, so the next start binds
  // again on a new one.
  const int ret = d.socket->bind(kSearchPort, true);
  if (ret != 0)
    return ret;
  d.started = true;
  return 0;
}

void SearchServer::stop() {
  impl_t& d = *impl_;
  if (!d.started)
    return;
  // Joins the socket's thread, so no answer is still being sent once stop returns; a later start
  // can bind anew.
  d.socket->close();
  d.started = false;
}

struct SearchClient::impl_t final : public IUdpSocketCallback {
  impl_t() : timer(io), socket(boost::make_shared<UdpSocket>()) { socket->set_callback(this); }

  void on_udp_accept(boost::shared_ptr<UdpSocket> socket) override {
    RTC_LOG(LS_INFO) << "on_udp_accept";
  }

  void on_udp_recv_data(boost::shared_ptr<UdpSocket> from, const char* data, size_t size) override {
    RTC_LOG(LS_INFO) << "on_udp_recv_data"
                     << ", size=" << size;
    const std::optional<std::string> info = ReadSearchAnswer(std::string_view(data, size));
    if (!info)
      return;
    if (ISearchCallback* receiver = callback.load())
      receiver->OnSearchDeviceInfo(info->data(), info->size());
  }

  // Uses send_to rather than send because the socket's current destination becomes the last
  // responder once an answer arrives, and every probe must still go to the group.
  void SendProbe() {
    const std::string probe = MakeMessage(MSG_IPC_SEARCH);
    socket->send_to(kMulticastGroup, kSearchPort, probe.data(), probe.size());
  }

  // Timer thread, or the owner before the timer thread starts.
  void Arm() {
    // The next wait is armed only after the probe is queued, so each period runs slightly longer
    // than interval_ms.
    timer.expires_after(std::chrono::milliseconds(interval_ms));
    timer.async_wait([this](const boost::system::error_code& ec) {
      // A cancel yields an error code, but a wait that had already fired before the cancel still
      // runs without one; stopping catches that case.
      if (ec || stopping)
        return;
      SendProbe();
      Arm();
    });
  }

  uint32_t interval_ms = 0;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  asio::steady_timer timer;
  bool stopping = false;  // timer thread
  boost::shared_ptr<UdpSocket> socket;
  std::thread thread;
  // Atomic because set_callback may store while the socket's thread reads it for a report.
  std::atomic<ISearchCallback*> callback{nullptr};
  bool started = false;
};

SearchClient::SearchClient() : impl_(std::make_unique<impl_t>()) {}

SearchClient::~SearchClient() {
  stop();
}

void SearchClient::set_callback(ISearchCallback* callback) {
  impl_->callback.store(callback);
}

int SearchClient::start(uint32_t interval_ms) {
  impl_t& d = *impl_;
  if (d.started)
    return 0;
  RTC_LOG(LS_INFO) << "start";
  if (interval_ms < kMinSearchIntervalMs) {
    RTC_LOG(LS_ERROR) << "start"
                      << ", interval too short, interval=" << interval_ms;
    return -1;
  }
  d.interval_ms = interval_ms;
  const int ret = d.socket->connect(kSearchPort);
  if (ret != 0)
    return ret;
  d.SendProbe();
  // run returned at the previous stop and left the context stopped; without restart the new
  // thread's run would return at once and the probe would never repeat.
  d.io.restart();
  // Cleared here because the last stop left it set; the timer thread is not running yet, so the
  // owner may write it.
  d.stopping = false;
  d.work.emplace(d.io.get_executor());
  d.Arm();
  d.thread = StartIoThread("search_timer", d.io);
  d.started = true;
  return 0;
}

void SearchClient::stop() {
  impl_t& d = *impl_;
  if (!d.started)
    return;
  // First the timer thread, so that no probe is queued any more; it ends once the cancelled
  // wait has run. Then the socket, whose close waits for its thread and so for a report in
  // flight: after that nothing calls back.
  asio::post(d.io, [&d] {
    d.stopping = true;
    d.timer.cancel();
  });
  d.work.reset();
  d.thread.join();
  d.socket->close();
  d.started = false;
}

}  // namespace quorvale
