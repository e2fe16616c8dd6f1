#include "peer/peer_object.h"

#include <chrono>
#include <memory>
#include <thread>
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

constexpr int kStatsIntervalMs = 1000;
constexpr int kAsyncClearDelayMs = 300;

}  // namespace

void DummySetSessionDescriptionObserver::OnSuccess() {
  RTC_LOG(LS_VERBOSE) << "OnSuccess";
}

void DummySetSessionDescriptionObserver::OnFailure(webrtc::RTCError error) {
  RTC_LOG(LS_VERBOSE) << "OnFailure"
                      << " " << ToString(error.type()) << ": " << error.message();
}

void StatsCollector::OnStatsDelivered(
    const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (peer_)
    peer_->OnStatsDelivered(report);
}

void StatsCollector::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  peer_ = nullptr;
}

void DescriptionCreatedObserver::OnSuccess(webrtc::SessionDescriptionInterface* desc) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (peer_)
    peer_->OnSuccess(desc);
  else
    delete desc;
}

void DescriptionCreatedObserver::OnFailure(webrtc::RTCError error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (peer_)
    peer_->OnFailure(std::move(error));
}

void DescriptionCreatedObserver::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  peer_ = nullptr;
}

peer_object::peer_object(SignalingEmitter* signaling)
    : signaling_(signaling),
      stats_collector_(rtc::make_ref_counted<StatsCollector>(this)),
      description_created_(rtc::make_ref_counted<DescriptionCreatedObserver>(this)),
      threads_(std::make_unique<PeerThreads>()) {}

peer_object::~peer_object() {
  // Normally UnBind left nothing; a connection still standing goes on the
  // signaling thread, before any thread stops.
  DeletePeerConnection();
  stats_collector_->Detach();
  description_created_->Detach();
  // A closure still queued never runs; one that runs finishes first.
  threads_.reset();
}

void peer_object::set_own_id(const std::string& id) {
  std::lock_guard<std::mutex> lock(lock_);
  own_id_ = id;
}

void peer_object::set_remote_id(const std::string& id) {
  std::lock_guard<std::mutex> lock(lock_);
  remote_id_ = id;
}

void peer_object::set_password(const std::string& password) {
  std::lock_guard<std::mutex> lock(lock_);
  password_ = password;
}

std::string peer_object::own_id() const {
  std::lock_guard<std::mutex> lock(lock_);
  return own_id_;
}

std::string peer_object::remote_id() const {
  std::lock_guard<std::mutex> lock(lock_);
  return remote_id_;
}

bool peer_object::has_connection() {
  bool result = false;
  RunOnSignalingThread([&] { result = m_peer_connection != nullptr; });
  return result;
}

void peer_object::Report(int state) {
  if (quorvale::PeerObjectCallback* callback = owner())
    callback->OnConnect(remote_id(), state);
}

bool peer_object::IsSignalingThread() const {
  return threads_->signaling()->IsCurrent();
}

void peer_object::RunOnSignalingThread(const std::function<void()>& task) {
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
    RTC_LOG(LS_WARNING) << "RunOnSignalingThread"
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
  threads_->signaling()->PostTask([this] {
    if (desktop_source_)
      desktop_source_->SetScreenPpi(screen_ppi_.load());
  });
}

void peer_object::UnBind() {
  RTC_LOG(LS_VERBOSE) << "UnBind";
  // From here on nothing builds a connection on this peer until Bind.
  bound_.store(false);
  if (accepted()) {
    EndCall(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(kAsyncClearDelayMs));
  }
  DestoryVideoWindow();
  RunOnSignalingThread([this] { Clear(); });
  RTC_LOG(LS_VERBOSE) << "UnBind"
                      << ", end";
}

int peer_object::EndCall(uint32_t action) {
  return call_.control().EndCall(action);
}

void peer_object::Clear() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    RTC_LOG(LS_VERBOSE) << "Clear"
                        << ", exit=" << exiting_.load();
    if (exiting_.load())
      return;
    exiting_.store(true);
  }
  // Outside the peer lock: the units take their own locks, and then the peer lock.
  call_.OnClear();
  quorvale::ControlledInput::resume_local_input();
  DeletePeerConnection();
  {
    std::lock_guard<std::mutex> lock(lock_);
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
  // The task runs on the peer's own thread, which the destructor stops before the members
  // go: a queued clear never outlives the peer.
  threads_->signaling()->PostDelayedTask([this] { Clear(); }, webrtc::TimeDelta::Millis(delay_ms));
}

