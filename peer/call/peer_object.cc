#include "peer/call/peer_object.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "base/device_identity.h"
#include "base/framing.h"
#include "base/log_redaction.h"
#include "base/settings.h"
#include "peer/call/signaling_messages.h"
#include "peer/media/screen_ppi.h"
#include "platform/gcd_service.h"
#include "protobuf/quorvale.protobuf.pb.h"
#include "remote/controlled_input.h"
#include "remote/remote_video.h"
#include "rtc_base/logging.h"

namespace {

constexpr int kAsyncClearDelayMs = 300;

}  // namespace

peer_object::peer_object(SignalingEmitter* signaling, CallSession::Limits limits)
    : signaling_(signaling),
      limits_(limits),
      threads_(std::make_unique<PeerThreads>()),
      signaling_thread_(threads_->signaling()) {}

peer_object::~peer_object() {
  // Normally UnBind left nothing; a connection still standing goes on the
  // signaling thread, before any thread stops.
  BlockingCallOnSignaling([this] {
    RTC_DCHECK_RUN_ON(signaling_thread_);
    DeletePeerConnection();
    safety_->SetNotAlive();
  });
  // A closure still queued never runs; one that runs finishes first.
  threads_.reset();
}

void peer_object::set_controlling(bool controlling) {
  controlling_.store(controlling);
}

void peer_object::set_own_id(const std::string& id) {
  webrtc::MutexLock lock(&lock_);
  own_id_ = id;
}

void peer_object::set_remote_id(const std::string& id) {
  webrtc::MutexLock lock(&lock_);
  remote_id_ = id;
}

void peer_object::set_password(const std::string& password) {
  webrtc::MutexLock lock(&lock_);
  password_ = password;
}

std::string peer_object::own_id() const {
  webrtc::MutexLock lock(&lock_);
  return own_id_;
}

std::string peer_object::remote_id() const {
  webrtc::MutexLock lock(&lock_);
  return remote_id_;
}

bool peer_object::has_connection() {
  bool result = false;
  BlockingCallOnSignaling([&] {
    RTC_DCHECK_RUN_ON(signaling_thread_);
    result = session_ != nullptr;
  });
  return result;
}

std::shared_ptr<CallProtocol> peer_object::protocol() const {
  webrtc::MutexLock lock(&lock_);
  return protocol_;
}

bool peer_object::accepted() const {
  std::shared_ptr<CallProtocol> protocol = this->protocol();
  return protocol && protocol->control().accepted();
}

rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> peer_object::call_alive() const {
  webrtc::MutexLock lock(&lock_);
  return call_alive_;
}

void peer_object::PostForCall(absl::AnyInvocable<void() &&> task, int delay_ms) {
  rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> alive = call_alive();
  if (!alive || !threads_)
    return;
  PostWhileAlive(signaling_thread_, std::move(alive), std::move(task), delay_ms);
}

void peer_object::ReportBlockingOnMain(int state) {
  if (quorvale::PeerObjectCallback* callback = owner())
    callback->OnConnect(remote_id(), state);
}

bool peer_object::IsSignalingThread() const {
  return threads_->signaling()->IsCurrent();
}

void peer_object::BlockingCallOnSignaling(const std::function<void()>& task) {
  if (IsSignalingThread()) {
    task();
    return;
  }
  quorvale::GCDService& gcd = quorvale::GCDService::Shared();
  if (!gcd.IsMainQueue()) {
    threads_->signaling()->BlockingCall([&task] { task(); });
    return;
  }
  // On the main thread: the signaling thread or a channel worker it stops
  // may be waiting for a script call on the main queue, so keep serving it.
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_->signaling()->PostTask([task, done] {
    task();
    done->store(true);
  });
  while (!gcd.WaitServingMainQueue([&] { return done->load(); }, std::chrono::seconds(60))) {
    RTC_LOG(LS_WARNING) << "BlockingCallOnSignaling"
                        << ", still waiting for the signaling thread";
  }
}

