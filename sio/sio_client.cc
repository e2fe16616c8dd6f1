// The client's network side. WebSocket++ 0.8 only compiles as C++17, so this unit is built
// apart from the rest (and logs through sio_log.h).
#include "sio/sio_client.h"

#include <pthread.h>

#include <algorithm>
#include <asio/ssl/host_name_verification.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>

#include "sio/sio_log.h"
#include "sio/sio_packet.h"

namespace sio {

namespace {

using Endpoint = websocketpp::client<websocketpp::config::asio_tls_client>;
using ConnectionPtr = Endpoint::connection_ptr;
using FramePtr = Endpoint::message_ptr;
using Hdl = websocketpp::connection_hdl;
using Millis = std::chrono::milliseconds;

constexpr char kThreadName[] = "sio_network";
// Largest frame accepted from the server.
constexpr size_t kMaxFrameBytes = 8 * 1024 * 1024;
// Bound on the polite close at close() before the connection is cut.
constexpr int kCloseHandshakeMs = 2000;
// Slice of the sync_close() wait between two runs of the caller's pump.
constexpr int kPumpSliceMs = 5;

bool ValidHeaderName(const std::string& name) {
  if (name.empty())
    return false;
  static const std::string kTokenPunct = "!#$%&'*+-.^_`|~";
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kTokenPunct.find(c) != std::string::npos;
  });
}