void peer_object::DeletePeerConnection() {
  RTC_LOG(LS_VERBOSE) << "DeletePeerConnection";
  if (!threads_) {
    RTC_LOG(LS_VERBOSE) << "DeletePeerConnection"
                        << ", signaling thread is null";
    return;
  }
  RunOnSignalingThread([this] { DoDeletePeerConnection(); });
}

void peer_object::DoDeletePeerConnection() {
  RTC_LOG(LS_VERBOSE) << "DoDeletePeerConnection";
  // First: once it returns no capture callback reaches this peer.
  if (desktop_source_)
    desktop_source_->Stop();
  UnregisterRemoteVideo();
  if (video_sender_ && m_peer_connection)
    m_peer_connection->RemoveTrackOrError(video_sender_);
  RTC_LOG(LS_VERBOSE) << "DoDeletePeerConnection"
                      << ", 1";
  DataChannelMap created, received;
  {
    std::lock_guard<std::mutex> lock(lock_);
    created.swap(created_channels_);
    received.swap(received_channels_);
  }
  for (auto& [label, wrapper] : created)
    wrapper->Stop();
  RTC_LOG(LS_VERBOSE) << "DoDeletePeerConnection"
                      << ", 2";
  for (auto& [label, wrapper] : received)
    wrapper->Stop();
  RTC_LOG(LS_VERBOSE) << "DoDeletePeerConnection"
                      << ", 3";
  created.clear();
  received.clear();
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
  description_observer_ = nullptr;
  m_peer_connection_factory = nullptr;
  remote_offer_applied_ = false;
  ever_connected_ = false;
  // Ends the statistics chain of the connection just deleted.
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
  sciter::remote_video_factory::instance().register_source(remote_id() + "-remote", std::move(track));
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
  description_observer_ = rtc::make_ref_counted<DummySetSessionDescriptionObserver>();
  if (!m_peer_connection_factory) {
    DeletePeerConnection();
    return false;
  }
  if (!CreateConnection()) {
    DeletePeerConnection();
    return false;
  }
  exiting_.store(false);
  call_.OnConnectionInitialized();
  remote_offer_applied_ = false;
  ever_connected_ = false;
  if (controlling_) {
    DataChannelMap channels = CreateControllingChannels(m_peer_connection.get(), this);
    DataChannelMap replaced;
    {
      std::lock_guard<std::mutex> lock(lock_);
      replaced.swap(created_channels_);
      created_channels_ = std::move(channels);
    }
    for (auto& [label, wrapper] : replaced)
      wrapper->Stop();
  }
  AddTracks();
  const uint64_t generation = connection_generation_.fetch_add(1) + 1;
  StatsCollect(generation);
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
    Report(CONNECT_STATE_PEER_NOT_FOUND);
    return;
  }
  bool no_password;
  {
    std::lock_guard<std::mutex> lock(lock_);
    no_password = password_.empty();
  }
  if (no_password)
    Report(CONNECT_STATE_WAIT_ACCEPT);
  threads_->signaling()->PostTask([this] { ConnectToPeer(); });
}

void peer_object::ConnectToPeer() {
  if (!bound_.load()) {
    RTC_LOG(LS_WARNING) << "ConnectToPeer"
                        << ", peer is not bound, ignored";
    return;
  }
  if (m_peer_connection) {
    RTC_LOG(LS_ERROR) << "ConnectToPeer"
                      << ", We only support connecting to one peer at a time";
    return;
  }
  if (!InitializePeerConnection())
    return;
  m_peer_connection->CreateOffer(description_created_.get(), OfferAnswerOptions());
}

void peer_object::OnSuccess(webrtc::SessionDescriptionInterface* desc) {
  std::unique_ptr<webrtc::SessionDescriptionInterface> description(desc);
  // A description that arrives once the call is over is freed here.
  if (exiting_.load() || !m_peer_connection)
    return;
  std::string sdp;
  description->ToString(&sdp);
  const std::string type = description->type();
  m_peer_connection->SetLocalDescription(description_observer_.get(), description.release());
  SendSioMessage(RelayPayload::Description(type, sdp));
}