void peer_object::Bind() {
  RTC_LOG(LS_VERBOSE) << "Bind";
  exiting_.store(false);
  bound_.store(true);
  {
    quorvale::DisplayDevice::DisplayList displays = CurrentDisplays();
    webrtc::MutexLock lock(&lock_);
    bound_displays_ = std::move(displays);
    status_checks_ = 0;
  }
  // The screen is the main thread's to ask; a bind elsewhere keeps the last value.
  if (quorvale::IsMainQueue())
    SetScreenPpi(quorvale::GetScreenPpi());
  if (controlling_)
    signaling_->emit("status", remote_id());
  else
    signaling_->emit("login", own_id());
}

void peer_object::SetScreenPpi(int32_t ppi) {
  screen_ppi_.store(ppi);
  if (!threads_)
    return;
  // The source belongs to the signaling thread: posted, never waited for.
  threads_->signaling()->PostTask(webrtc::SafeTask(safety_, [this] {
    RTC_DCHECK_RUN_ON(signaling_thread_);
    if (session_ && session_->desktop_source())
      session_->desktop_source()->SetScreenPpi(screen_ppi_.load());
  }));
}

void peer_object::UnBind() {
  RTC_LOG(LS_VERBOSE) << "UnBind";
  // From here on nothing builds a connection on this peer until Bind.
  bound_.store(false);
  if (accepted()) {
    EndCall(0);
    // The hang-up goes out before the channels close: a bounded blocking wait, ended early
    // when the remote, having read it, closes its end. The main queue is served meanwhile.
    std::shared_ptr<CallProtocol> protocol = this->protocol();
    std::shared_ptr<ChannelSet> channels = protocol ? protocol->channels() : nullptr;
    quorvale::GCDService::Shared().WaitServingMainQueue(
        [&channels] { return !channels || channels->AnyClosed(); },
        std::chrono::milliseconds(kAsyncClearDelayMs));
  }
  DestoryVideoWindow();
  BlockingCallOnSignaling([this] { Clear(); });
  RTC_LOG(LS_VERBOSE) << "UnBind"
                      << ", end";
}

int peer_object::EndCall(uint32_t action) {
  std::shared_ptr<CallProtocol> protocol = this->protocol();
  return protocol ? protocol->control().EndCall(action) : -1;
}

void peer_object::Clear() {
  {
    webrtc::MutexLock lock(&lock_);
    RTC_LOG(LS_VERBOSE) << "Clear"
                        << ", exit=" << exiting_.load();
    if (exiting_.load())
      return;
    exiting_.store(true);
    // The call is no longer accepted for any thread; the session keeps its protocol until
    // it goes.
    protocol_ = nullptr;
  }
  if (quorvale::ControlledInput* input = Input())
    input->resume_local_input();
  DeletePeerConnection();
  {
    webrtc::MutexLock lock(&lock_);
    video_window_ = nullptr;
  }
  RTC_LOG(LS_VERBOSE) << "Clear"
                      << ", exit=" << 1 << ", end";
}

void peer_object::AsyncClear() {
  AsyncClear(kAsyncClearDelayMs);
}

void peer_object::AsyncClear(int delay_ms) {
  if (!threads_)
    return;
  RTC_LOG(LS_VERBOSE) << "AsyncClear"
                      << ", delay=" << delay_ms;
  if (std::shared_ptr<CallProtocol> protocol = this->protocol()) {
    protocol->link().End(CallEnd::kHungUp, delay_ms);
    return;
  }
  // Before its connection, an attempt ends as well; a new call leaves nothing for it.
  PostForCall([this] { Clear(); }, delay_ms);
}

bool peer_object::ClearIfEnded() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (!session_ || !session_->ended())
    return false;
  Clear();
  return true;
}

void peer_object::OnSessionEnded(CallEnd reason) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  RTC_LOG(LS_INFO) << "OnSessionEnded"
                   << ", remote=" << remote_id() << ", " << ToString(reason);
  Clear();
}

