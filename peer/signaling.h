// The installation's one link to the signaling server, and the registry of its peer objects.
//
// A socket.io connection stays open for the whole run: the own device id logs in, the server's
// events are routed to the peer each one concerns ("room", or "src" for a non-master
// "message"), and the peers' events go out through emit(). The peers report back through
// PeerObjectCallback, turned here into calls of the main window's script functions.
//
// Threads: init, connect, free and the registry operations run on the main thread; the
// listeners and event handlers on the socket.io network thread; the callbacks on whatever
// thread the peer code or the search client raises them on.
#ifndef PEER_SIGNALING_H_
#define PEER_SIGNALING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "net/callbacks.h"
#include "peer/login_retry.h"
#include "peer/peer_interface.h"
#include "peer/peer_object_callback.h"
#include "peer/signaling_emitter.h"
#include "platform/engine/sciter_value.h"
#include "remote/controlled_input.h"
#include "remote/screen.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/thread_annotations.h"
#include "sio/sio_client.h"
#include "sio/sio_message.h"
#include "sio/sio_socket.h"

namespace quorvale {
class SearchClient;
}

// Where the script calls go: the main window in the program, a recorder in tests.
class ScriptHost {
 public:
  // Runs the main window's global script function on the main thread and waits for it
  // (inline when already there). The result, an error value on failure, is the script's.
  virtual sciter::value CallFunction(const std::string& name,
                                     const std::vector<sciter::value>& args) = 0;

 protected:
  virtual ~ScriptHost() = default;
};