void peer_object::OnFailure(webrtc::RTCError error) {
  RTC_LOG(LS_ERROR) << "OnFailure"
                    << " " << ToString(error.type()) << ": " << error.message();
}

void peer_object::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
  RTC_LOG(LS_VERBOSE) << "OnIceCandidate"
                      << " " << candidate->sdp_mline_index();
  if (exiting_.load())
    return;
  std::string line;
  if (!candidate->ToString(&line)) {
    RTC_LOG(LS_ERROR) << "OnIceCandidate"
                      << ", Failed to serialize candidate";
    return;
  }
  RTC_LOG(LS_VERBOSE) << "OnIceCandidate"
                      << ", sdp=" << line;
  SendSioMessage(RelayPayload::Candidate(candidate->sdp_mid(), candidate->sdp_mline_index(), line));
}

void peer_object::SendSioMessage(const RelayPayload& payload) {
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
  threads_->signaling()->BlockingCall([&] { OnSioMessageProc(message); });
}

void peer_object::OnSioMessageProc(const RelayEnvelope& message) {
  RTC_LOG(LS_VERBOSE) << "OnSioMessageProc"
                      << ", name=message";
  if (!bound_.load()) {
    RTC_LOG(LS_WARNING) << "OnSioMessageProc"
                        << ", peer is not bound, ignored";
    return;
  }
  std::string why;
  const std::optional<RelayPayload> payload = RelayPayload::Parse(message.data, &why);
  if (!payload) {
    RTC_LOG(LS_ERROR) << "OnSioMessageProc"
                      << ", " << why << ", dropped";
    return;
  }
  const std::string& type = payload->type;
  const std::string& src = message.src;

  if (m_peer_connection && src != remote_id()) {
    // Another installation while a call stands. On the controlled side its
    // offer may take over a connection that never came up.
    if (controlling_ || type != "offer" || ever_connected_) {
      RTC_LOG(LS_WARNING) << "OnSioMessageProc"
                          << ", message from " << src << " outside the call, dropped";
      return;
    }
    RTC_LOG(LS_INFO) << "OnSioMessageProc"
                     << ", offer from " << src << " replaces a call that never connected";
    DoDeletePeerConnection();
  }
  if (!m_peer_connection) {
    // Only an offer starts a call, and only on the controlled side: a late
    // candidate of the last call must not build a connection.
    if (controlling_ || type != "offer") {
      RTC_LOG(LS_WARNING) << "OnSioMessageProc"
                          << ", " << type << " without a call, dropped";
      return;
    }
    set_remote_id(src);
    if (!InitializePeerConnection()) {
      RTC_LOG(LS_ERROR) << "OnSioMessageProc"
                        << ", Failed to initialize our PeerConnection instance";
      return;
    }
  }

  if (payload->is_description()) {
    const std::string& sdp = payload->sdp;
    if (type == "offer") {
      if (controlling_ || remote_offer_applied_) {
        RTC_LOG(LS_WARNING) << "OnSioMessageProc"
                            << ", unexpected offer, dropped";
        return;
      }
      RTC_LOG(LS_VERBOSE) << "OnSioMessageProc"
                          << ", offer sdp=" << sdp;
    } else {
      if (!controlling_ || m_peer_connection->signaling_state() !=
                               webrtc::PeerConnectionInterface::kHaveLocalOffer) {
        RTC_LOG(LS_WARNING) << "OnSioMessageProc"
                            << ", unexpected answer, dropped";
        return;
      }
      RTC_LOG(LS_VERBOSE) << "OnSioMessageProc"
                          << ", answer sdp=" << sdp;
    }
    webrtc::SdpParseError error;
    std::unique_ptr<webrtc::SessionDescriptionInterface> description =
        webrtc::CreateSessionDescription(
            type == "offer" ? webrtc::SdpType::kOffer : webrtc::SdpType::kAnswer, sdp, &error);
    if (!description) {
      RTC_LOG(LS_VERBOSE) << "OnFailure"
                          << ", " << error.description;
      return;
    }
    m_peer_connection->SetRemoteDescription(description_observer_.get(), description.release());
    if (type == "offer") {
      remote_offer_applied_ = true;
      m_peer_connection->CreateAnswer(description_created_.get(), OfferAnswerOptions());
    }
  } else if (type == "candidate") {
    const std::string& line = payload->candidate;
    RTC_LOG(LS_VERBOSE) << "OnSioMessageProc"
                        << ", candidate sdp=" << line;
    webrtc::SdpParseError error;
    std::unique_ptr<webrtc::IceCandidateInterface> candidate(
        webrtc::CreateIceCandidate(payload->sdp_mid, payload->sdp_mline_index, line, &error));
    if (!candidate) {
      RTC_LOG(LS_WARNING) << "OnSioMessageProc"
                          << ", Can't parse received candidate message. SdpParseError was: "
                          << error.description;
      return;
    }
    if (!m_peer_connection->AddIceCandidate(candidate.get())) {
      RTC_LOG(LS_WARNING) << "OnSioMessageProc"
                          << ", Failed to apply the received candidate";
    }
  } else if (type == "offer-loopback") {
    // A debugging path that must not be open to the network.
    RTC_LOG(LS_WARNING) << "OnSioMessageProc"
                        << ", offer-loopback is not accepted, dropped";
  }
}