void peer_object::DeletePeerConnection() {
  RTC_LOG(LS_VERBOSE) << "DeletePeerConnection";
  if (!threads_) {
    RTC_LOG(LS_VERBOSE) << "DeletePeerConnection"
                        << ", signaling thread is null";
    return;
  }
  BlockingCallOnSignaling([this] {
    RTC_DCHECK_RUN_ON(signaling_thread_);
    rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> ended;
    {
      // Other threads find no call from here on.
      webrtc::MutexLock lock(&lock_);
      protocol_ = nullptr;
      status_checks_ = 0;
      ended = std::exchange(call_alive_, webrtc::PendingTaskSafetyFlag::Create());
    }
    ended->SetNotAlive();
    // The session tears its call down as it goes, and every task posted for the call goes
    // with it; what the call still holds down on this host goes up.
    if (session_) {
      session_.reset();
      calls_ended_.fetch_add(1);
    } else {
      UnregisterRemoteVideo();
    }
  });
  RTC_LOG(LS_VERBOSE) << "DeletePeerConnection"
                      << ", end";
}

webrtc::PeerConnectionInterface::RTCConfiguration peer_object::MakeConfiguration() {
  return MakeRtcConfiguration(IceServerSettings::From(quorvale::Settings::Get()));
}

CaptureSource peer_object::CreateCaptureSource(rtc::scoped_refptr<quorvale::FrameChanges> changes) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  quorvale::CaptureSourceDeps deps = quorvale::CaptureSourceDeps::ForScreen();
  deps.changes = std::move(changes);
  auto source = rtc::make_ref_counted<quorvale::DesktopCaptureTrackSource>(signaling_thread_,
                                                                           std::move(deps));
  source->SetScreenPpi(screen_ppi_.load());
  return {source, source};
}

void peer_object::RegisterRemoteVideo(rtc::scoped_refptr<webrtc::VideoTrackInterface> track) {
  RTC_LOG(LS_VERBOSE) << "RegisterRemoteVideo"
                      << ", name=" << remote_id() << "-remote";
  sciter::remote_video_factory::instance().register_source(remote_id() + "-remote",
                                                           std::move(track));
}

void peer_object::UnregisterRemoteVideo() {
  sciter::remote_video_factory::instance().unregister_source(remote_id() + "-remote");
}

void peer_object::AskRemoteStatus() {
  const std::string remote = remote_id();
  {
    webrtc::MutexLock lock(&lock_);
    ++status_checks_;
  }
  RTC_LOG(LS_VERBOSE) << "AskRemoteStatus"
                      << ", id=" << remote;
  signaling_->emit("status", remote);
}

bool peer_object::InitializePeerConnection() {
  if (session_) {
    RTC_LOG(LS_INFO) << "InitializePeerConnection"
                     << ", peer connection factory is exists";
    return true;
  }
  // Every call starts from the displays the last Bind read; the call's device information
  // reads them again.
  quorvale::DisplayDevice::DisplayList bound_displays;
  {
    webrtc::MutexLock lock(&lock_);
    bound_displays = bound_displays_;
  }
  exiting_.store(false);
  session_ = CallSession::Create(*threads_, MakeConfiguration(),
                                 CallSession::Peer{this, this, &lockout_, signaling_thread_},
                                 controlling_.load(), std::move(bound_displays), limits_);
  if (!session_) {
    DeletePeerConnection();
    return false;
  }
  rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> gap;
  {
    webrtc::MutexLock lock(&lock_);
    protocol_ = session_->protocol();
    gap = std::exchange(call_alive_, session_->alive());
  }
  // What was posted between the calls belongs to none of them.
  gap->SetNotAlive();
  return true;
}

void peer_object::OnLogined(const LoginedReply& reply) {
  RTC_LOG(LS_VERBOSE) << "OnLogined"
                      << ", room=" << reply.room << ", id=" << reply.id;
}

bool peer_object::AwaitsStatus(const std::string& id) const {
  webrtc::MutexLock lock(&lock_);
  return status_checks_ > 0 && id == remote_id_;
}

