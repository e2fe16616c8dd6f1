#include "peer/peer_object.h"

#include <chrono>
#include <memory>
#include <utility>

#include "api/units/time_delta.h"
#include "base/device_identity.h"
#include "base/framing.h"
#include "base/settings.h"
#include "peer/screen_ppi.h"
#include "peer/signaling_messages.h"
#include "platform/gcd_service.h"
#include "protobuf/quorvale.protobuf.pb.h"
#include "remote/controlled_input.h"
#include "remote/remote_video.h"
#include "rtc_base/logging.h"

namespace {

constexpr int kAsyncClearDelayMs = 300;

}  // namespace

peer_object::peer_object(SignalingEmitter* signaling)
    : signaling_(signaling),
      threads_(std::make_unique<PeerThreads>()),
      stats_(threads_->signaling(), safety_, [this](const std::string& json) {
        if (exiting_.load())
          return;
        if (quorvale::PeerObjectCallback* callback = owner())
          callback->OnStatsInfo(json);
      }) {}

peer_object::~peer_object() {
  // Normally UnBind left nothing; a connection still standing goes on the
  // signaling thread, before any thread stops.
  BlockingCallOnSignaling([this] {
    DoDeletePeerConnection();
    safety_->SetNotAlive();
  });
  // A closure still queued never runs; one that runs finishes first.
  threads_.reset();
}

void peer_object::set_controlling(bool controlling) {
  controlling_.store(controlling);
  channels_.set_controlling(controlling);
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
  BlockingCallOnSignaling([&] { result = m_peer_connection != nullptr; });
  return result;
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
  call_.device_info().RefreshOwnDisplays();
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
    if (desktop_source_)
      desktop_source_->SetScreenPpi(screen_ppi_.load());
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
    quorvale::GCDService::Shared().WaitServingMainQueue(
        [this] { return channels_.AnyClosed(); }, std::chrono::milliseconds(kAsyncClearDelayMs));
  }
  DestoryVideoWindow();
  BlockingCallOnSignaling([this] { Clear(); });
  RTC_LOG(LS_VERBOSE) << "UnBind"
                      << ", end";
}

int peer_object::EndCall(uint32_t action) {
  return call_.control().EndCall(action);
}

void peer_object::Clear() {
  // Whichever way the call ends, a hang-up's delayed clear has nothing left to do.
  clear_pending_.store(false);
  {
    webrtc::MutexLock lock(&lock_);
    RTC_LOG(LS_VERBOSE) << "Clear"
                        << ", exit=" << exiting_.load();
    if (exiting_.load())
      return;
    exiting_.store(true);
  }
  // Outside the peer lock: the units take their own locks, and then the peer lock.
  call_.OnClear();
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
  PostClear(kAsyncClearDelayMs);
}

void peer_object::PostClear(int delay_ms) {
  if (!threads_)
    return;
  RTC_LOG(LS_VERBOSE) << "AsyncClear"
                      << ", delay=" << delay_ms;
  clear_pending_.store(true);
  // Runs only while the clear is still pending and the connection is the one it was posted
  // for: a new call, or any other clear meanwhile, leaves nothing for it.
  const uint64_t generation = connection_generation_.load();
  threads_->signaling()->PostDelayedTask(
      webrtc::SafeTask(safety_,
                       [this, generation] {
                         if (generation == connection_generation_.load() &&
                             clear_pending_.exchange(false))
                           Clear();
                       }),
      webrtc::TimeDelta::Millis(delay_ms));
}

bool peer_object::FinishPendingClear() {
  if (!clear_pending_.load())
    return false;
  Clear();
  return true;
}

void peer_object::DeletePeerConnection() {
  RTC_LOG(LS_VERBOSE) << "DeletePeerConnection";
  if (!threads_) {
    RTC_LOG(LS_VERBOSE) << "DeletePeerConnection"
                        << ", signaling thread is null";
    return;
  }
  BlockingCallOnSignaling([this] { DoDeletePeerConnection(); });
}

void peer_object::DoDeletePeerConnection() {
  RTC_LOG(LS_VERBOSE) << "DoDeletePeerConnection";
  // First: once it returns no capture callback reaches this peer.
  if (desktop_source_)
    desktop_source_->Stop();
  UnregisterRemoteVideo();
  if (video_sender_ && m_peer_connection)
    m_peer_connection->RemoveTrackOrError(video_sender_);
  stats_.Stop();
  channels_.StopAll();
  // No input arrives any more: what the call still holds down goes up now.
  call_.OnConnectionDeleted();
  if (m_peer_connection)
    m_peer_connection->Close();
  RTC_LOG(LS_VERBOSE) << "DoDeletePeerConnection"
                      << ", 4";
  capture_source_ = nullptr;
  desktop_source_ = nullptr;
  video_sender_ = nullptr;
  video_track_ = nullptr;
  remote_video_track_ = nullptr;
  m_peer_connection = nullptr;
  m_peer_connection_factory = nullptr;
  negotiation_.Reset();
  ever_connected_ = false;
  // A teardown posted for the connection just deleted leaves the next one alone.
  connection_generation_.fetch_add(1);
  RTC_LOG(LS_VERBOSE) << "DoDeletePeerConnection"
                      << ", end";
}