bool ValidHeaderValue(const std::string& value) {
  return std::none_of(value.begin(), value.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

class client_impl : public std::enable_shared_from_this<client_impl> {
 public:
  struct Listeners {
    client::con_listener open, fail, reconnecting;
    client::reconnect_listener reconnect;
    client::close_listener close;
    client::socket_listener socket_open, socket_close;
  };

  client_impl();
  ~client_impl();

  // Any thread.
  template <typename F>
  void SetListener(F Listeners::*member, F listener) {
    std::lock_guard<std::mutex> lock(listeners_mutex_);
    listeners_.*member = std::move(listener);
  }
  void ClearConListeners();
  void ClearSocketListeners();
  void Connect(const std::string& url,
               const std::map<std::string, std::string>& query,
               const std::map<std::string, std::string>& headers);
  std::shared_ptr<socket> Socket(const std::string& nsp);
  void Close();
  void SyncClose(const std::function<void()>& pump);
  bool Opened() const { return opened_.load(); }
  std::string SessionId() const {
    std::lock_guard<std::mutex> lock(sid_mutex_);
    return sid_;
  }
  void Post(std::function<void()> task) { asio::post(io_, std::move(task)); }
  bool OnNetworkThread() const { return network_thread_id_.load() == std::this_thread::get_id(); }

  std::atomic<unsigned> reconnect_attempts_{4294967295u};
  std::atomic<unsigned> reconnect_delay_{5000};
  std::atomic<unsigned> reconnect_delay_max_{25000};
  std::atomic<unsigned> connect_timeout_{20000};

  void SetCaFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(config_mutex_);
    ca_file_ = path;
  }

  // Called by sockets on any thread.
  void WakeSocket(std::shared_ptr<socket> s) {
    Post([this, s = std::move(s)] { FlushSocket(s); });
  }
  void CloseSocket(std::shared_ptr<socket> s) {
    Post([this, s = std::move(s)] { DoCloseSocket(s); });
  }

 private:
  enum class State { kIdle, kConnecting, kOpen, kWaitingRetry, kClosing };

  template <typename F, typename... Args>
  void Fire(F Listeners::*member, const char* what, Args&&... args) {
    F listener;
    {
      std::lock_guard<std::mutex> lock(listeners_mutex_);
      listener = listeners_.*member;
    }
    if (!listener)
      return;
    try {
      listener(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
      SIO_LOG(kError) << "sio listener " << what << " threw: " << e.what();
    } catch (...) {
      SIO_LOG(kError) << "sio listener " << what << " threw";
    }
  }

  void StartThreadLocked();
  void Run();

  // Network thread only.
  void DoConnect(const std::string& url,
                 const std::map<std::string, std::string>& query,
                 const std::map<std::string, std::string>& headers);
  void StartAttempt();
  void AttemptFailed(const std::string& why);
  void Dropped(const std::string& why);
  void RetryOrGiveUp(bool was_open);
  void AbandonConnection();
  void DoClose(bool stop_loop);
  void FinishClose();
  void OnWsOpen();
  void OnWsFail(const ConnectionPtr& con);
  void OnWsClose(const ConnectionPtr& con);
  void OnWsFrame(const FramePtr& frame);
  void OnEngineOpen(const std::string& data);
  void OnSocketPacket(packet::SocketPacket packet);
  void ArmPingTimer();
  bool SendFrame(const std::string& frame);
  void ConnectSocket(const std::shared_ptr<socket>& s);
  void SocketLost(const std::shared_ptr<socket>& s);
  void FlushSocket(const std::shared_ptr<socket>& s);
  void DoCloseSocket(const std::shared_ptr<socket>& s);
  std::shared_ptr<socket> FindSocket(const std::string& nsp);
  std::vector<std::shared_ptr<socket>> AllSockets();
  std::shared_ptr<asio::ssl::context> MakeTlsContext();

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  Endpoint endpoint_;
  asio::steady_timer attempt_timer_{io_};
  asio::steady_timer ping_timer_{io_};
  asio::steady_timer retry_timer_{io_};
  asio::steady_timer close_timer_{io_};

  std::mutex listeners_mutex_;
  Listeners listeners_;

  std::mutex config_mutex_;
  std::string ca_file_;

  std::mutex sockets_mutex_;
  std::map<std::string, std::shared_ptr<socket>> sockets_;

  std::atomic<bool> opened_{false};
  mutable std::mutex sid_mutex_;
  std::string sid_;

  // Start and end of the network thread. Recursive: a pump run by sync_close may call in.
  std::recursive_mutex control_mutex_;
  std::thread thread_;
  std::atomic<std::thread::id> network_thread_id_{};
  std::mutex done_mutex_;
  std::condition_variable done_cv_;
  bool done_ = true;

  // Network thread only.
  State state_ = State::kIdle;
  bool stopping_ = false;
  uint64_t generation_ = 0;  // the current connection; handlers of older ones do nothing
  ConnectionPtr con_;
  websocketpp::uri_ptr uri_;
  std::string host_;
  std::map<std::string, std::string> headers_;
  unsigned attempts_made_ = 0;
  packet::OpenInfo open_info_;
};

client_impl::client_impl() {
  endpoint_.clear_access_channels(websocketpp::log::alevel::all);
  endpoint_.clear_error_channels(websocketpp::log::elevel::all);
  endpoint_.init_asio(&io_);
  endpoint_.set_max_message_size(kMaxFrameBytes);
  endpoint_.set_tls_init_handler([this](Hdl) { return MakeTlsContext(); });
}

client_impl::~client_impl() {
  // The thread holds a reference to this object while it runs, so it has ended here, or
  // it is this very thread finishing.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

void client_impl::ClearConListeners() {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  listeners_.open = nullptr;
  listeners_.fail = nullptr;
  listeners_.reconnecting = nullptr;
  listeners_.reconnect = nullptr;
  listeners_.close = nullptr;
}

void client_impl::ClearSocketListeners() {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  listeners_.socket_open = nullptr;
  listeners_.socket_close = nullptr;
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
  network_thread_id_.store(std::this_thread::get_id());
  for (;;) {
    try {
      io_.run();
      break;
    } catch (const std::exception& e) {
      SIO_LOG(kError) << "sio network thread, handler threw: " << e.what();
    }
  }
  network_thread_id_.store(std::thread::id());
  {
    std::lock_guard<std::mutex> lock(done_mutex_);
    done_ = true;
  }
  done_cv_.notify_all();
}

void client_impl::Connect(const std::string& url,
                          const std::map<std::string, std::string>& query,
                          const std::map<std::string, std::string>& headers) {
  auto task = [this, url, query, headers] { DoConnect(url, query, headers); };
  // On the network thread the loop runs; taking the control lock there could wait for a
  // sync_close() that waits for this very thread.
  if (OnNetworkThread()) {
    Post(std::move(task));
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  StartThreadLocked();
  Post(std::move(task));
}

std::shared_ptr<socket> client_impl::Socket(const std::string& nsp) {
  std::string key = packet::NormalizeNamespace(nsp);
  std::shared_ptr<socket> s;
  {
    std::lock_guard<std::mutex> lock(sockets_mutex_);
    auto it = sockets_.find(key);
    if (it != sockets_.end())
      return it->second;
    s.reset(new socket(weak_from_this(), key));
    sockets_[key] = s;
  }
  // Joins the namespace now when the connection is open, else at the next open.
  Post([this, s] {
    if (state_ == State::kOpen)
      ConnectSocket(s);
  });
  return s;
}

void client_impl::Close() {
  Post([this] { DoClose(false); });
}

void client_impl::SyncClose(const std::function<void()>& pump) {
  if (OnNetworkThread()) {
    // The thread cannot wait for itself: it ends once the close is done.
    DoClose(true);
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(control_mutex_);
  {
    std::lock_guard<std::mutex> done_lock(done_mutex_);
    if (done_) {
      if (thread_.joinable())
        thread_.join();
      return;
    }
  }
  Post([this] { DoClose(true); });
  for (;;) {
    {
      std::unique_lock<std::mutex> done_lock(done_mutex_);
      if (done_cv_.wait_for(done_lock, Millis(kPumpSliceMs), [this] { return done_; }))
        break;
    }
    if (pump)
      pump();
  }
  thread_.join();
}

// ---- Network thread ----------------------------------------------------------------------

std::shared_ptr<asio::ssl::context> client_impl::MakeTlsContext() {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  asio::error_code ec;
  ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1,
                   ec);
  ctx->set_default_verify_paths(ec);
  if (ec)
    SIO_LOG(kWarning) << "sio tls, no system CA paths: " << ec.message();
  std::string ca_file;
  {
    std::lock_guard<std::mutex> lock(config_mutex_);
    ca_file = ca_file_;
  }
  if (!ca_file.empty()) {
    ctx->load_verify_file(ca_file, ec);
    if (ec)
      SIO_LOG(kError) << "sio tls, CA file not loaded, file=" << ca_file
                      << ", err=" << ec.message();
  }
  ctx->set_verify_mode(asio::ssl::verify_peer, ec);
  asio::ssl::host_name_verification check_host(host_);
  ctx->set_verify_callback(
      [check_host, host = host_](bool preverified, asio::ssl::verify_context& vc) {
        bool ok = check_host(preverified, vc);
        if (!ok) {
          X509_STORE_CTX* store = vc.native_handle();
          int err = X509_STORE_CTX_get_error(store);
          SIO_LOG(kError) << "sio tls, server certificate not verified, host=" << host
                          << ", depth=" << X509_STORE_CTX_get_error_depth(store) << ", err="
                          << (err == X509_V_OK ? "host name mismatch"
                                               : X509_verify_cert_error_string(err));
        }
        return ok;
      },
      ec);
  return ctx;
}

void client_impl::DoConnect(const std::string& url,
                            const std::map<std::string, std::string>& query,
                            const std::map<std::string, std::string>& headers) {
  if (stopping_) {
    SIO_LOG(kWarning) << "sio connect, ignored while closing";
    return;
  }
  if (state_ == State::kOpen) {
    SIO_LOG(kInfo) << "sio connect, already open";
    return;
  }
  AbandonConnection();
  retry_timer_.cancel();
  attempt_timer_.cancel();
  close_timer_.cancel();

  // Only secure transports: "https://" is the socket.io way of writing "wss://".
  std::string rest;
  std::string lower = url.substr(0, std::min<size_t>(url.size(), 8));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.rfind("https://", 0) == 0)
    rest = url.substr(8);
  else if (lower.rfind("wss://", 0) == 0)
    rest = url.substr(6);
  websocketpp::uri_ptr parsed;
  if (!rest.empty())
    parsed = std::make_shared<websocketpp::uri>("wss://" + rest);
  if (!parsed || !parsed->get_valid() || parsed->get_host().empty()) {
    SIO_LOG(kError) << "sio connect, bad url (https:// or wss:// expected), url=" << url;
    state_ = State::kIdle;
    Fire(&Listeners::fail, "fail");
    return;
  }
  std::string resource = "/socket.io/?EIO=4&transport=websocket";
  for (const auto& [key, value] : query)
    resource += "&" + PercentEncode(key) + "=" + PercentEncode(value);
  host_ = parsed->get_host();
  uri_ = std::make_shared<websocketpp::uri>(true, host_, parsed->get_port(), resource);
  headers_.clear();
  for (const auto& [name, value] : headers) {
    if (!ValidHeaderName(name) || !ValidHeaderValue(value)) {
      SIO_LOG(kError) << "sio connect, header dropped (bad name or value), name=" << name;
      continue;
    }
    headers_[name] = value;
  }
  attempts_made_ = 0;
  StartAttempt();
}

void client_impl::StartAttempt() {
  const uint64_t gen = ++generation_;
  state_ = State::kConnecting;
  websocketpp::lib::error_code ec;
  ConnectionPtr con = endpoint_.get_connection(uri_, ec);
  if (ec || !con) {
    AttemptFailed("connection not created: " + ec.message());
    return;
  }
  for (const auto& [name, value] : headers_)
    con->append_header(name, value);
  con->set_open_handler([this, gen](Hdl hdl) {
    if (gen == generation_) {
      OnWsOpen();
      return;
    }
    // An abandoned attempt that got through after all: end it.
    websocketpp::lib::error_code ignored;
    endpoint_.close(hdl, websocketpp::close::status::going_away, "", ignored);
  });
  con->set_fail_handler([this, gen](Hdl hdl) {
    if (gen != generation_)
      return;
    websocketpp::lib::error_code ignored;
    OnWsFail(endpoint_.get_con_from_hdl(hdl, ignored));
  });
  con->set_close_handler([this, gen](Hdl hdl) {
    if (gen != generation_)
      return;
    websocketpp::lib::error_code ignored;
    OnWsClose(endpoint_.get_con_from_hdl(hdl, ignored));
  });
  con->set_message_handler([this, gen](Hdl, FramePtr frame) {
    if (gen == generation_)
      OnWsFrame(frame);
  });
  con_ = con;
  endpoint_.connect(con);

  attempt_timer_.expires_after(Millis(connect_timeout_.load()));
  attempt_timer_.async_wait([this, gen](const asio::error_code& timer_ec) {
    if (timer_ec || gen != generation_ || state_ != State::kConnecting)
      return;
    AbandonConnection();
    AttemptFailed("no open packet within " + std::to_string(connect_timeout_.load()) + " ms");
  });
}

void client_impl::AbandonConnection() {
  if (!con_)
    return;
  ConnectionPtr con = std::move(con_);
  con_.reset();
  ++generation_;
  websocketpp::lib::error_code ec;
  if (con->get_state() == websocketpp::session::state::open) {
    con->close(websocketpp::close::status::going_away, "", ec);
  } else if (con->get_state() == websocketpp::session::state::connecting) {
    // Cutting the socket ends whatever stage the handshake is in.
    con->get_raw_socket().close(ec);
  }
}

void client_impl::AttemptFailed(const std::string& why) {
  SIO_LOG(kWarning) << "sio connect attempt failed, " << why;
  attempt_timer_.cancel();
  AbandonConnection();
  RetryOrGiveUp(false);
}

void client_impl::Dropped(const std::string& why) {
  SIO_LOG(kWarning) << "sio connection dropped, " << why;
  ping_timer_.cancel();
  AbandonConnection();
  opened_.store(false);
  state_ = State::kWaitingRetry;
  for (const auto& s : AllSockets())
    SocketLost(s);
  // A socket-close listener may have closed or restarted the client meanwhile.
  if (state_ != State::kWaitingRetry)
    return;
  RetryOrGiveUp(true);
}

void client_impl::RetryOrGiveUp(bool was_open) {
  if (attempts_made_ >= reconnect_attempts_.load()) {
    state_ = State::kIdle;
    if (was_open)
      Fire(&Listeners::close, "close", client::close_reason_drop);
    else
      Fire(&Listeners::fail, "fail");
    return;
  }
  const unsigned n = attempts_made_++;
  const double grown = reconnect_delay_.load() * std::pow(1.5, std::min(n, 32u));
  const unsigned delay =
      static_cast<unsigned>(std::min(grown, static_cast<double>(reconnect_delay_max_.load())));
  state_ = State::kWaitingRetry;
  retry_timer_.expires_after(Millis(delay));
  const uint64_t gen = generation_;
  retry_timer_.async_wait([this, gen](const asio::error_code& ec) {
    if (ec || gen != generation_ || state_ != State::kWaitingRetry)
      return;
    StartAttempt();
  });
  // The timer is armed first: a listener may call close() or connect(), which cancel it.
  Fire(&Listeners::reconnecting, "reconnecting");
  Fire(&Listeners::reconnect, "reconnect", n, delay);
}

void client_impl::DoClose(bool stop_loop) {
  if (stop_loop)
    stopping_ = true;
  retry_timer_.cancel();
  attempt_timer_.cancel();
  ping_timer_.cancel();
  if (state_ == State::kIdle) {
    FinishClose();
    return;
  }
  if (state_ == State::kClosing)
    return;
  const bool was_open = state_ == State::kOpen;
  state_ = State::kClosing;
  if (was_open && con_) {
    for (const auto& s : AllSockets()) {
      if (s->connected_.load()) {
        std::optional<std::string> text =
            packet::EncodeSocket({packet::SocketType::kDisconnect, s->nsp_, -1, nullptr});
        if (text)
          SendFrame(packet::EncodeEngine(packet::EngineType::kMessage, *text));
      }
    }
    websocketpp::lib::error_code ec;
    con_->close(websocketpp::close::status::normal, "", ec);
    if (!ec) {
      // The close handler finishes; a server that never answers is cut off.
      const uint64_t gen = generation_;
      close_timer_.expires_after(Millis(kCloseHandshakeMs));
      close_timer_.async_wait([this, gen](const asio::error_code& timer_ec) {
        if (timer_ec || gen != generation_ || state_ != State::kClosing)
          return;
        SIO_LOG(kWarning) << "sio close, no answer from the server";
        FinishClose();
      });
      return;
    }
  }
  FinishClose();
}

void client_impl::FinishClose() {
  close_timer_.cancel();
  const bool had_connection = state_ != State::kIdle;
  AbandonConnection();
  if (con_)
    con_.reset();
  state_ = State::kIdle;
  opened_.store(false);
  for (const auto& s : AllSockets())
    SocketLost(s);
  if (had_connection)
    Fire(&Listeners::close, "close", client::close_reason_normal);
  if (stopping_) {
    stopping_ = false;
    // Connections still winding down are cut by the stop.
    work_.reset();
    io_.stop();
  }
}

void client_impl::OnWsOpen() {
  // The transport is up; the attempt succeeds with the Engine.IO open packet.
  SIO_LOG(kVerbose) << "sio websocket open, host=" << host_;
}

void client_impl::OnWsFail(const ConnectionPtr& con) {
  std::string why = "websocket failed";
  if (con) {
    why += ": " + con->get_ec().message();
    if (con->get_response_code() != 0)
      why += ", http status=" + std::to_string(con->get_response_code());
  }
  con_.reset();
  ++generation_;
  if (state_ == State::kConnecting)
    AttemptFailed(why);
  else if (state_ == State::kOpen)
    Dropped(why);
  else if (state_ == State::kClosing)
    FinishClose();
}

void client_impl::OnWsClose(const ConnectionPtr& con) {
  std::string why = "websocket closed";
  if (con) {
    why += ", code=" + std::to_string(con->get_remote_close_code());
    if (con->get_ec())
      why += ", err=" + con->get_ec().message();
  }
  con_.reset();
  ++generation_;
  if (state_ == State::kConnecting)
    AttemptFailed(why);
  else if (state_ == State::kOpen)
    Dropped(why);  // also a clean close by the server: the link is gone all the same
  else if (state_ == State::kClosing)
    FinishClose();
}

void client_impl::OnWsFrame(const FramePtr& frame) {
  if (frame->get_opcode() != websocketpp::frame::opcode::text) {
    SIO_LOG(kWarning) << "sio frame dropped, binary frames are not supported, size="
                      << frame->get_payload().size();
    return;
  }
  std::optional<packet::EnginePacket> engine = packet::DecodeEngine(frame->get_payload());
  if (!engine)
    return;
  switch (engine->type) {
    case packet::EngineType::kOpen:
      OnEngineOpen(engine->data);
      break;
    case packet::EngineType::kClose:
      if (state_ == State::kConnecting)
        AttemptFailed("server closed the session");
      else if (state_ == State::kOpen)
        Dropped("server closed the session");
      break;
    case packet::EngineType::kPing:
      if (state_ != State::kOpen)
        break;
      SendFrame(packet::EncodeEngine(packet::EngineType::kPong));
      ArmPingTimer();
      break;
    case packet::EngineType::kMessage:
      if (state_ != State::kOpen) {
        SIO_LOG(kWarning) << "sio packet dropped, session not open";
        break;
      }
      if (std::optional<packet::SocketPacket> sp = packet::DecodeSocket(engine->data))
        OnSocketPacket(std::move(*sp));
      break;
    case packet::EngineType::kPong:
    case packet::EngineType::kUpgrade:
    case packet::EngineType::kNoop:
      break;
  }
}

void client_impl::OnEngineOpen(const std::string& data) {
  if (state_ != State::kConnecting) {
    SIO_LOG(kWarning) << "sio open packet dropped, session already open";
    return;
  }
  std::optional<packet::OpenInfo> info = packet::DecodeOpen(data);
  if (!info) {
    AttemptFailed("bad open packet");
    return;
  }
  attempt_timer_.cancel();
  open_info_ = *info;
  {
    std::lock_guard<std::mutex> lock(sid_mutex_);
    sid_ = info->sid;
  }
  state_ = State::kOpen;
  attempts_made_ = 0;
  opened_.store(true);
  SIO_LOG(kInfo) << "sio open, host=" << host_ << ", pingInterval=" << info->ping_interval_ms
                 << ", pingTimeout=" << info->ping_timeout_ms;
  ArmPingTimer();
  for (const auto& s : AllSockets())
    ConnectSocket(s);
  Fire(&Listeners::open, "open");
}

void client_impl::ArmPingTimer() {
  const uint64_t gen = generation_;
  ping_timer_.expires_after(Millis(open_info_.ping_interval_ms + open_info_.ping_timeout_ms));
  ping_timer_.async_wait([this, gen](const asio::error_code& ec) {
    if (ec || gen != generation_ || state_ != State::kOpen)
      return;
    Dropped("no ping from the server within " +
            std::to_string(open_info_.ping_interval_ms + open_info_.ping_timeout_ms) + " ms");
  });
}

bool client_impl::SendFrame(const std::string& frame) {
  if (!con_)
    return false;
  websocketpp::lib::error_code ec = con_->send(frame, websocketpp::frame::opcode::text);
  if (ec) {
    SIO_LOG(kWarning) << "sio send failed, err=" << ec.message();
    return false;
  }
  return true;
}

void client_impl::OnSocketPacket(packet::SocketPacket p) {
  std::shared_ptr<socket> s = FindSocket(p.nsp);
  if (!s) {
    SIO_LOG(kWarning) << "sio packet dropped, unknown namespace, nsp=" << p.nsp;
    return;
  }
  switch (p.type) {
    case packet::SocketType::kConnect: {
      if (s->connected_.load()) {
        SIO_LOG(kWarning) << "sio namespace already connected, nsp=" << p.nsp;
        return;
      }
      s->connecting_ = false;
      s->connected_.store(true);
      SIO_LOG(kInfo) << "sio namespace connected, nsp=" << p.nsp;
      Fire(&Listeners::socket_open, "socket_open", s->nsp_);
      FlushSocket(s);
      return;
    }
    case packet::SocketType::kDisconnect: {
      SIO_LOG(kWarning) << "sio namespace disconnected by the server, nsp=" << p.nsp;
      SocketLost(s);
      if (state_ != State::kOpen)
        return;
      // Leaving a namespace behind would leave the installation offline unseen: the session
      // is dropped and the retry path rejoins it.
      Dropped("server left namespace " + p.nsp);
      return;
    }
    case packet::SocketType::kConnectError: {
      SIO_LOG(kError) << "sio namespace refused by the server, nsp=" << p.nsp;
      socket::error_listener on_error;
      size_t dropped;
      {
        std::lock_guard<std::mutex> lock(s->mutex_);
        on_error = s->error_listener_;
        dropped = s->queue_.size();
        s->queue_.clear();
      }
      if (dropped)
        SIO_LOG(kWarning) << "sio namespace refused, emits dropped, count=" << dropped;
      s->connecting_ = false;
      if (on_error)
        on_error(p.data);
      Fire(&Listeners::socket_close, "socket_close", s->nsp_);
      return;
    }
    case packet::SocketType::kEvent: {
      if (!s->connected_.load()) {
        SIO_LOG(kWarning) << "sio event dropped, namespace not connected, nsp=" << p.nsp;
        return;
      }
      std::string name;
      message::list args;
      if (!packet::SplitEvent(p, &name, &args))
        return;
      socket::handler handler;
      {
        std::lock_guard<std::mutex> lock(s->mutex_);
        auto it = s->handlers_.find(name);
        if (it != s->handlers_.end())
          handler = it->second;
      }
      if (!handler) {
        SIO_LOG(kVerbose) << "sio event without handler, name=" << name;
        return;
      }
      message::list ack;
      try {
        handler(name, args, p.id >= 0, ack);
      } catch (const std::exception& e) {
        SIO_LOG(kError) << "sio handler threw, name=" << name << ": " << e.what();
      }
      if (p.id >= 0) {
        packet::SocketPacket reply{packet::SocketType::kAck, s->nsp_, p.id, ack.to_array_message()};
        if (std::optional<std::string> text = packet::EncodeSocket(reply))
          SendFrame(packet::EncodeEngine(packet::EngineType::kMessage, *text));
      }
      return;
    }
    case packet::SocketType::kAck: {
      auto it = s->acks_.find(p.id);
      if (it == s->acks_.end()) {
        SIO_LOG(kWarning) << "sio ack dropped, unknown id=" << p.id;
        return;
      }
      socket::ack_listener ack = std::move(it->second);
      s->acks_.erase(it);
      message::list values;
      for (const message::ptr& v : p.data->get_vector())
        values.push(v);
      try {
        ack(values);
      } catch (const std::exception& e) {
        SIO_LOG(kError) << "sio ack listener threw: " << e.what();
      }
      return;
    }
    case packet::SocketType::kBinaryEvent:
    case packet::SocketType::kBinaryAck:
      return;
  }
}

void client_impl::ConnectSocket(const std::shared_ptr<socket>& s) {
  if (state_ != State::kOpen || s->connecting_ || s->connected_.load())
    return;
  {
    std::lock_guard<std::mutex> lock(s->mutex_);
    if (s->closed_)
      return;
  }
  std::optional<std::string> text =
      packet::EncodeSocket({packet::SocketType::kConnect, s->nsp_, -1, nullptr});
  if (text && SendFrame(packet::EncodeEngine(packet::EngineType::kMessage, *text)))
    s->connecting_ = true;
}

void client_impl::SocketLost(const std::shared_ptr<socket>& s) {
  const bool was_connected = s->connected_.exchange(false);
  s->connecting_ = false;
  if (!s->acks_.empty()) {
    SIO_LOG(kWarning) << "sio acks dropped with the connection, count=" << s->acks_.size();
    s->acks_.clear();
  }
  if (was_connected)
    Fire(&Listeners::socket_close, "socket_close", s->nsp_);
}

void client_impl::FlushSocket(const std::shared_ptr<socket>& s) {
  if (state_ != State::kOpen || !s->connected_.load())
    return;
  for (;;) {
    socket::Outgoing out;
    {
      std::lock_guard<std::mutex> lock(s->mutex_);
      if (s->queue_.empty())
        return;
      out = std::move(s->queue_.front());
      s->queue_.pop_front();
    }
    if (!SendFrame(out.frame))
      return;
    if (!out.ack)
      continue;
    if (s->acks_.size() >= socket::kMaxPendingAcks) {
      SIO_LOG(kError) << "sio ack not awaited, too many pending, id=" << out.id;
      continue;
    }
    s->acks_[out.id] = std::move(out.ack);
  }
}

void client_impl::DoCloseSocket(const std::shared_ptr<socket>& s) {
  if (s->connected_.load() && state_ == State::kOpen) {
    std::optional<std::string> text =
        packet::EncodeSocket({packet::SocketType::kDisconnect, s->nsp_, -1, nullptr});
    if (text)
      SendFrame(packet::EncodeEngine(packet::EngineType::kMessage, *text));
  }
  {
    std::lock_guard<std::mutex> lock(sockets_mutex_);
    auto it = sockets_.find(s->nsp_);
    if (it != sockets_.end() && it->second == s)
      sockets_.erase(it);
  }
  const bool was_connected = s->connected_.load();
  SocketLost(s);
  if (!was_connected)
    Fire(&Listeners::socket_close, "socket_close", s->nsp_);
}

std::shared_ptr<socket> client_impl::FindSocket(const std::string& nsp) {
  std::lock_guard<std::mutex> lock(sockets_mutex_);
  auto it = sockets_.find(nsp);
  return it == sockets_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<socket>> client_impl::AllSockets() {
  std::lock_guard<std::mutex> lock(sockets_mutex_);
  std::vector<std::shared_ptr<socket>> all;
  for (const auto& [nsp, s] : sockets_)
    all.push_back(s);
  return all;
}

// ---- socket ------------------------------------------------------------------------------

socket::socket(std::weak_ptr<client_impl> owner, std::string nsp)
    : owner_(std::move(owner)), nsp_(std::move(nsp)) {}

socket::~socket() = default;

void socket::on(const std::string& event_name, event_listener_aux func) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!func) {
    handlers_.erase(event_name);
    return;
  }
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
  const int64_t id = ack ? next_id_.fetch_add(1) : -1;
  std::optional<std::string> frame = packet::EncodeEventFrame(nsp_, name, args, id);
  if (!frame) {
    SIO_LOG(kError) << "sio emit dropped, arguments cannot be encoded, name=" << name;
    return;
  }
  std::shared_ptr<client_impl> owner = owner_.lock();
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
    wake = queue_.empty();
    queue_.push_back({std::move(*frame), id, std::move(ack)});
  }
  if (wake)
    owner->WakeSocket(shared_from_this());
}

void socket::close() {
  std::shared_ptr<client_impl> owner = owner_.lock();
  size_t dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_)
      return;
    closed_ = true;
    dropped = queue_.size();
    queue_.clear();
  }
  if (dropped)
    SIO_LOG(kWarning) << "sio socket closed, queued emits dropped, count=" << dropped;
  if (owner)
    owner->CloseSocket(shared_from_this());
}

