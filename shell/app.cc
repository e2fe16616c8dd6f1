/*
 * Connects the application object to the signaling layer. SignalingFrameBackend forwards the main
 * window's connection methods either to the signaling object or to the peer it finds by name, and
 * MainWindowScript sends signaling's script calls into the main window. App::Shared makes one App
 * that is never freed. init creates the transports, the search server and signaling. run attaches
 * the window, starts the search server and connects with a secret derived per server. uninit
 * closes everything and frees signaling before dropping the script objects that signaling calls
 * through.
 */
#include "shell/app.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "base/data_directory.h"
#include "base/settings.h"
#include "net/my_pipe.h"
#include "net/my_socket.h"
#include "net/search.h"
#include "peer/call/peer_interface.h"
#include "peer/signaling/signaling_interface.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "shell/frame.h"
#include "shell/frame_backend.h"
#include "shell/installation_secret.h"
#include "shell/script_callbacks.h"
#include "shell/server_secret.h"

namespace quorvale {

namespace {

// The main window's connection methods, handed to the signaling object and its peers.
class SignalingFrameBackend : public FrameBackend {
 public:
  explicit SignalingFrameBackend(rtc::scoped_refptr<SignalingInterface> s)
      : signaling_(std::move(s)) {}

  int Start(const std::string& user, const std::string& password, int type) override {
    return signaling_->start(user, password, type, 0, true);
  }
  int Stop(const std::string& user) override {
    const int result = signaling_->stop(user);
    // The own peer stays registered after a stop (the host's unanswered request runs
    // out); left unbound it would ignore every later call until the next login.
    if (PeerInterface* peer = signaling_->find_peer(user); peer && !peer->controlling())
      peer->Bind();
    return result;
  }
  int CreateVideoWindow(const std::string& name, int x, int y, int width, int height) override {
    PeerInterface* peer = signaling_->find_peer(name);
    // The peer-based methods below return -1 when no peer of that name is registered.
    if (!peer)
      return -1;
    return peer->CreateVideoWindow(x, y, width, height);
  }
  int DestoryVideoWindow(const std::string& name) override {
    PeerInterface* peer = signaling_->find_peer(name);
    if (!peer)
      return -1;
    peer->DestoryVideoWindow();
    return 0;
  }
  int VerifyPassword(const std::string& user, const std::string& password) override {
    PeerInterface* peer = signaling_->find_peer(user);
    if (!peer)
      return -1;
    // Call's 0 (success) becomes 1, and any other result becomes 0.
    return peer->Call(password) == 0 ? 1 : 0;
  }
  int AcceptConnect(const std::string& user, int value, const std::string& caller) override {
    PeerInterface* peer = signaling_->find_peer(user);
    return peer ? peer->AcceptConnect(static_cast<uint32_t>(value), caller) : -1;
  }
  int RejectConnect(const std::string& user, int reason, const std::string& caller) override {
    PeerInterface* peer = signaling_->find_peer(user);
    return peer ? peer->RejectConnect(static_cast<uint32_t>(reason), caller) : -1;
  }
  void ShowRemoteCursor(const std::string& user, bool on) override {
    signaling_->show_remote_cursor(user, on);
  }
  void SetQuality(const std::string& user, int level) override {
    signaling_->set_quality(user, level);
  }
  void SendClipboardData(const std::string& type, const std::vector<uint8_t>& data) override {
    signaling_->send_clipboard_data(type, data);
  }
  void Hangup(const std::string& user, int action) override { signaling_->hangup(user, action); }
  void StartSearch(int interval_ms) override {
    // Negative intervals are clamped before the unsigned cast, so -5 becomes 0 instead of
    // 4294967291.
    signaling_->start_search(interval_ms < 0 ? 0 : static_cast<uint32_t>(interval_ms));
  }
  void StopSearch() override { signaling_->stop_search(); }

 private:
  const rtc::scoped_refptr<SignalingInterface> signaling_;
};

std::string KeptInstallationSecret() {
  const std::unique_ptr<CredentialStore> store = CredentialStore::Create();
  // The credential store lives only for this one Get call.
  return InstallationSecret(store.get(), GetDataDirectory()).Get();
}

}  // namespace

// The signaling object's script calls, made through the main window.
class App::MainWindowScript : public ScriptHost {
 public:
  explicit MainWindowScript(frame* window) : window_(window) {}

  sciter::value CallFunction(const std::string& name,
                             const std::vector<sciter::value>& args) override {
    return window_->CallFunction(name.c_str(), static_cast<unsigned>(args.size()), args.data());
  }

