/*
 * Implements the signaling object: one socket.io client, a registry of peers keyed by id, and the
 * passing of peer reports to an observer. connect() installs the client listeners, opens with the
 * device id in the headers and waits, serving the main queue, until a listener bumps outcomes_. On
 * that first open connect() registers the own peer; on every later open on_connected binds it
 * again itself. Server events arrive on the listener thread and reach peers through lookup().
 * free() tears down in a fixed order: retries, socket, peers, client, TLS, injector.
 */
#include "peer/signaling/signaling.h"

#include <chrono>
#include <exception>
#include <utility>

#include "base/device_identity.h"
#include "net/search.h"
#include "peer/call/connect_state.h"
#include "peer/call/peer_object.h"
#include "peer/call/signaling_messages.h"
#include "peer/media/screen_ppi.h"
#include "platform/gcd_service.h"
#include "remote/controlled_input.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/ssl_adapter.h"

using quorvale::ControlledInput;
using quorvale::GCDService;

namespace {

// How long free() serves the main queue per step while the client closes.
constexpr std::chrono::milliseconds kPumpSlice{5};

// The default factory; each peer gets this object as its emitter and is reference-counted, so the
// registry and a lookup's caller share it.
rtc::scoped_refptr<PeerInterface> MakePeerObject(SignalingEmitter* signaling) {
  return rtc::scoped_refptr<PeerInterface>(new rtc::RefCountedObject<peer_object>(signaling));
}

void LogBadEvent(const char* event) {
  RTC_LOG(LS_WARNING) << event << ", bad event dropped";
}

}  // namespace

rtc::scoped_refptr<SignalingInterface> CreateSignaling(PeerFactory factory) {
  return rtc::scoped_refptr<SignalingInterface>(
      new rtc::RefCountedObject<signaling>(std::move(factory)));
}

signaling::signaling(PeerFactory factory)
    : peer_factory_(factory ? std::move(factory) : PeerFactory(&MakePeerObject)),
      client_(std::make_unique<sio::client>()) {
  // Detached so the checker binds to the first thread that checks it, not the one that constructed
  // the object.
  main_thread_.Detach();
}

void signaling::set_prepare_input(quorvale::ControlledInput::PrepareInputHook hook) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  prepare_input_ = hook;
}

void signaling::set_controlled_input_for_testing(std::unique_ptr<quorvale::ControlledInput> input) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  input_owner_ = std::move(input);
  input_.store(input_owner_.get());
}

signaling::~signaling() {
  // Without free(): no listener may run into a half-destroyed object.
  login_retry_.Stop();
  // Listeners are cleared before the close, so the close runs none of this object's handlers.
  client_->clear_con_listeners();
  client_->clear_socket_listeners();
  client_->sync_close();
  search_client_.reset();
  webrtc::MutexLock lock(&peers_mutex_);
  peers_.clear();
}

int signaling::init() {
  RTC_DCHECK_RUN_ON(&main_thread_);
  RTC_LOG(LS_INFO) << "init";
  // The exchange makes a repeated init() initialize TLS only once; free() resets the flag so the
  // cleanup pairs with it.
  if (!ssl_initialized_.exchange(true))
    rtc::InitializeSSL();
  main_screen_ = std::make_unique<quorvale::MainScreen>();
  main_screen_->SetCallback(this);
  // An injector set for testing is kept; otherwise the platform's is made with the prepare hook.
  if (!input_owner_)
    input_owner_ = ControlledInput::Create(GCDService::Shared(), prepare_input_);
  input_.store(input_owner_.get());
  // Without a working injector no search client is made, and start_search() then returns -1.
  if (!input_owner_->initialized())
    return 0;
  search_client_ = std::make_shared<quorvale::SearchClient>();
  search_client_->set_callback(this);
  return 0;
}

