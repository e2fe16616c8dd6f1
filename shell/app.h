// The application object: owns the local transports, the LAN responder and the one
// signaling object, and is the receiver of the transports' callbacks.
#ifndef SHELL_APP_H_
#define SHELL_APP_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "api/scoped_refptr.h"
#include "net/callbacks.h"
#include "peer/signaling/signaling_interface.h"
#include "rtc_base/ref_count.h"

namespace quorvale {

class frame;
class PipeClient;
class PipeServer;
class ScriptCallbacks;
class SearchServer;
class TcpServer;
class TcpSocket;

// What start-up calls, in order: init, set_id, run, uninit.
class AppInterface {
 public:
  virtual int init() = 0;
  virtual void set_id(const std::string& id) = 0;
  // Hands signaling the main window and connects; waits for the first outcome.
  virtual int run(frame* main_window) = 0;
  virtual void uninit() = 0;

 protected:
  virtual ~AppInterface() = default;
};

class App : public rtc::RefCountInterface,
            public IIOCallback,
            public ISocketCallback,
            public AppInterface {
 public:
  using SignalingFactory = std::function<rtc::scoped_refptr<SignalingInterface>()>;
  // The installation secret for the login; empty: none.
  using SecretSource = std::function<std::string()>;

  // The process-wide application object (never destroyed: nothing of the shutdown runs
  // from a static destructor).
  static App& Shared();

  // Main thread, in this order. init() returns signaling's init result, 0 and nothing more
  // while a signaling object exists; run() returns signaling's connect result.
  int init() override;
  void set_id(const std::string& id) override { id_ = id; }
  int run(frame* main_window) override;
  // Closes and drops everything init() made; harmless when there is nothing.
  void uninit() override;

  const std::string& id() const { return id_; }
  // The signaling object between init() and uninit(), else null.
  SignalingInterface* signaling_object() const { return signaling_.get(); }

  // The transports' callbacks. Nothing opens the transports on this platform, so none of
  // them is ever called; they log and drop what arrives.
  void on_io_recv_data(const char* data, size_t size) override;
  void on_tcp_accept(boost::shared_ptr<TcpSocket> socket) override;
  void on_tcp_recv_data(boost::shared_ptr<TcpSocket> socket,
                        const char* data,
                        size_t size) override;
  void on_udp_accept(boost::shared_ptr<UdpSocket> socket) override;
  void on_udp_recv_data(boost::shared_ptr<UdpSocket> socket,
                        const char* data,
                        size_t size) override;

 protected:
  // Each init() that finds no signaling object makes one from `factory` (the real one by
  // default). run() asks `secret` once for the installation secret (by default the one kept
  // in the data folder, made at the first run) and sends the server its value of it.
  explicit App(SignalingFactory factory = {}, SecretSource secret = {});
  ~App() override;

 private:
  class MainWindowScript;

  std::string id_;
  bool server_mode_ = false;
  std::shared_ptr<PipeServer> pipe_server_;
  std::shared_ptr<PipeClient> pipe_client_;
  std::shared_ptr<TcpServer> tcp_server_;
  boost::shared_ptr<TcpSocket> tcp_socket_;
  std::shared_ptr<SearchServer> search_server_;
  const SignalingFactory signaling_factory_;
  const SecretSource secret_source_;
  rtc::scoped_refptr<SignalingInterface> signaling_;
  std::unique_ptr<MainWindowScript> main_window_script_;
  std::unique_ptr<ScriptCallbacks> script_callbacks_;
};

// The platform hook before each injected input event: nothing to do here.
int PrepareInput();

}  // namespace quorvale

#endif  // SHELL_APP_H_
