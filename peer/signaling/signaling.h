// The installation's one link to the signaling server, and the registry of its peer objects.
//
// A socket.io connection stays open for the whole run: the own device id logs in, the server's
// events are routed to the peer each one concerns ("room", or "src" for a non-master
// "message"), and the peers' events go out through emit(). The peers report back through
// PeerObjectCallback, passed on to the SignalingObserver the installation hands in.
//
// Threads: init, connect, free and the registry operations run on the main thread; the
// listeners and event handlers on the socket.io listener thread (a wait there never holds up
// the heartbeat, which the network thread answers); the callbacks on whatever
// thread the peer code or the search client raises them on.
#ifndef PEER_SIGNALING_SIGNALING_H_
#define PEER_SIGNALING_SIGNALING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "api/sequence_checker.h"
#include "net/callbacks.h"
#include "peer/call/peer_interface.h"
#include "peer/call/peer_object_callback.h"
#include "peer/call/signaling_emitter.h"
#include "peer/signaling/login_retry.h"
#include "peer/signaling/signaling_interface.h"
#include "peer/signaling/signaling_observer.h"
#include "remote/controlled_input.h"
#include "remote/screen.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/system/no_unique_address.h"
#include "rtc_base/thread_annotations.h"
#include "sio/sio_client.h"
#include "sio/sio_message.h"
#include "sio/sio_socket.h"

namespace quorvale {
class SearchClient;
}

class signaling : public SignalingInterface,
                  public SignalingEmitter,
                  public quorvale::PeerObjectCallback,
                  public quorvale::IScreenCallback,
                  public quorvale::ISearchCallback {
 public:
  // Last-resort bound on the start-up wait; the client itself ends every attempt sooner.
  static constexpr int kConnectWaitLimitMs = 30000;
  // The server's "logined" ret for an id bound to another installation's secret.
  static constexpr int64_t kLoginBoundElsewhere = -4;

  // Peers come from `factory`; the default makes the real peer object.
  explicit signaling(PeerFactory factory = {});
  ~signaling() override;
  signaling(const signaling&) = delete;
  signaling& operator=(const signaling&) = delete;

  // SignalingInterface: lifecycle, main thread.
  int init() override;
  int connect(const std::string& url, const std::string& id) override;
  void free() override;
  void set_observer(SignalingObserver* observer) override { observer_.store(observer); }
  void set_ca_file(const std::string& path) override;
  void set_device_secret(const std::string& secret) override;
  void set_prepare_input(quorvale::ControlledInput::PrepareInputHook hook) override;
  // Bound on one connection attempt (the client's default otherwise); before connect().
  void set_connect_timeout(unsigned ms) { client_->set_connect_timeout(ms); }
  // Main thread, before init(): the injector the peers use instead of the platform's.
  void set_controlled_input_for_testing(std::unique_ptr<quorvale::ControlledInput> input);
  // The installation's injector, made by init(); null before. Any thread.
  quorvale::ControlledInput* controlled_input() const override { return input_.load(); }

  // SignalingEmitter, any thread; nothing is sent without a namespace socket.
  void emit(const std::string& event, const std::string& text) override;
  // Sends "message" with the object as its single argument.
  void emit(const sio::message::ptr& object) override;

  // SignalingInterface: the registry, main thread.
  int start(const std::string& id,
            const std::string& password,
            int type,
            int edge_index,
            bool controlling) override;
  int stop(const std::string& id) override;
  PeerInterface* find_peer(const std::string& id) override;
  int show_remote_cursor(const std::string& id, bool show) override;
  int set_quality(const std::string& id, int level) override;
  int hangup(const std::string& id, int action) override;
  int send_clipboard_data(const std::string& type, const std::vector<uint8_t>& data) override;
  int start_search(uint32_t interval_ms) override;
  int stop_search() override;
  int get_screen_ppi();

  // PeerObjectCallback, passed on to the observer.
  void OnDeviceInfo(const std::string& info) override;
  void OnConnect(const std::string& id, int state) override;
  void OnRequestVerifyPassword(const std::string& id, const std::string& password) override;
  void OnStatsInfo(const std::string& info) override;
  void OnClipboardData(const std::string& type, const uint8_t* data, size_t size) override;

  // IScreenCallback: the screen-edge feature is not in use.
  void OnScreenEdge(quorvale::ScreenEdge edge, int32_t x, int32_t y) override;

  // ISearchCallback: passed on unless free() has begun; the observer does not wait.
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
  // start() without the own-id check: connect() and a later open (on the listener thread)
  // register the own peer.
  int start_peer(const std::string& id,
                 const std::string& password,
                 int type,
                 int edge_index,
                 bool controlling);
  rtc::scoped_refptr<PeerInterface> lookup(const std::string& id);
  std::shared_ptr<sio::socket> current_socket();
  // Sends "login" for the own id again, on the login retry thread.
  void relogin();

  const PeerFactory peer_factory_;
  // Its own methods may be called from any thread.
  const std::unique_ptr<sio::client> client_;

  // init, connect, free and the registry operations; attached at the first of them.
  RTC_NO_UNIQUE_ADDRESS webrtc::SequenceChecker main_thread_;
  std::string ca_file_ RTC_GUARDED_BY(main_thread_);
  std::string device_secret_ RTC_GUARDED_BY(main_thread_);
  std::unique_ptr<quorvale::MainScreen> main_screen_ RTC_GUARDED_BY(main_thread_);
  // The search client's own thread calls back; the pointer itself is the main thread's.
  std::shared_ptr<quorvale::SearchClient> search_client_ RTC_GUARDED_BY(main_thread_);
  quorvale::ControlledInput::PrepareInputHook prepare_input_ RTC_GUARDED_BY(main_thread_) = nullptr;
  // Made by init() before any peer exists, kept until the object goes (after every peer);
  // the peers read it through input_ on their threads.
  std::unique_ptr<quorvale::ControlledInput> input_owner_ RTC_GUARDED_BY(main_thread_);
  std::atomic<quorvale::ControlledInput*> input_{nullptr};

  // One connect() at a time.
  webrtc::Mutex connect_mutex_;
  std::string server_url_ RTC_GUARDED_BY(connect_mutex_);

  webrtc::Mutex socket_mutex_;
  std::shared_ptr<sio::socket> socket_ RTC_GUARDED_BY(socket_mutex_);

  // connect() on the main thread waits for the listeners on the listener thread.
  webrtc::Mutex outcome_mutex_;
  uint64_t outcomes_ RTC_GUARDED_BY(outcome_mutex_) = 0;
  // A connect() call binds the own peer at this open.
  bool connect_waiting_ RTC_GUARDED_BY(outcome_mutex_) = false;
  std::string own_id_ RTC_GUARDED_BY(outcome_mutex_);

  // Lookups on the listener thread, changes on the main thread; never held across a peer call.
  webrtc::Mutex peers_mutex_;
  std::map<std::string, rtc::scoped_refptr<PeerInterface>> peers_ RTC_GUARDED_BY(peers_mutex_);

  std::atomic<bool> connected_{false};
  std::atomic<bool> reconnecting_{false};
  std::atomic<bool> freed_{false};
  std::atomic<bool> ssl_initialized_{false};
  // Read on every thread that reports; set on the main thread.
  std::atomic<SignalingObserver*> observer_{nullptr};

  // Last: stopped before anything its retries use goes.
  LoginRetry login_retry_{[this] { relogin(); }};
};

#endif  // PEER_SIGNALING_SIGNALING_H_