int signaling::connect(const std::string& url, const std::string& id) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  // Only reported; the attempt goes on anyway.
  if (quorvale::CheckNetwork() != 0)
    OnConnect(id, CONNECT_STATE_NETWORK_ERROR);

  // The lock serializes connect() calls. An open connection returns 0 at once, a freed object -1.
  webrtc::MutexLock connect_lock(&connect_mutex_);
  if (connected_.load() || freed_.load())
    return connected_.load() ? 0 : -1;
  server_url_ = url;

  client_->set_reconnect_delay(5);
  if (!ca_file_.empty())
    client_->set_ca_file(ca_file_);
  client_->set_open_listener([this] { on_connected(); });
  client_->set_close_listener([this](const sio::client::close_reason& r) { on_close(r); });
  client_->set_fail_listener([this] { on_fail(); });
  client_->set_reconnect_listener([this](unsigned n, unsigned delay) { on_reconnect(n, delay); });
  client_->set_socket_close_listener([this](const std::string& nsp) { on_socket_close(nsp); });

  // The snapshot is taken before the client starts, so an outcome raised before the wait begins
  // still counts: seen=3, on_fail makes it 4, the predicate is true.
  uint64_t seen;
  {
    webrtc::MutexLock lock(&outcome_mutex_);
    own_id_ = id;
    connect_waiting_ = true;
    seen = outcomes_;
  }
  std::map<std::string, std::string> headers = {{"device_id", id}};
  // The secret header is only sent when one was set.
  if (!device_secret_.empty())
    headers["device_secret"] = device_secret_;
  client_->connect(url, {}, headers);

  // A blocking wait for the attempt's first outcome. On the main thread it serves the main
  // queue meanwhile, as every main-thread wait does: the window's queued work and a
  // listener's script call go on.
  const bool outcome = GCDService::Shared().WaitServingMainQueue(
      [&] {
        webrtc::MutexLock lock(&outcome_mutex_);
        return outcomes_ != seen;
      },
      std::chrono::milliseconds(kConnectWaitLimitMs));
  if (!outcome) {
    RTC_LOG(LS_ERROR) << "connect"
                      << ", no outcome in time, url=" << url;
  }
  bool open;
  {
    webrtc::MutexLock lock(&outcome_mutex_);
    // Decided under the same lock as on_connected's choice, so exactly one of the two binds
    // the own peer.
    connect_waiting_ = false;
    open = connected_.load();
  }
  if (!open)
    return -1;
  // The own peer: empty password, type 0, not controlling, so start_peer stores the id as the own
  // id.
  return start_peer(id, std::string(), 0, 0, false);
}

void signaling::set_ca_file(const std::string& path) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  ca_file_ = path;
}

void signaling::set_device_secret(const std::string& secret) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  device_secret_ = secret;
}

void signaling::free() {
  RTC_DCHECK_RUN_ON(&main_thread_);
  RTC_LOG(LS_INFO) << "free";
  // Only the first call tears down; later ones return here.
  if (freed_.exchange(true))
    return;
  login_retry_.Stop();
  if (SignalingObserver* observer = observer_.load())
    observer->OnSignalingFreed();

  // The namespace socket is closed before the peers go, so they are no longer routed to.
  if (std::shared_ptr<sio::socket> s = current_socket())
    s->close();
  if (search_client_)
    search_client_->stop();
  main_screen_.reset();

  // Swapped out under the lock and unbound outside it, since peers_mutex_ is never held across a
  // peer call; lookups from now on find nothing.
  std::map<std::string, rtc::scoped_refptr<PeerInterface>> peers;
  {
    webrtc::MutexLock lock(&peers_mutex_);
    peers.swap(peers_);
  }
  for (auto& [id, peer] : peers)
    peer->UnBind();
  peers.clear();
  RTC_LOG(LS_INFO) << "free"
                   << ", 1";

  // The client closes before the TLS library goes. A listener that is waiting for the main
  // queue at this moment gets it served meanwhile, so the close can end its thread.
  client_->clear_con_listeners();
  client_->clear_socket_listeners();
  // The predicate is false on its first check and true on the next, so each time the client calls
  // this the main queue is served for at most one kPumpSlice.
  client_->sync_close([] {
    bool once = false;
    GCDService::Shared().WaitServingMainQueue([&once] { return std::exchange(once, true); },
                                              kPumpSlice);
  });
  // Cleared only after the close, so no report reaches the observer after this.
  observer_.store(nullptr);
  if (ssl_initialized_.exchange(false))
    rtc::CleanupSSL();
  if (input_owner_)
    input_owner_->uninit();

  search_client_.reset();
  {
    webrtc::MutexLock lock(&socket_mutex_);
    // Reset last; emit() from any thread then only logs that there is no socket.
    socket_.reset();
  }
  RTC_LOG(LS_INFO) << "free"
                   << ", end";
}