webrtc::PeerConnectionInterface::RTCConfiguration peer_object::MakeConfiguration() {
  return MakeRtcConfiguration(IceServerSettings::From(quorvale::Settings::Get()));
}

rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> peer_object::CreateCaptureSource() {
  desktop_source_ =
      rtc::make_ref_counted<quorvale::DesktopCaptureTrackSource>(threads_->signaling());
  desktop_source_->SetScreenPpi(screen_ppi_.load());
  return desktop_source_;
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

bool peer_object::InitializePeerConnection() {
  if (m_peer_connection_factory) {
    RTC_LOG(LS_INFO) << "InitializePeerConnection"
                     << ", peer connection factory is exists";
    return true;
  }
  m_peer_connection_factory = CreateQuorvaleFactory(*threads_, this);
  if (!m_peer_connection_factory) {
    DeletePeerConnection();
    return false;
  }
  if (!CreateConnection()) {
    DeletePeerConnection();
    return false;
  }
  exiting_.store(false);
  // A clear still pending belongs to the last call.
  clear_pending_.store(false);
  call_.OnConnectionInitialized();
  negotiation_.Reset();
  ever_connected_ = false;
  if (controlling_)
    channels_.CreateOwn(m_peer_connection.get());
  AddTracks();
  connection_generation_.fetch_add(1);
  stats_.Start(m_peer_connection);
  return true;
}

bool peer_object::CreateConnection() {
  RTC_CHECK(m_peer_connection_factory) << "m_peer_connection_factory";
  RTC_CHECK(!m_peer_connection) << "!m_peer_connection";
  webrtc::PeerConnectionDependencies dependencies(this);
  auto created = m_peer_connection_factory->CreatePeerConnectionOrError(MakeConfiguration(),
                                                                        std::move(dependencies));
  if (!created.ok()) {
    RTC_LOG(LS_ERROR) << "CreateConnection"
                      << ", " << created.error().message();
    return false;
  }
  m_peer_connection = created.MoveValue();
  if (m_peer_connection)
    ApplyStartBitrate(m_peer_connection.get());
  return m_peer_connection != nullptr;
}

void peer_object::AddTracks() {
  if (!m_peer_connection->GetSenders().empty())
    return;
  capture_source_ = CreateCaptureSource();
  auto sender =
      AddOwnVideoTrack(m_peer_connection_factory.get(), m_peer_connection.get(), capture_source_);
  if (!sender.ok()) {
    RTC_LOG(LS_ERROR) << "AddTracks"
                      << ", Failed to add video track to PeerConnection: "
                      << sender.error().message();
    return;
  }
  video_sender_ = sender.MoveValue();
  video_track_ = rtc::scoped_refptr<webrtc::VideoTrackInterface>(
      static_cast<webrtc::VideoTrackInterface*>(video_sender_->track().get()));
  if (desktop_source_)
    desktop_source_->Start(this);
}

void peer_object::OnLogined(const LoginedReply& reply) {
  RTC_LOG(LS_VERBOSE) << "OnLogined"
                      << ", room=" << reply.room << ", id=" << reply.id;
}

void peer_object::OnStatus(const StatusReply& reply) {
  if (!bound_.load()) {
    RTC_LOG(LS_WARNING) << "OnStatus"
                        << ", peer is not bound, ignored";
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
  threads_->signaling()->PostTask(webrtc::SafeTask(safety_, [this] { ConnectToPeer(); }));
}

void peer_object::ConnectToPeer() {
  if (!bound_.load()) {
    RTC_LOG(LS_WARNING) << "ConnectToPeer"
                        << ", peer is not bound, ignored";
    return;
  }
  // A call started again right after the own hang-up: its delayed clear runs now.
  if (m_peer_connection && FinishPendingClear()) {
    RTC_LOG(LS_INFO) << "ConnectToPeer"
                     << ", the last call is cleared first";
  }
  if (m_peer_connection) {
    RTC_LOG(LS_ERROR) << "ConnectToPeer"
                      << ", We only support connecting to one peer at a time";
    return;
  }
  if (!InitializePeerConnection())
    return;
  negotiation_.CreateOffer();
}

bool peer_object::OpenConnection(const std::string& remote) {
  set_remote_id(remote);
  return InitializePeerConnection();
}

void peer_object::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
  negotiation_.OnIceCandidate(candidate);
}

void peer_object::Relay(const RelayPayload& payload) {
  RelayEnvelope envelope;
  envelope.room = remote_id();
  envelope.src = own_id();
  envelope.master = controlling_.load();
  envelope.data = payload.ToText();
  RTC_LOG(LS_VERBOSE) << "SendSioMessage"
                      << ", msg=" << envelope.data;
  signaling_->emit(envelope.ToMessage());
}

void peer_object::OnSioMessage(const RelayEnvelope& message) {
  // Relayed messages are handled one at a time, in arrival order: a blocking hop from the
  // network thread to the signaling thread.
  threads_->signaling()->BlockingCall([&] { negotiation_.OnRelayed(message); });
}

void peer_object::OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
  const std::string label = channel->label();
  RTC_LOG(LS_VERBOSE) << "OnDataChannel"
                      << " " << label;
  if (exiting_.load())
    return;
  channels_.AddReceived(std::move(channel));
}