void peer_object::OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
  const std::string label = channel->label();
  RTC_LOG(LS_VERBOSE) << "OnDataChannel"
                      << " " << label;
  if (exiting_.load())
    return;
  rtc::scoped_refptr<DataChannel> wrapper = WrapReceivedChannel(channel, this);
  rtc::scoped_refptr<DataChannel> replaced;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto& slot = received_channels_[label];
    replaced = std::move(slot);
    slot = wrapper;
  }
  if (replaced)
    replaced->Stop();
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
      Report(CONNECT_STATE_CONN_CONNECTED);
      break;
    case State::kDisconnected:
      Report(CONNECT_STATE_CONN_DISCONNECTED);
      break;
    case State::kFailed: {
      if (accepted())
        Report(CONNECT_STATE_PEER_CLOSE);
      // Torn down once this notification has returned.
      const uint64_t generation = connection_generation_.load();
      threads_->signaling()->PostTask([this, generation] {
        if (generation == connection_generation_.load())
          Clear();
      });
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

void peer_object::StatsCollect(uint64_t generation) {
  if (exiting_.load())
    return;
  threads_->signaling()->PostDelayedTask(
      [this, generation] {
        // The chain ends with its connection, also when a new one stands.
        if (exiting_.load() || !m_peer_connection || generation != connection_generation_.load())
          return;
        m_peer_connection->GetStats(stats_collector_.get());
        StatsCollect(generation);
      },
      webrtc::TimeDelta::Millis(kStatsIntervalMs));
}

void peer_object::OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) {
  if (exiting_.load())
    return;
  const std::string json = report->ToJson();
  RTC_LOG(LS_VERBOSE) << "OnStatsDelivered"
                      << ", " << json;
  if (quorvale::PeerObjectCallback* callback = owner())
    callback->OnStatsInfo(json);
}

rtc::scoped_refptr<DataChannel> peer_object::GetChannel(const std::string& label) const {
  std::lock_guard<std::mutex> lock(lock_);
  const DataChannelMap& channels = controlling_ ? created_channels_ : received_channels_;
  auto it = channels.find(label);
  return it == channels.end() ? nullptr : it->second;
}

bool peer_object::SendData(const std::string& label, const std::string& message) {
  if (exiting_.load())
    return false;
  // The reference keeps the wrapper alive even if the call ends meanwhile.
  rtc::scoped_refptr<DataChannel> wrapper = GetChannel(label);
  if (!wrapper)
    return false;
  const std::vector<std::string> packets = CutMessage(message);
  std::lock_guard<std::mutex> serial(wrapper->send_mutex());
  for (const std::string& packet : packets) {
    const bool ok =
        wrapper->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(packet.data(), packet.size()),
                                         /*binary=*/false));
    RTC_LOG(LS_VERBOSE) << "SendData"
                        << ", ret=" << ok;
    if (!ok)
      return false;
  }
  return true;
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