void signaling::emit(const std::string& event, const std::string& text) {
  // Copied under the lock, so the socket stays alive through the emit even if free() resets
  // socket_ meanwhile.
  std::shared_ptr<sio::socket> s = current_socket();
  if (!s) {
    RTC_LOG(LS_WARNING) << "emit"
                        << ", no socket, event=" << event;
    return;
  }
  s->emit(event, sio::message::list(sio::string_message::create(text)));
}

void signaling::emit(const sio::message::ptr& object) {
  std::shared_ptr<sio::socket> s = current_socket();
  if (!s) {
    RTC_LOG(LS_WARNING) << "emit"
                        << ", no socket, event=message";
    return;
  }
  s->emit("message", sio::message::list(object));
}

// ---- Listeners, on the listener thread. Each wakes connect() before any script call. ----

void signaling::on_connected() {
  // Set inside the outcome lock together with connect_waiting_, so connect() and this listener
  // agree on who binds the own peer.
  bool connect_binds;
  {
    webrtc::MutexLock lock(&outcome_mutex_);
    connected_.store(true);
    RTC_LOG(LS_VERBOSE) << "on_connected";
    std::shared_ptr<sio::socket> s = client_->socket("");
    using namespace std::placeholders;
    // Handlers go on before the socket is published, so no routed event can arrive unhandled.
    s->on("logined",
          sio::socket::event_listener_aux(std::bind(&signaling::on_logined, this, _1, _2, _3, _4)));
    s->on("status",
          sio::socket::event_listener_aux(std::bind(&signaling::on_status, this, _1, _2, _3, _4)));
    s->on("disconnect", sio::socket::event_listener_aux(
                            std::bind(&signaling::on_disconnect, this, _1, _2, _3, _4)));
    s->on("message",
          sio::socket::event_listener_aux(std::bind(&signaling::on_message, this, _1, _2, _3, _4)));
    {
      webrtc::MutexLock socket_lock(&socket_mutex_);
      socket_ = std::move(s);
    }
    connect_binds = connect_waiting_;
    ++outcomes_;
  }
  // connect() is waiting and registers the own peer itself; binding here too would log in twice.
  if (connect_binds)
    return;

  // Every later open: log the own id in again, also when the first attempt failed and no
  // own peer exists yet.
  const std::string id = own_id();
  // An existing own peer is bound again; otherwise it is made. When start_peer fails (freed, no
  // socket) no reconnected state is reported.
  if (rtc::scoped_refptr<PeerInterface> peer = lookup(id)) {
    peer->Bind();
  } else if (start_peer(id, std::string(), 0, 0, false) != 0) {
    return;
  }
  OnConnect(id, CONNECT_STATE_RECONNECTED);
}

void signaling::on_close(const sio::client::close_reason& reason) {
  // Cleared before the outcome is signalled, so a waiting connect() reads the connection as not
  // open.
  connected_.store(false);
  RTC_LOG(LS_VERBOSE) << "on_close"
                      << ", reason=" << static_cast<unsigned>(reason);
  signal_outcome();
}

void signaling::on_fail() {
  connected_.store(false);
  RTC_LOG(LS_VERBOSE) << "on_fail";
  signal_outcome();
  OnConnect(own_id(), CONNECT_STATE_NETWORK_ERROR);
}

