// The Engine.IO connection machine: one WebSocket session at a time, its attempts within
// the connect timeout, the retry delays, the ping watch and the polite close. Network
// thread only, apart from the settings. Part of the network unit (C++17): it holds
// WebSocket++ types.
#ifndef SIO_SIO_ENGINE_H_
#define SIO_SIO_ENGINE_H_

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>

#include "sio/sio_listeners.h"
#include "sio/sio_packet.h"
#include "sio/sio_session.h"
#include "sio/sio_target.h"
#include "sio/sio_thread_check.h"

namespace sio::internal {

// Set on any thread; read by the next attempt or retry.
struct EngineSettings {
  std::atomic<unsigned> reconnect_attempts{4294967295u};
  std::atomic<unsigned> reconnect_delay{5000};
  std::atomic<unsigned> reconnect_delay_max{25000};
  std::atomic<unsigned> connect_timeout{20000};

  void SetCaFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(ca_mutex);
    ca_file = path;
  }
  std::string CaFile() {
    std::lock_guard<std::mutex> lock(ca_mutex);
    return ca_file;
  }

 private:
  std::mutex ca_mutex;
  std::string ca_file;
};

class EngineConnection : public SessionLink {
 public:
  // |stop_loop| is called on the network thread when a stopping close has finished.
  EngineConnection(asio::io_context& io,
                   const NetworkThread& network_thread,
                   Listeners& listeners,
                   SessionObserver& observer,
                   std::function<void()> stop_loop);
  EngineConnection(const EngineConnection&) = delete;
  EngineConnection& operator=(const EngineConnection&) = delete;

  EngineSettings& settings() { return settings_; }

  // Any thread.
  bool Opened() const { return opened_.load(); }
  std::string SessionId() const {
    std::lock_guard<std::mutex> lock(sid_mutex_);
    return sid_;
  }

  // Network thread only.
  void Connect(const std::string& url,
               const std::map<std::string, std::string>& query,
               const std::map<std::string, std::string>& headers);
  // With |stop_loop| the network loop ends once the close is done, and connects meanwhile
  // are ignored.
  void Close(bool stop_loop);

  // SessionLink
  bool IsOpen() const override;
  bool SendFrame(const std::string& frame) override;
  void DropSession(const std::string& why) override;

 private:
  using Endpoint = websocketpp::client<websocketpp::config::asio_tls_client>;
  using ConnectionPtr = Endpoint::connection_ptr;
  using FramePtr = Endpoint::message_ptr;
  enum class State { kIdle, kConnecting, kOpen, kWaitingRetry, kClosing };

  void StartAttempt();
  void AttemptFailed(const std::string& why);
  void Dropped(const std::string& why);
  void RetryOrGiveUp(bool was_open);
  void AbandonConnection();
  void FinishClose();
  void OnWsOpen();
  void OnWsFail(const ConnectionPtr& con);
  void OnWsClose(const ConnectionPtr& con);
  void OnWsFrame(const FramePtr& frame);
  void OnEngineOpen(const std::string& data);
  void ArmPingTimer();

  const NetworkThread& network_thread_;
  Listeners& listeners_;
  SessionObserver& observer_;
  const std::function<void()> stop_loop_;
  EngineSettings settings_;

  Endpoint endpoint_;
  asio::steady_timer attempt_timer_;
  asio::steady_timer ping_timer_;
  asio::steady_timer retry_timer_;
  asio::steady_timer close_timer_;

  std::atomic<bool> opened_{false};
  mutable std::mutex sid_mutex_;
  std::string sid_;

  // Network thread only.
  State state_ = State::kIdle;
  bool stopping_ = false;
  uint64_t generation_ = 0;  // the current connection; handlers of older ones do nothing
  ConnectTarget target_;
  websocketpp::uri_ptr uri_;
  unsigned attempts_made_ = 0;
  std::string last_failure_;  // the cause of the last failed attempt since the last open
  packet::OpenInfo open_info_;
  ConnectionPtr con_;
};

}  // namespace sio::internal

#endif  // SIO_SIO_ENGINE_H_
