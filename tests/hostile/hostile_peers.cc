/*
 * Test doubles for the hostile-peer tests, working on both ends of a call. On the host side,
 * HostScript takes the main-window script calls: it records each one under its mutex and answers a
 * password request by accepting or rejecting on the host's own peer. On the attacker side,
 * ForgingEmitter rewrites the sender of relay envelopes, and AttackerPeer logs the code of each
 * incoming message and counts the video frames it receives. OversizedSource feeds a video track
 * from its own thread, and its frame size can be switched while it runs. Tests read the recorded
 * results through the locked copy accessors.
 */
#include "tests/hostile/hostile_peers.h"

#include <chrono>

#include "api/video/i420_buffer.h"
#include "platform/gcd_service.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace hostile {

sciter::value HostScript::CallFunction(const std::string& name,
                                       const std::vector<sciter::value>& args) {
  // The recording and the password check both run on the main queue. The script's return value is
  // always an empty value.
  quorvale::GCDService::Shared().InvokeToMainQueue([&] {
    Record(name, args);
    // Only a two-argument "onRequestVerifyPassword" call, made while a signaling object is set,
    // reaches the check. Every other call is only recorded.
    if (name != "onRequestVerifyPassword" || args.size() != 2 || !signaling_)
      return;
    // The window's check: the access password, compared exactly.
    PeerInterface* own = signaling_->find_peer(kHostId);
    if (!own)
      return;
    // The second argument is the offered password. A non-string value counts as wrong, so it is
    // rejected with code 1, while a match is accepted with code 0.
    if (args[1].is_string() && args[1].get_chars() == kPassword)
      own->AcceptConnect(0, "");
    else
      own->RejectConnect(1, "");
  });
  return sciter::value();
}

void HostScript::Record(const std::string& name, const std::vector<sciter::value>& args) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_[name];
  // A string first argument is taken as an id for every call except "onClipboardData".
  if (!args.empty() && args[0].is_string() && name != "onClipboardData")
    ids_.insert(args[0].get_chars());
  // Keeps the integer states of two-argument "onConnect" calls, in the order they arrive.
  if (name == "onConnect" && args.size() == 2 && args[1].is_int())
    states_.push_back(args[1].to_int());
}

// The readers take the same mutex as Record, so tests can poll them while the main queue is still
// recording.
size_t HostScript::Count(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(name);
  return it == counts_.end() ? 0 : it->second;
}

std::vector<int> HostScript::States() {
  std::lock_guard<std::mutex> lock(mutex_);
  return states_;
}

std::set<std::string> HostScript::Ids() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ids_;
}

void ForgingEmitter::emit(const sio::message::ptr& object) {
  // A message that does not parse as a relay envelope goes through untouched. A parsed one is
  // rebuilt with its src set to kForgedId before it is sent.
  std::optional<RelayEnvelope> envelope = RelayEnvelope::Read(object);
  if (!envelope) {
    real_->emit(object);
    return;
  }
  envelope->src = kForgedId;
  real_->emit(envelope->ToMessage());
}

std::vector<uint16_t> AttackerPeer::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool AttackerPeer::SendPacket(const std::string& label, const std::string& packet) {
  rtc::scoped_refptr<DataChannel> channel = GetChannel(label);
  if (!channel)
    return false;
  // Holds the channel's send lock for the whole Send, so this raw packet cannot interleave with
  // other sends on that channel.
  std::lock_guard<std::mutex> serial(channel->send_mutex());
  return channel->Send(
      webrtc::DataBuffer(rtc::CopyOnWriteBuffer(packet.data(), packet.size()), /*binary=*/false));
}

void AttackerPeer::Note(const std::string& message) {
  // A message whose type cannot be read is recorded as code 0.
  const std::optional<uint16_t> code = ReadMessageType(message);
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back(code.value_or(0));
}

void AttackerPeer::OnCustomMessage(DataChannelDelegate& call, const std::string& message) {
  Note(message);
  TappedPeer::OnCustomMessage(call, message);
}

void AttackerPeer::OnMouseKeyboardMessage(DataChannelDelegate& call, const std::string& message) {
  Note(message);
  TappedPeer::OnMouseKeyboardMessage(call, message);
}

void AttackerPeer::RegisterRemoteVideo(rtc::scoped_refptr<webrtc::VideoTrackInterface> track) {
  // Detaches from any earlier track first, so frames are counted from one track only.
  UnregisterRemoteVideo();
  track->AddOrUpdateSink(this, rtc::VideoSinkWants());
  track_ = track;
}

void AttackerPeer::UnregisterRemoteVideo() {
  if (track_)
    track_->RemoveSink(this);
  track_ = nullptr;
}

OversizedSource::OversizedSource() {
  // Emits one frame every 50 ms until stop_ is set. The size is chosen per frame from real_, so
  // SendRealFrames takes effect on the next frame.
  thread_ = std::thread([this] {
    int n = 0;
    while (!stop_.load()) {
      const bool real = real_.load();
      auto buffer =
          webrtc::I420Buffer::Create(real ? kRealWidth : kWidth, real ? kRealHeight : kHeight);
      webrtc::I420Buffer::SetBlack(buffer.get());
      // A changing picture: an encoder may skip one that stays the same.
      memset(buffer->MutableDataY(), (n++ * 8) & 0xff, buffer->StrideY() * 4);
      OnFrame(webrtc::VideoFrame::Builder()
                  .set_video_frame_buffer(buffer)
                  .set_timestamp_us(rtc::TimeMicros())
                  .build());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

OversizedSource::~OversizedSource() {
  // The thread may finish its current 50 ms sleep before join returns.
  stop_.store(true);
  thread_.join();
}

}  // namespace hostile