// A reconnect counts as an outcome, so a first connect() returns -1 while the client keeps trying;
// the later open takes the rebind path in on_connected.
void signaling::on_reconnect(unsigned attempt, unsigned delay_ms) {
  connected_.store(false);
  reconnecting_.store(true);
  RTC_LOG(LS_VERBOSE) << "on_reconnect";
  signal_outcome();
  OnConnect(own_id(), CONNECT_STATE_NETWORK_ERROR);
}

void signaling::on_socket_close(const std::string& nsp) {
  connected_.store(false);
  reconnecting_.store(true);
  RTC_LOG(LS_VERBOSE) << "on_socket_close";
  signal_outcome();
}

void signaling::signal_outcome() {
  {
    webrtc::MutexLock lock(&outcome_mutex_);
    // connect()'s wait predicate compares this counter with its snapshot; every listener bumps it.
    ++outcomes_;
  }
}

void signaling::relogin() {
  const std::string id = own_id();
  // Nothing is sent after free() or before connect() stored an id.
  if (freed_.load() || id.empty())
    return;
  RTC_LOG(LS_INFO) << "relogin"
                   << ", id=" << id;
  emit("login", id);
}

std::string signaling::own_id() {
  webrtc::MutexLock lock(&outcome_mutex_);
  return own_id_;
}

// ---- Event handlers, on the listener thread. ----

void signaling::on_logined(const std::string& name,
                           const sio::message::ptr& message,
                           bool need_ack,
                           sio::message::list& ack) {
  const std::optional<LoginedReply> reply = LoginedReply::Read(message);
  // A message that fails to parse is logged and dropped.
  if (!reply)
    return LogBadEvent("on_logined");
  RTC_LOG(LS_VERBOSE) << "on_logined"
                      << ", room=" << reply->room << ", id=" << reply->id;
  bool bound_elsewhere = false;
  // Only replies for the own id that carry a result drive the retries; replies for called ids do
  // not.
  if (reply->room == own_id() && reply->ret) {
    // -1: the id is held by another socket, maybe one the server has not found dead yet.
    // Other refusals (a bad id, an id bound to another installation) do not change by
    // trying again.
    if (*reply->ret == -1)
      login_retry_.OnRefused();
    else if (*reply->ret == 0)
      login_retry_.OnAccepted();
    bound_elsewhere = *reply->ret == kLoginBoundElsewhere;
  }
  if (bound_elsewhere) {
    RTC_LOG(LS_ERROR) << "on_logined"
                      << ", login refused: the id is bound to another installation (this one's "
                         "secret is not the one the server keeps for it), id="
                      << reply->room << ", ret=" << *reply->ret;
  }
  // The peer gets the reply whatever its result.
  if (rtc::scoped_refptr<PeerInterface> peer = lookup(reply->room))
    peer->OnLogined(*reply);
  // The network is fine: the script says the id is held by another installation.
  if (bound_elsewhere)
    OnConnect(reply->room, CONNECT_STATE_ID_BOUND_ELSEWHERE);
}

void signaling::on_status(const std::string& name,
                          const sio::message::ptr& message,
                          bool need_ack,
                          sio::message::list& ack) {
  const std::optional<StatusReply> reply = StatusReply::Read(message);
  if (!reply)
    return LogBadEvent("on_status");
  RTC_LOG(LS_VERBOSE) << "on_status"
                      << ", room=" << reply->room << ", id=" << reply->id << " online, "
                      << (reply->online ? 1 : 0) << ", ret=" << reply->ret;
  // The own peer asks about a caller whose request waits for its user; the answer is its
  // own even when this installation also calls that id.
  if (rtc::scoped_refptr<PeerInterface> own = lookup(own_id());
      own && own->AwaitsStatus(reply->room)) {
    own->OnStatus(*reply);
    return;
  }
  if (rtc::scoped_refptr<PeerInterface> peer = lookup(reply->room))
    peer->OnStatus(*reply);
}

void signaling::on_disconnect(const std::string& name,
                              const sio::message::ptr& message,
                              bool need_ack,
                              sio::message::list& ack) {
  const std::optional<DisconnectNotice> notice = DisconnectNotice::Read(message);
  if (!notice)
    return LogBadEvent("on_disconnect");
  RTC_LOG(LS_VERBOSE) << "on_disconnect"
                      << ", room=" << notice->room << ", id=" << notice->id;
}