void peer_object::OnChannelStateChange(const std::string& label,
                                       webrtc::DataChannelInterface::DataState state) {
  // The host notices at once that a controller closed its connection without an EndCall
  // (it may not wait for a call that was never accepted), instead of at the ICE timeout.
  if (state != webrtc::DataChannelInterface::kClosed || controlling_.load() || exiting_.load() ||
      clear_pending_.load())
    return;
  RTC_LOG(LS_INFO) << "OnChannelStateChange"
                   << ", " << label << " closed by the remote";
  EndLostCall();
}

void peer_object::EndLostCall() {
  // Posted: the teardown must not run inside a WebRTC notification.
  const uint64_t generation = connection_generation_.load();
  threads_->signaling()->PostTask(webrtc::SafeTask(safety_, [this, generation] {
    if (generation != connection_generation_.load() || exiting_.load() || clear_pending_.load())
      return;
    call_.control().OnConnectionLost();
  }));
}

void peer_object::OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) {
  RTC_LOG(LS_VERBOSE) << "OnIceConnectionChange"
                      << ", state=" << static_cast<int>(state);
}

void peer_object::OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) {
  using State = webrtc::PeerConnectionInterface::PeerConnectionState;
  RTC_LOG(LS_VERBOSE) << "OnConnectionChange"
                      << ", state=" << static_cast<int>(state);
  if (exiting_.load())
    return;
  switch (state) {
    case State::kConnected:
      ever_connected_ = true;
      ReportBlockingOnMain(CONNECT_STATE_CONN_CONNECTED);
      break;
    case State::kDisconnected:
      ReportBlockingOnMain(CONNECT_STATE_CONN_DISCONNECTED);
      break;
    case State::kFailed: {
      if (accepted())
        ReportBlockingOnMain(CONNECT_STATE_PEER_CLOSE);
      // The window of a lost call closes too; its close request finds nothing left to end.
      if (rtc::scoped_refptr<CallVideoWindow> window = TakeVideoWindow())
        PostToMainQueue([window] { window->Destory(); });
      // Torn down once this notification has returned.
      const uint64_t generation = connection_generation_.load();
      threads_->signaling()->PostTask(webrtc::SafeTask(safety_, [this, generation] {
        if (generation == connection_generation_.load())
          Clear();
      }));
      break;
    }
    default:
      break;
  }
}

void peer_object::OnAddTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver,
                             const std::vector<rtc::scoped_refptr<webrtc::MediaStreamInterface>>&) {
  RTC_LOG(LS_VERBOSE) << "OnAddTrack"
                      << " " << receiver->id();
  if (exiting_.load())
    return;
  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track = receiver->track();
  if (!track || track->kind() != webrtc::MediaStreamTrackInterface::kVideoKind)
    return;
  remote_video_track_ = rtc::scoped_refptr<webrtc::VideoTrackInterface>(
      static_cast<webrtc::VideoTrackInterface*>(track.get()));
  if (controlling_)
    RegisterRemoteVideo(remote_video_track_);
}

void peer_object::OnRemoveTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) {
  RTC_LOG(LS_VERBOSE) << "OnRemoveTrack"
                      << " " << receiver->id();
}

void peer_object::OnCurrentEncoder(const webrtc::SdpVideoFormat& format) {
  RTC_LOG(LS_VERBOSE) << "OnCurrentEncoder"
                      << ", current encoder is " << format.ToString();
}

rtc::scoped_refptr<DataChannel> peer_object::GetChannel(const std::string& label) const {
  return channels_.Get(label);
}

bool peer_object::SendData(const std::string& label, const std::string& message) {
  if (exiting_.load())
    return false;
  return channels_.Send(label, message);
}

bool peer_object::SendCustomData(const std::string& message) {
  const bool ok = SendData(kCustomMessageLabel, message);
  RTC_LOG(LS_VERBOSE) << "SendCustomData"
                      << ", size=" << message.size() << ", ret=" << ok;
  return ok;
}

bool peer_object::SendFileTransforData(const std::string& message) {
  const bool ok = SendData(kFileTransportLabel, message);
  RTC_LOG(LS_VERBOSE) << "SendFileTransforData"
                      << ", size=" << message.size() << ", ret=" << ok;
  return ok;
}

int peer_object::GetDeviceInfo() {
  return SendCustomData(MakeMessage(MSG_GET_DEVICE_INFO)) ? 0 : -1;
}

void peer_object::OnFileTransforMessage(const std::string& message) {
  if (exiting_.load())
    return;
  const auto code = ReadMessageType(message);
  if (!code)
    return;
  RTC_LOG(LS_VERBOSE) << "OnFileTransforMessage"
                      << ", code=" << *code;
}