 private:
  frame* const window_;
};

App& App::Shared() {
  static App* app = [] {
    // This extra reference is never released, so no scoped_refptr's release can bring the count to
    // zero and delete the object.
    App* a = new rtc::RefCountedObject<App>();
    a->AddRef();
    return a;
  }();
  return *app;
}

// An empty factory or secret source falls back to CreateSignaling or KeptInstallationSecret;
// neither is invoked until init or run.
App::App(SignalingFactory factory, SecretSource secret)
    : signaling_factory_(factory ? std::move(factory)
                                 : SignalingFactory([] { return CreateSignaling(); })),
      secret_source_(secret ? std::move(secret) : SecretSource(&KeptInstallationSecret)) {}

App::~App() {
  if (signaling_)
    uninit();
}

int App::init() {
  // A repeated init keeps the existing transports and signaling object.
  if (signaling_)
    return 0;

  pipe_server_ = std::make_shared<PipeServer>();
  // App derives from several callback interfaces; the cast picks the IIOCallback base that the
  // pipes expect.
  pipe_server_->set_callback(static_cast<IIOCallback*>(this));
  pipe_client_ = std::make_shared<PipeClient>();
  pipe_client_->set_callback(static_cast<IIOCallback*>(this));
  tcp_server_ = std::make_shared<TcpServer>();
  tcp_server_->set_callback(static_cast<ITcpSocketCallback*>(this));
  tcp_socket_ = boost::shared_ptr<TcpSocket>(new TcpSocket());
  tcp_socket_->set_callback(static_cast<ITcpSocketCallback*>(this));
  search_server_ = std::make_shared<SearchServer>();

  signaling_ = signaling_factory_();
  // The input hook is installed before signaling's own init runs.
  signaling_->set_prepare_input(&PrepareInput);
  return signaling_->init();
}

int App::run(frame* main_window) {
  server_mode_ = false;
  // Calling run before init or after uninit returns -1 without reading settings.
  if (!signaling_)
    return -1;
  // With a null window, signaling gets no observer and there is no backend, but the search server
  // and the connection still start.
  if (main_window) {
    main_window_script_ = std::make_unique<MainWindowScript>(main_window);
    // ScriptCallbacks keeps the raw MainWindowScript pointer, so uninit resets it first.
    script_callbacks_ = std::make_unique<ScriptCallbacks>(main_window_script_.get());
    signaling_->set_observer(script_callbacks_.get());
    main_window->set_backend(std::make_shared<SignalingFrameBackend>(signaling_));
  }
  if (search_server_) {
    // A failed search server is only logged, and the connection goes ahead.
    if (int ret = search_server_->start(id_.c_str()); ret != 0)
      RTC_LOG(LS_ERROR) << "run"
                        << ", start search server fail, ret=" << ret;
  }
  const Settings& settings = Settings::Get();
  signaling_->set_ca_file(settings.ca_file);
  // Each server gets a value of its own: a hostile one learns nothing that logs in elsewhere.
  signaling_->set_device_secret(ServerSecret(secret_source_(), settings.signaling_url));
  return signaling_->connect(settings.signaling_url, id_);
}

void App::uninit() {
  if (pipe_server_)
    pipe_server_->close();
  if (pipe_client_)
    pipe_client_->close();
  if (tcp_server_)
    tcp_server_->close();
  if (tcp_socket_)
    tcp_socket_->close();
  // Its thread ends here, before signaling goes.
  if (search_server_)
    search_server_->stop();
  // Serves the main queue while its threads wind down, so a script call that one of them
  // is waiting for can finish.
  if (signaling_)
    signaling_->free();

  pipe_server_.reset();
  pipe_client_.reset();
  tcp_server_.reset();
  tcp_socket_.reset();
  search_server_.reset();
  // The main window's methods keep the (freed) object until the window goes; every call
  // then finds no connection.
  signaling_ = nullptr;
  // These go after signaling is freed, because free may still make script calls through them.
  script_callbacks_.reset();
  main_window_script_.reset();
}

// Data from the pipes is dropped.
void App::on_io_recv_data(const char* data, size_t size) {}

void App::on_tcp_accept(boost::shared_ptr<TcpSocket> socket) {
  RTC_LOG(LS_INFO) << "on_tcp_accept";
}

void App::on_tcp_recv_data(boost::shared_ptr<TcpSocket> socket, const char* data, size_t size) {
  RTC_LOG(LS_INFO) << "on_tcp_recv_data"
                   << ", size=" << size;
}

void App::on_udp_accept(boost::shared_ptr<UdpSocket> socket) {
  RTC_LOG(LS_INFO) << "on_udp_accept";
}

void App::on_udp_recv_data(boost::shared_ptr<UdpSocket> socket, const char* data, size_t size) {
  RTC_LOG(LS_INFO) << "on_udp_recv_data"
                   << ", size=" << size;
}

int PrepareInput() {
  // Always -1, whatever signaling does with the result.
  return -1;
}

}  // namespace quorvale