void signaling::on_message(const std::string& name,
                           const sio::message::ptr& message,
                           bool need_ack,
                           sio::message::list& ack) {
  const std::optional<RelayEnvelope> envelope = RelayEnvelope::Read(message);
  if (!envelope)
    return LogBadEvent("on_message");
  RTC_LOG(LS_VERBOSE) << "on_message"
                      << ", room=" << envelope->room << ", src=" << envelope->src;
  // A master message is routed by room, any other by its source id.
  if (rtc::scoped_refptr<PeerInterface> peer =
          lookup(envelope->master ? envelope->room : envelope->src))
    peer->OnSioMessage(*envelope);
}

// ---- The registry. ----

rtc::scoped_refptr<PeerInterface> signaling::lookup(const std::string& id) {
  webrtc::MutexLock lock(&peers_mutex_);
  auto it = peers_.find(id);
  if (it == peers_.end()) {
    RTC_LOG(LS_VERBOSE) << "lookup"
                        << ", no peer, id=" << id;
    return nullptr;
  }
  // A reference is returned, so the peer outlives the lock and a concurrent stop().
  return it->second;
}

std::shared_ptr<sio::socket> signaling::current_socket() {
  webrtc::MutexLock lock(&socket_mutex_);
  return socket_;
}

int signaling::start(const std::string& id,
                     const std::string& password,
                     int type,
                     int edge_index,
                     bool controlling) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  // Only a controlling start for the own id is refused; a non-controlling one reaches start_peer
  // as connect() does.
  if (controlling && id == own_id()) {
    RTC_LOG(LS_WARNING) << "start"
                        << ", user=" << id << ", own id refused";
    return -1;
  }
  return start_peer(id, password, type, edge_index, controlling);
}

int signaling::start_peer(const std::string& id,
                          const std::string& password,
                          int type,
                          int edge_index,
                          bool controlling) {
  // Before the first open or after free() nothing is registered.
  if (freed_.load() || !current_socket())
    return -1;
  rtc::scoped_refptr<PeerInterface> peer;
  {
    webrtc::MutexLock lock(&peers_mutex_);
    auto it = peers_.find(id);
    // A repeated id reuses the registered peer, and the settings below overwrite its old ones.
    if (it != peers_.end()) {
      RTC_LOG(LS_INFO) << "start"
                       << ", user=" << id << ", found";
      peer = it->second;
    } else {
      RTC_LOG(LS_INFO) << "start"
                       << ", user=" << id << ", not found, create it";
      peer = peer_factory_(this);
      peers_[id] = peer;
    }
  }
  // Each setter writes under the peer's own lock: other threads read these meanwhile.
  peer->set_controlling(controlling);
  peer->set_connection_type(static_cast<uint8_t>(type));
  // Controlling: the id is the far side's; otherwise it is this installation's own.
  if (controlling)
    peer->set_remote_id(id);
  else
    peer->set_own_id(id);
  peer->set_password(password);
  peer->SetCallback(this);
  // Bound only after every setting is in place.
  peer->Bind();
  return 0;
}

int signaling::stop(const std::string& id) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  rtc::scoped_refptr<PeerInterface> peer = lookup(id);
  // An unknown id is not an error.
  if (!peer)
    return 0;
  peer->UnBind();
  // A non-controlling peer is unbound but kept, so a later open can bind it again. The entry is
  // erased only while it still holds this very peer.
  if (peer->controlling()) {
    webrtc::MutexLock lock(&peers_mutex_);
    auto it = peers_.find(id);
    if (it != peers_.end() && it->second == peer)
      peers_.erase(it);
  }
  return 0;
}

PeerInterface* signaling::find_peer(const std::string& id) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  webrtc::MutexLock lock(&peers_mutex_);
  auto it = peers_.find(id);
  // Raw pointer; no reference is taken.
  return it == peers_.end() ? nullptr : it->second.get();
}

