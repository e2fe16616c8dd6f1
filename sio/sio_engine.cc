/*
 * Runs one Engine.IO connection over a websocketpp client on the network thread as a state
 * machine: idle, connecting, open, waiting for a retry, closing. Every new attempt and every
 * abandoned connection bumps generation_, and each handler and timer callback checks the
 * generation it was armed under and does nothing once it differs. The open packet makes the
 * session open and tells the observer; a failed attempt or a dropped session goes through
 * RetryOrGiveUp. Close waits a bounded time for the close handshake, and FinishClose stops the
 * loop when asked.
 */
#include "sio/sio_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "sio/sio_log.h"

namespace sio::internal {

namespace {

using Hdl = websocketpp::connection_hdl;
using Millis = std::chrono::milliseconds;

// Largest frame accepted from the server.
constexpr size_t kMaxFrameBytes = 8 * 1024 * 1024;
// Bound on the polite close at close() before the connection is cut.
constexpr int kCloseHandshakeMs = 2000;

}  // namespace

// The endpoint and all four timers share |io|, so every handler here runs on the thread that runs
// that loop; the TLS context is built per connection, so a CA file set later applies from the next
// attempt.
EngineConnection::EngineConnection(asio::io_context& io,
                                   const NetworkThread& network_thread,
                                   Listeners& listeners,
                                   SessionObserver& observer,
                                   std::function<void()> stop_loop)
    : network_thread_(network_thread),
      listeners_(listeners),
      observer_(observer),
      stop_loop_(std::move(stop_loop)),
      attempt_timer_(io),
      ping_timer_(io),
      retry_timer_(io),
      close_timer_(io),
      target_(network_thread) {
  endpoint_.clear_access_channels(websocketpp::log::alevel::all);
  endpoint_.clear_error_channels(websocketpp::log::elevel::all);
  endpoint_.init_asio(&io);
  endpoint_.set_max_message_size(kMaxFrameBytes);
  endpoint_.set_tls_init_handler(
      [this](Hdl) { return target_.MakeTlsContext(settings_.CaFile()); });
}

bool EngineConnection::IsOpen() const {
  SIO_DCHECK_RUN_ON(network_thread_);
  return state_ == State::kOpen;
}

// Ignored while a stopping close is under way or the session is open. Otherwise an attempt or
// retry wait in progress is abandoned and a fresh attempt starts with the count at 0; a target
// that Set rejects fires fail at once, with no retry.
void EngineConnection::Connect(const std::string& url,
                               const std::map<std::string, std::string>& query,
                               const std::map<std::string, std::string>& headers) {
  SIO_DCHECK_RUN_ON(network_thread_);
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
  if (!target_.Set(url, query, headers)) {
    state_ = State::kIdle;
    listeners_.Fire(&Listeners::Set::fail, "fail");
    return;
  }
  uri_ =
      std::make_shared<websocketpp::uri>(true, target_.host(), target_.port(), target_.resource());
  attempts_made_ = 0;
  StartAttempt();
}

void EngineConnection::StartAttempt() {
  SIO_DCHECK_RUN_ON(network_thread_);
  // From here on, handlers and timers of any earlier attempt see a stale generation.
  const uint64_t gen = ++generation_;
  state_ = State::kConnecting;
  websocketpp::lib::error_code ec;
  ConnectionPtr con = endpoint_.get_connection(uri_, ec);
  if (ec || !con) {
    AttemptFailed("connection not created: " + ec.message());
    return;
  }
  for (const auto& [name, value] : target_.headers())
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

  // The timeout covers the whole attempt up to the open packet: with the default 20000, a server
  // that accepts the WebSocket but never sends the open packet fails the attempt after 20 s.
  const unsigned timeout = settings_.connect_timeout.load();
  attempt_timer_.expires_after(Millis(timeout));
  attempt_timer_.async_wait([this, gen, timeout](const asio::error_code& timer_ec) {
    if (timer_ec || gen != generation_ || state_ != State::kConnecting)
      return;
    AbandonConnection();
    AttemptFailed("no open packet within " + std::to_string(timeout) + " ms");
  });
}

// Detaching con_ and bumping the generation first makes the connection's own handlers ignore what
// the close below sets off; an open connection gets a going_away close, one still connecting has
// its socket cut.
void EngineConnection::AbandonConnection() {
  SIO_DCHECK_RUN_ON(network_thread_);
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

void EngineConnection::AttemptFailed(const std::string& why) {
  // At error level, which the user's log keeps, the first failure and each change of cause:
  // a server that stays away does not fill the log with one line per retry.
  const std::string line = "sio connect attempt failed, host=" + target_.host() +
                           ", port=" + std::to_string(target_.port()) + ", " + why;
  // E.g. three timeouts in a row log one error and two warnings; a websocket failure after them
  // logs an error again.
  if (why != last_failure_)
    SIO_LOG(kError) << line;
  else
    SIO_LOG(kWarning) << line;
  last_failure_ = why;
  attempt_timer_.cancel();
  AbandonConnection();
  // A failed attempt was never open, so running out of retries fires fail, not close.
  RetryOrGiveUp(false);
}

void EngineConnection::DropSession(const std::string& why) {
  SIO_DCHECK_RUN_ON(network_thread_);
  if (state_ == State::kOpen)
    Dropped(why);
}

void EngineConnection::Dropped(const std::string& why) {
  SIO_DCHECK_RUN_ON(network_thread_);
  SIO_LOG(kWarning) << "sio connection dropped, " << why;
  ping_timer_.cancel();
  AbandonConnection();
  opened_.store(false);
  state_ = State::kWaitingRetry;
  observer_.OnSessionLost();
  // A socket-close listener may have closed or restarted the client meanwhile.
  if (state_ != State::kWaitingRetry)
    return;
  RetryOrGiveUp(true);
}

// attempts_made_ counts retries since the last open or connect(); once it reaches
// reconnect_attempts the engine goes idle, so a limit of 0 gives up at the first failure.
void EngineConnection::RetryOrGiveUp(bool was_open) {
  SIO_DCHECK_RUN_ON(network_thread_);
  if (attempts_made_ >= settings_.reconnect_attempts.load()) {
    state_ = State::kIdle;
    if (was_open)
      listeners_.Fire(&Listeners::Set::close, "close", client::close_reason_drop);
    else
      listeners_.Fire(&Listeners::Set::fail, "fail");
    return;
  }
  const unsigned n = attempts_made_++;
  // With delay 5000 and max 25000, n = 0..4 gives 5000, 7500, 11250, 16875, then 25312.5 capped to
  // 25000; capping the exponent at 32 keeps the product a finite double that fits unsigned after
  // the min.
  const double grown = settings_.reconnect_delay.load() * std::pow(1.5, std::min(n, 32u));
  const unsigned delay = static_cast<unsigned>(
      std::min(grown, static_cast<double>(settings_.reconnect_delay_max.load())));
  state_ = State::kWaitingRetry;
  retry_timer_.expires_after(Millis(delay));
  const uint64_t gen = generation_;
  retry_timer_.async_wait([this, gen](const asio::error_code& ec) {
    if (ec || gen != generation_ || state_ != State::kWaitingRetry)
      return;
    StartAttempt();
  });
  // The timer is armed first: a listener may call close() or connect(), which cancel it.
  listeners_.Fire(&Listeners::Set::reconnecting, "reconnecting");
  listeners_.Fire(&Listeners::Set::reconnect, "reconnect", n, delay);
}

// stop_loop makes FinishClose end the network loop; an idle engine finishes at once, and a second
// call while closing returns, leaving the pending finish to stop the loop if either call asked.
void EngineConnection::Close(bool stop_loop) {
  SIO_DCHECK_RUN_ON(network_thread_);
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
  // Only an open session with a live connection gets the polite close, the observer's namespace
  // disconnects first; a connecting or retrying engine, or a failed close call, finishes at once.
  if (was_open && con_) {
    observer_.OnSessionClosing();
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

// had_connection is false only when already idle, so close(normal) fires only for a close that
// ended something; the observer hears of the loss every time, and the loop stops last.
void EngineConnection::FinishClose() {
  SIO_DCHECK_RUN_ON(network_thread_);
  close_timer_.cancel();
  const bool had_connection = state_ != State::kIdle;
  AbandonConnection();
  if (con_)
    con_.reset();
  state_ = State::kIdle;
  opened_.store(false);
  observer_.OnSessionLost();
  if (had_connection)
    listeners_.Fire(&Listeners::Set::close, "close", client::close_reason_normal);
  if (stopping_) {
    stopping_ = false;
    stop_loop_();
  }
}

void EngineConnection::OnWsOpen() {
  // The transport is up; the attempt succeeds with the Engine.IO open packet.
  SIO_LOG(kVerbose) << "sio websocket open, host=" << target_.host();
}

// The connection may be null. con_ is dropped and the generation bumped before the state picks the
// outcome; while idle or waiting for a retry nothing changes.
void EngineConnection::OnWsFail(const ConnectionPtr& con) {
  SIO_DCHECK_RUN_ON(network_thread_);
  std::string why = "websocket failed";
  if (con) {
    why += ": " + con->get_ec().message();
    if (con->get_response_code() != 0)
      why += ", http status=" + std::to_string(con->get_response_code());
  }
  if (const std::string refusal = target_.TlsRefusal(); !refusal.empty())
    why += ", " + refusal;
  con_.reset();
  ++generation_;
  if (state_ == State::kConnecting)
    AttemptFailed(why);
  else if (state_ == State::kOpen)
    Dropped(why);
  else if (state_ == State::kClosing)
    FinishClose();
}

void EngineConnection::OnWsClose(const ConnectionPtr& con) {
  SIO_DCHECK_RUN_ON(network_thread_);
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

void EngineConnection::OnWsFrame(const FramePtr& frame) {
  SIO_DCHECK_RUN_ON(network_thread_);
  // Only text frames carry Engine.IO packets here; a frame that does not decode is dropped without
  // a log line.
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
      // Each ping is answered with a pong and pushes the watchdog's deadline forward.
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
      observer_.OnSessionMessage(engine->data);
      break;
    case packet::EngineType::kPong:
    case packet::EngineType::kUpgrade:
    case packet::EngineType::kNoop:
      break;
  }
}

void EngineConnection::OnEngineOpen(const std::string& data) {
  SIO_DCHECK_RUN_ON(network_thread_);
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
  // A successful open resets the retry count and the last failure, so the next failure is logged
  // at error level again.
  attempts_made_ = 0;
  last_failure_.clear();
  opened_.store(true);
  SIO_LOG(kInfo) << "sio open, host=" << target_.host()
                 << ", pingInterval=" << info->ping_interval_ms
                 << ", pingTimeout=" << info->ping_timeout_ms;
  // The state is open before the observer runs, since its joins send only while the link reports
  // open; the open listener fires after the joins went out.
  ArmPingTimer();
  observer_.OnSessionOpen();
  listeners_.Fire(&Listeners::Set::open, "open");
}

void EngineConnection::ArmPingTimer() {
  SIO_DCHECK_RUN_ON(network_thread_);
  const uint64_t gen = generation_;
  // The deadline is pingInterval + pingTimeout, e.g. 25000 + 20000 = 45000 ms; expires_after
  // aborts the previous wait, which then returns on its error code.
  ping_timer_.expires_after(Millis(open_info_.ping_interval_ms + open_info_.ping_timeout_ms));
  ping_timer_.async_wait([this, gen](const asio::error_code& ec) {
    if (ec || gen != generation_ || state_ != State::kOpen)
      return;
    Dropped("no ping from the server within " +
            std::to_string(open_info_.ping_interval_ms + open_info_.ping_timeout_ms) + " ms");
  });
}

bool EngineConnection::SendFrame(const std::string& frame) {
  SIO_DCHECK_RUN_ON(network_thread_);
  if (!con_)
    return false;
  websocketpp::lib::error_code ec = con_->send(frame, websocketpp::frame::opcode::text);
  if (ec) {
    SIO_LOG(kWarning) << "sio send failed, err=" << ec.message();
    return false;
  }
  return true;
}

}  // namespace sio::internal