void peer_object::OnStatus(const StatusReply& reply) {
  if (!bound_.load()) {
    RTC_LOG(LS_WARNING) << "OnStatus"
                        << ", peer is not bound, ignored";
    return;
  }
  bool check = false;
  {
    webrtc::MutexLock lock(&lock_);
    if (status_checks_ > 0 && reply.room == remote_id_) {
      --status_checks_;
      check = true;
    }
  }
  if (check) {
    // The answer to the call's own question: is the other side still there?
    RTC_LOG(LS_VERBOSE) << "OnStatus"
                        << ", check, id=" << reply.id << ", online=" << reply.online
                        << ", ret=" << reply.ret;
    // A server that could not look (its registry away) says nothing about the remote.
    if (reply.ret != 0) {
      RTC_LOG(LS_INFO) << "OnStatus"
                       << ", the remote's status is unknown, ret=" << reply.ret;
      return;
    }
    const bool online = reply.online;
    PostForCall([this, online] {
      RTC_DCHECK_RUN_ON(signaling_thread_);
      if (session_)
        session_->OnRemoteStatus(online);
    });
    return;
  }
  if (!controlling_.load()) {
    RTC_LOG(LS_WARNING) << "OnStatus"
                        << ", not asked, ignored";
    return;
  }
  exiting_.store(false);
  set_own_id(quorvale::GetDeviceId(nullptr));
  RTC_LOG(LS_VERBOSE) << "OnStatus"
                      << ", room=" << reply.room << ", id=" << reply.id << " ,online "
                      << reply.online << ", ret=" << reply.ret;
  if (!reply.online) {
    ReportBlockingOnMain(CONNECT_STATE_PEER_NOT_FOUND);
    return;
  }
  bool no_password;
  {
    webrtc::MutexLock lock(&lock_);
    no_password = password_.empty();
  }
  if (no_password)
    ReportBlockingOnMain(CONNECT_STATE_WAIT_ACCEPT);
  threads_->signaling()->PostTask(webrtc::SafeTask(safety_, [this] {
    RTC_DCHECK_RUN_ON(signaling_thread_);
    ConnectToPeer();
  }));
}

void peer_object::ConnectToPeer() {
  if (!bound_.load()) {
    RTC_LOG(LS_WARNING) << "ConnectToPeer"
                        << ", peer is not bound, ignored";
    return;
  }
  // A call started again right after the own hang-up: its delayed clear runs now.
  if (ClearIfEnded()) {
    RTC_LOG(LS_INFO) << "ConnectToPeer"
                     << ", the last call is cleared first";
  }
  if (session_) {
    RTC_LOG(LS_ERROR) << "ConnectToPeer"
                      << ", We only support connecting to one peer at a time";
    return;
  }
  if (!InitializePeerConnection())
    return;
  session_->negotiation().CreateOffer();
}

bool peer_object::OpenConnection(const std::string& remote) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  set_remote_id(remote);
  return InitializePeerConnection();
}

void peer_object::Relay(const RelayPayload& payload) {
  RelayEnvelope envelope;
  envelope.room = remote_id();
  envelope.src = own_id();
  envelope.master = controlling_.load();
  envelope.data = payload.ToText();
  RTC_LOG(LS_VERBOSE) << "SendSioMessage"
                      << ", msg=" << quorvale::RedactIceCredentials(envelope.data);
  signaling_->emit(envelope.ToMessage());
}

void peer_object::OnSioMessage(const RelayEnvelope& message) {
  // Relayed messages are handled one at a time, in arrival order: a blocking hop from the
  // network thread to the signaling thread.
  // The peer decides on the message first: that may end the call that stands, whose
  // exchange then never sees it.
  threads_->signaling()->BlockingCall([&] {
    RTC_DCHECK_RUN_ON(signaling_thread_);
    const std::optional<RelayPayload> payload = AdmitRelayed(*this, message);
    if (payload && session_)
      session_->negotiation().OnRelayed(*payload);
  });
}

void peer_object::OnCurrentEncoder(const webrtc::SdpVideoFormat& format) {
  RTC_LOG(LS_VERBOSE) << "OnCurrentEncoder"
                      << ", current encoder is " << format.ToString();
}

rtc::scoped_refptr<DataChannel> peer_object::GetChannel(const std::string& label) const {
  std::shared_ptr<CallProtocol> protocol = this->protocol();
  return protocol && protocol->channels() ? protocol->channels()->Get(label) : nullptr;
}

bool peer_object::SendData(const std::string& label, const std::string& message) {
  std::shared_ptr<CallProtocol> protocol = this->protocol();
  return protocol && protocol->link().SendData(label, message);
}

bool peer_object::SendCustomData(const std::string& message) {
  const bool ok = SendData(kCustomMessageLabel, message);
  RTC_LOG(LS_VERBOSE) << "SendCustomData"
                      << ", size=" << message.size() << ", ret=" << ok;
  return ok;
}