int signaling::show_remote_cursor(const std::string& id, bool show) {
  rtc::scoped_refptr<PeerInterface> peer = lookup(id);
  return peer ? peer->SetShowRemoteCursor(show) : -1;
}

int signaling::set_quality(const std::string& id, int level) {
  rtc::scoped_refptr<PeerInterface> peer = lookup(id);
  // The level is cut to 8 bits: 300 becomes 44.
  return peer ? peer->SetBitrate(static_cast<uint8_t>(level)) : -1;
}

int signaling::hangup(const std::string& id, int action) {
  rtc::scoped_refptr<PeerInterface> peer = lookup(id);
  if (!peer)
    return -1;
  // The peer is cleared whatever EndCall returned; its result is passed back.
  int ret = peer->EndCall(static_cast<uint8_t>(action));
  peer->AsyncClear();
  return ret;
}

int signaling::send_clipboard_data(const std::string& type, const std::vector<uint8_t>& data) {
  // Snapshot under the lock, calls outside it; each peer gets the same bytes as a string, and with
  // no peers the result is still 0.
  std::vector<rtc::scoped_refptr<PeerInterface>> peers;
  {
    webrtc::MutexLock lock(&peers_mutex_);
    for (const auto& [id, peer] : peers_)
      peers.push_back(peer);
  }
  for (const auto& peer : peers)
    peer->SetClipboardData(type, std::string(data.begin(), data.end()));
  return 0;
}

int signaling::start_search(uint32_t interval_ms) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  if (!search_client_) {
    RTC_LOG(LS_ERROR) << "start_search"
                      << ", no search client";
    return -1;
  }
  int ret = search_client_->start(interval_ms);
  if (ret != 0)
    RTC_LOG(LS_ERROR) << "start_search"
                      << ", start search client fail, ret=" << ret;
  return ret;
}

int signaling::stop_search() {
  RTC_DCHECK_RUN_ON(&main_thread_);
  if (search_client_)
    search_client_->stop();
  return 0;
}

int signaling::get_screen_ppi() {
  return quorvale::GetScreenPpi();
}

// ---- Reports, passed on to the observer. ----

void signaling::OnDeviceInfo(const std::string& info) {
  if (SignalingObserver* observer = observer_.load())
    observer->OnDeviceInfo(info);
}

void signaling::OnConnect(const std::string& id, int state) {
  RTC_LOG(LS_INFO) << "OnConnect, id=" << id << ", state=" << state;
  if (SignalingObserver* observer = observer_.load())
    observer->OnConnect(id, state);
}

void signaling::OnRequestVerifyPassword(const std::string& id, const std::string& password) {
  RTC_LOG(LS_INFO) << "OnRequestVerifyPassword, id=" << id;
  SignalingObserver* observer = observer_.load();
  // The observer returns true when it took the check on.
  if (observer && observer->OnRequestVerifyPassword(id, password))
    return;
  // Nothing could judge the password: refuse it as wrong rather than leave the caller
  // waiting for an answer that never comes.
  RTC_LOG(LS_WARNING) << "OnRequestVerifyPassword"
                      << ", check could not run, refused, id=" << id;
  // The refusal goes out through the own peer; with no own peer nothing is sent.
  if (rtc::scoped_refptr<PeerInterface> peer = lookup(own_id()))
    peer->RejectConnect(1, id);
}

// Stats are dropped.
void signaling::OnStatsInfo(const std::string& info) {}

void signaling::OnClipboardData(const std::string& type, const uint8_t* data, size_t size) {
  if (SignalingObserver* observer = observer_.load())
    observer->OnClipboardData(type, data, size);
}

void signaling::OnScreenEdge(quorvale::ScreenEdge edge, int32_t x, int32_t y) {}

void signaling::OnSearchDeviceInfo(const char* info, size_t size) {
  SignalingObserver* observer = observer_.load();
  // After free() results are dropped; the bytes are copied, so no terminating null is needed.
  if (!observer || freed_.load())
    return;
  observer->OnSearchDeviceInfo(std::string(info, size));
}