// ---- client ------------------------------------------------------------------------------

client::client() : impl_(std::make_shared<client_impl>()) {}

client::~client() {
  impl_->ClearConListeners();
  impl_->ClearSocketListeners();
  impl_->SyncClose(nullptr);
}

void client::set_open_listener(con_listener l) {
  impl_->SetListener(&client_impl::Listeners::open, std::move(l));
}
void client::set_fail_listener(con_listener l) {
  impl_->SetListener(&client_impl::Listeners::fail, std::move(l));
}
void client::set_reconnecting_listener(con_listener l) {
  impl_->SetListener(&client_impl::Listeners::reconnecting, std::move(l));
}
void client::set_reconnect_listener(reconnect_listener l) {
  impl_->SetListener(&client_impl::Listeners::reconnect, std::move(l));
}
void client::set_close_listener(close_listener l) {
  impl_->SetListener(&client_impl::Listeners::close, std::move(l));
}
void client::set_socket_open_listener(socket_listener l) {
  impl_->SetListener(&client_impl::Listeners::socket_open, std::move(l));
}
void client::set_socket_close_listener(socket_listener l) {
  impl_->SetListener(&client_impl::Listeners::socket_close, std::move(l));
}
void client::clear_con_listeners() {
  impl_->ClearConListeners();
}
void client::clear_socket_listeners() {
  impl_->ClearSocketListeners();
}

void client::set_reconnect_attempts(unsigned attempts) {
  impl_->reconnect_attempts_.store(attempts);
}
void client::set_reconnect_delay(unsigned ms) {
  impl_->reconnect_delay_.store(ms);
}
void client::set_reconnect_delay_max(unsigned ms) {
  impl_->reconnect_delay_max_.store(ms);
}
void client::set_connect_timeout(unsigned ms) {
  impl_->connect_timeout_.store(std::max(ms, 1u));
}
void client::set_ca_file(const std::string& path) {
  impl_->SetCaFile(path);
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