class signaling : public rtc::RefCountInterface,
                  public SignalingEmitter,
                  public quorvale::PeerObjectCallback,
                  public quorvale::IScreenCallback,
                  public quorvale::ISearchCallback {
 public:
  // Last-resort bound on the start-up wait; the client itself ends every attempt sooner.
  static constexpr int kConnectWaitLimitMs = 30000;

  // Peers come from `factory`; the default makes the real peer object.
  explicit signaling(PeerFactory factory = {});
  ~signaling() override;
  signaling(const signaling&) = delete;
  signaling& operator=(const signaling&) = delete;

  // Main thread. Always 0.
  int init();
  // Main thread. Blocks until the first outcome of the attempt, serving the main queue
  // meanwhile: the result of start() for the own id once open, -1 otherwise (also after the
  // wait limit); 0 at once when the connection is already open.
  int connect(const std::string& url, const std::string& id);
  // Main thread. Shuts everything down; later calls only log.
  void free();
  // Set before connect(); not owned. Null drops every script call.
  void set_main_window(ScriptHost* window) { main_window_.store(window); }
  // Extra CA certificates (PEM) trusted for the server beside the system's; before connect().
  void set_ca_file(const std::string& path);
  // Bound on one connection attempt (the client's default otherwise); before connect().
  void set_connect_timeout(unsigned ms) { client_->set_connect_timeout(ms); }
  // Main thread, before connect(): peers registered from then on come from `factory`.
  void set_peer_factory_for_testing(PeerFactory factory);
  // Main thread, before init(): the hook the injector runs before each injected event.
  void set_prepare_input(quorvale::ControlledInput::PrepareInputHook hook) {
    prepare_input_ = hook;
  }
  // Main thread, before init(): the injector the peers use instead of the platform's.
  void set_controlled_input_for_testing(std::unique_ptr<quorvale::ControlledInput> input);
  // The installation's injector, made by init(); null before. Any thread.
  quorvale::ControlledInput* controlled_input() const override { return input_.load(); }

  // SignalingEmitter, any thread; nothing is sent without a namespace socket.
  void emit(const std::string& event, const std::string& text) override;
  // Sends "message" with the object as its single argument.
  void emit(const sio::message::ptr& object) override;

  // The registry; main thread.
  // 0; -1 without a namespace socket, and for the own id once the connection has started
  // (the own peer is only ever registered by connect()).
  int start(const std::string& id,
            const std::string& password,
            int type,
            int edge_index,
            bool controlling);
  int stop(const std::string& id);
  // No reference taken: the caller is on the main thread, where peers are removed.
  PeerInterface* find_peer(const std::string& id);
  int show_remote_cursor(const std::string& id, bool show);
  int set_quality(const std::string& id, int level);
  int hangup(const std::string& id, int action);
  int send_clipboard_data(const std::string& type, const std::vector<uint8_t>& data);
  int start_search(uint32_t interval_ms);
  int stop_search();
  int get_screen_ppi();

  // PeerObjectCallback.
  void OnDeviceInfo(const std::string& info) override;
  void OnConnect(const std::string& id, int state) override;
  void OnRequestVerifyPassword(const std::string& id, const std::string& password) override;
  void OnStatsInfo(const std::string& info) override;
  void OnClipboardData(const std::string& type, const uint8_t* data, size_t size) override;

  // IScreenCallback: the screen-edge feature is not in use.
  void OnScreenEdge(quorvale::ScreenEdge edge, int32_t x, int32_t y) override;

  // ISearchCallback: queues the script call on the main queue and returns.
  void OnSearchDeviceInfo(const char* info, size_t size) override;

  bool connected() const { return connected_.load(); }
  bool reconnecting() const { return reconnecting_.load(); }

 private:
  void on_connected();
  void on_close(const sio::client::close_reason& reason);
  void on_fail();
  void on_reconnect(unsigned attempt, unsigned delay_ms);
  void on_socket_close(const std::string& nsp);

  void on_logined(const std::string& name,
                  const sio::message::ptr& message,
                  bool need_ack,
                  sio::message::list& ack);
  void on_status(const std::string& name,
                 const sio::message::ptr& message,
                 bool need_ack,
                 sio::message::list& ack);
  void on_disconnect(const std::string& name,
                     const sio::message::ptr& message,
                     bool need_ack,
                     sio::message::list& ack);
  void on_message(const std::string& name,
                  const sio::message::ptr& message,
                  bool need_ack,
                  sio::message::list& ack);

  // Wakes connect(): one more outcome of the current attempt.
  void signal_outcome();
  std::string own_id();
  // start() without the own-id check: connect() and a later open register the own peer.
  int start_peer(const std::string& id,
                 const std::string& password,
                 int type,
                 int edge_index,
                 bool controlling);
  rtc::scoped_refptr<PeerInterface> lookup(const std::string& id);
  std::shared_ptr<sio::socket> current_socket();
  // False when the script could not run or failed.
  bool call_script(const std::string& function, std::vector<sciter::value> args);
  // Sends "login" for the own id again, on the login retry thread.
  void relogin();

  PeerFactory peer_factory_;
  std::string server_url_;
  std::string ca_file_;
  std::unique_ptr<sio::client> client_;

  webrtc::Mutex socket_mutex_;
  std::shared_ptr<sio::socket> socket_ RTC_GUARDED_BY(socket_mutex_);

  webrtc::Mutex connect_mutex_;
  webrtc::Mutex outcome_mutex_;
  uint64_t outcomes_ RTC_GUARDED_BY(outcome_mutex_) = 0;
  // A connect() call binds the own peer at this open.
  bool connect_waiting_ RTC_GUARDED_BY(outcome_mutex_) = false;
  std::string own_id_;

  // Lookups on the network thread, changes on the main thread; never held across a peer call.
  webrtc::Mutex peers_mutex_;
  std::map<std::string, rtc::scoped_refptr<PeerInterface>> peers_ RTC_GUARDED_BY(peers_mutex_);

  std::atomic<bool> connected_{false};
  std::atomic<bool> reconnecting_{false};
  std::atomic<bool> freed_{false};
  std::atomic<bool> ssl_initialized_{false};
  std::atomic<ScriptHost*> main_window_{nullptr};

  std::unique_ptr<quorvale::MainScreen> main_screen_;
  std::shared_ptr<quorvale::SearchClient> search_client_;
  // Made on the main thread by init() before any peer exists, kept until the object goes
  // (after every peer); peers read it through input_.
  quorvale::ControlledInput::PrepareInputHook prepare_input_ = nullptr;
  std::unique_ptr<quorvale::ControlledInput> input_owner_;
  std::atomic<quorvale::ControlledInput*> input_{nullptr};
  // Last: stopped before anything its retries use goes.
  LoginRetry login_retry_{[this] { relogin(); }};
};

#endif  // PEER_SIGNALING_H_
