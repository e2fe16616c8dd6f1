// One installation of the two-namespace call test: the real peer_object with
// its factory, threads, channels and track, its signaling relayed over a Unix
// socket at a file path (which crosses namespaces). Run as
//   --gtest_filter=NetnsCall.Host        in one namespace (listens), and
//   --gtest_filter=NetnsCall.Controller  in the other (connects);
// QUORVALE_NETNS_DIR names the shared folder. tests/peer/netns_call.sh runs both.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/make_ref_counted.h"
#include "api/video/i420_buffer.h"
#include "gtest/gtest.h"
#include "peer/custom_message_channel.h"
#include "peer/framing.h"
#include "peer/mouse_keyboard_data_channel.h"
#include "peer/peer_object.h"
#include "peer/signaling_emitter.h"
#include "protobuf/quorvale.protobuf.pb.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kHostId[] = "host-id";
const size_t kSizes[] = {2, kFragmentSize, kFragmentSize + 1, size_t{2} << 20};

std::string Dir() {
  const char* dir = getenv("QUORVALE_NETNS_DIR");
  return dir ? dir : "/tmp";
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A test message of `size` bytes, type code included, whose bytes depend on
// the sender and the size.
std::string TestMessage(size_t size, char who) {
  std::string body(size - 2, '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>((i * 31 + size + who) & 0xff);
  return MakeMessage(MSG_SET_CLIPBOARD_DATA, body);
}

// Relays the peer's "message" events over a connected Unix socket; answers
// "status" itself, as the server would for an online id.
class SocketSignaling : public SignalingEmitter {
 public:
  ~SocketSignaling() override { Close(); }

  bool Listen(const std::string& path) {
    unlink(path.c_str());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    return ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
           listen(listen_fd_, 1) == 0;
  }
  bool Accept() {
    fd_ = accept(listen_fd_, nullptr, nullptr);
    return fd_ >= 0;
  }
  bool Connect(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
        return true;
      close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  void Start(peer_object* peer) {
    peer_ = peer;
    reader_ = std::thread([this] { ReadLoop(); });
  }
  void Close() {
    if (fd_ >= 0)
      shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable())
      reader_.join();
    if (fd_ >= 0)
      close(fd_);
    if (listen_fd_ >= 0)
      close(listen_fd_);
    fd_ = listen_fd_ = -1;
  }

  void emit(const std::string& name, const std::string& text) override {
    if (name != "status")
      return;
    // The server's reply comes on its own thread, as socket.io's would.
    std::thread([this, text] {
      auto reply = sio::object_message::create();
      auto* map = static_cast<sio::object_message*>(reply.get());
      map->insert("room", text);
      map->insert("id", text);
      map->insert("info", "");
      map->insert("online", sio::bool_message::create(true));
      map->insert("ret", sio::int_message::create(0));
      sio::message::list ack;
      peer_->OnStatus("status", reply, false, ack);
    }).detach();
  }

  void emit(const sio::message::ptr& object) override {
    Json::Value json;
    for (const char* key : {"room", "src", "data"})
      json[key] = object->get_map().at(key)->get_string();
    json["master"] = object->get_map().at("master")->get_bool();
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::string text = Json::writeString(builder, json);
    std::lock_guard<std::mutex> lock(write_mutex_);
    uint32_t size = text.size();
    if (!WriteAll(&size, 4) || !WriteAll(text.data(), text.size()))
      RTC_LOG(LS_WARNING) << "relay write failed";
  }

 private:
  bool WriteAll(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size) {
      ssize_t n = send(fd_, p, size, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      p += n;
      size -= n;
    }
    return true;
  }
  bool ReadAll(void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size) {
      ssize_t n = recv(fd_, p, size, 0);
      if (n <= 0)
        return false;
      p += n;
      size -= n;
    }
    return true;
  }
  void ReadLoop() {
    for (;;) {
      uint32_t size;
      if (!ReadAll(&size, 4) || size > (1u << 20))
        return;
      std::string text(size, '\0');
      if (!ReadAll(text.data(), size))
        return;
      Json::Value json;
      Json::Reader().parse(text, json);
      auto message = sio::object_message::create();
      auto* map = static_cast<sio::object_message*>(message.get());
      for (const char* key : {"room", "src", "data"})
        map->insert(key, json[key].asString());
      map->insert("master", sio::bool_message::create(json["master"].asBool()));
      sio::message::list ack;
      peer_->OnSioMessage("message", message, false, ack);
    }
  }

  int listen_fd_ = -1;
  int fd_ = -1;
  peer_object* peer_ = nullptr;
  std::thread reader_;
  std::mutex write_mutex_;
};

class Owner : public quorvale::PeerObjectCallback {
 public:
  void OnDeviceInfo(const std::string&) override {}
  void OnConnect(const std::string& id, int state) override {
    RTC_LOG(LS_INFO) << "test owner: OnConnect id=" << id << " state=" << state;
    std::lock_guard<std::mutex> lock(mutex_);
    states_.push_back(state);
  }
  void OnRequestVerifyPassword(const std::string&, const std::string&) override {}
  void OnStatsInfo(const std::string&) override { stats_.fetch_add(1); }
  void OnClipboardData(const std::string&, const uint8_t*, size_t) override {}

  int Count(int state) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count(states_.begin(), states_.end(), state);
  }
  std::vector<int> states() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }
  std::atomic<int> stats_{0};

 private:
  std::mutex mutex_;
  std::vector<int> states_;
};

// Counts the frames that reach the controller's registered sink.
class FrameSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    width_.store(frame.width());
    frames_.fetch_add(1);
  }
  std::atomic<int> frames_{0};
  std::atomic<int> width_{0};
};

// A test pattern in place of screen capture: 640 x 360 at 30 frames a second.
class PatternSource : public IdleVideoTrackSource {
 public:
  PatternSource() {
    thread_ = std::thread([this] {
      int n = 0;
      while (!stop_.load()) {
        auto buffer = webrtc::I420Buffer::Create(640, 360);
        webrtc::I420Buffer::SetBlack(buffer.get());
        memset(buffer->MutableDataY(), (n++ * 8) & 0xff, 640 * 40);
        OnFrame(webrtc::VideoFrame::Builder()
                    .set_video_frame_buffer(buffer)
                    .set_timestamp_us(rtc::TimeMicros())
                    .build());
        std::this_thread::sleep_for(33ms);
      }
    });
  }
  ~PatternSource() override {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class TestPeer : public peer_object {
 public:
  TestPeer(SignalingEmitter* s, bool relay_only) : peer_object(s), relay_only_(relay_only) {}

  std::vector<std::string> TakeTestMessages(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return messages_.size() >= count; }))
      return {};
    std::vector<std::string> out(messages_.begin(), messages_.begin() + count);
    messages_.erase(messages_.begin(), messages_.begin() + count);
    return out;
  }
  int device_info_requests() const { return device_info_requests_.load(); }
  FrameSink sink;

 protected:
  void OnCustomMessage(const std::string& message) override {
    peer_object::OnCustomMessage(message);
    const auto code = ReadMessageType(message);
    if (code == MSG_GET_DEVICE_INFO) {
      device_info_requests_.fetch_add(1);
    } else if (code == MSG_END_CALL) {
      // The call ends on the signaling thread, never on the worker.
      threads().signaling()->PostTask([this] { Clear(); });
    } else if (code == MSG_SET_CLIPBOARD_DATA) {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(message);
      changed_.notify_all();
    }
  }
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> CreateCaptureSource() override {
    // Only the host's track carries pictures.
    if (controlling())
      return peer_object::CreateCaptureSource();
    return rtc::make_ref_counted<PatternSource>();
  }
  void RegisterRemoteVideo(rtc::scoped_refptr<webrtc::VideoTrackInterface> track) override {
    peer_object::RegisterRemoteVideo(track);
    UnregisterRemoteVideo();
    track->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
    registered_ = track;
  }
  void UnregisterRemoteVideo() override {
    if (registered_)
      registered_->RemoveSink(&sink);
    registered_ = nullptr;
  }
  webrtc::PeerConnectionInterface::RTCConfiguration MakeConfiguration() override {
    auto config = peer_object::MakeConfiguration();
    if (relay_only_)
      config.type = webrtc::PeerConnectionInterface::kRelay;
    return config;
  }

 private:
  const bool relay_only_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
  std::atomic<int> device_info_requests_{0};
  rtc::scoped_refptr<webrtc::VideoTrackInterface> registered_;
};

bool RelayOnly() {
  const char* v = getenv("QUORVALE_NETNS_RELAY_ONLY");
  return v && std::string(v) == "1";
}

void Mark(const std::string& name, const std::string& text = "") {
  std::ofstream(Dir() + "/" + name) << text;
}

bool ChannelOpen(peer_object* peer, const char* label) {
  auto channel = peer->GetChannel(label);
  return channel && channel->channel()->state() == webrtc::DataChannelInterface::kOpen;
}

void SendTestMessages(peer_object* peer, char who) {
  for (size_t size : kSizes)
    ASSERT_TRUE(peer->SendCustomData(TestMessage(size, who))) << size;
}

void ExpectTestMessages(TestPeer* peer, char who) {
  auto received = peer->TakeTestMessages(std::size(kSizes), 30s);
  ASSERT_EQ(received.size(), std::size(kSizes));
  for (size_t i = 0; i < std::size(kSizes); ++i)
    EXPECT_TRUE(received[i] == TestMessage(kSizes[i], who)) << "message " << i;
}

class NetnsCall : public ::testing::Test {
 protected:
  void SetUp() override {
    rtc::LogMessage::LogToDebug(getenv("QUORVALE_NETNS_VERBOSE") ? rtc::LS_VERBOSE
                                                                 : rtc::LS_WARNING);
    rtc::LogMessage::LogTimestamps();
  }
};

TEST_F(NetnsCall, Host) {
  SocketSignaling relay;
  ASSERT_TRUE(relay.Listen(Dir() + "/relay.sock"));
  Owner owner;
  auto peer = rtc::make_ref_counted<TestPeer>(&relay, RelayOnly());
  peer->set_controlling(false);
  peer->set_own_id(kHostId);
  peer->SetCallback(&owner);
  peer->Bind();
  Mark("host-ready");
  ASSERT_TRUE(relay.Accept());
  relay.Start(peer.get());

  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_CONN_CONNECTED) >= call; }, 30s));
    // The controller's three channels arrive with their labels, in their classes.
    ASSERT_TRUE(WaitUntil(
        [&] {
          return ChannelOpen(peer.get(), "custom-message") &&
                 ChannelOpen(peer.get(), "mouse-keyboard") &&
                 ChannelOpen(peer.get(), "file-transport");
        },
        10s));
    EXPECT_TRUE(dynamic_cast<CustomMessageChannel*>(peer->GetChannel("custom-message").get()));
    EXPECT_TRUE(dynamic_cast<MouseKeyboardDataChannel*>(peer->GetChannel("mouse-keyboard").get()));
    // Received "file-transport" is only logged: the base class.
    auto file = peer->GetChannel("file-transport");
    EXPECT_FALSE(dynamic_cast<WorkerDataChannel*>(file.get()));
    EXPECT_NE(peer->remote_id(), "");

    ExpectTestMessages(peer.get(), 'c');
    SendTestMessages(peer.get(), 'h');
    // The opened "custom-message" asked for device information (two bytes).
    EXPECT_TRUE(WaitUntil([&] { return peer->device_info_requests() >= call; }, 5s));
    if (call == 1) {
      // Hang-up: the controller's EndCall clears the call; the own peer stays.
      ASSERT_TRUE(WaitUntil([&] { return peer->exiting(); }, 10s));
      EXPECT_FALSE(peer->GetChannel("custom-message"));
      EXPECT_FALSE(peer->SendCustomData(MakeMessage(MSG_GET_DEVICE_INFO)));
    }
  }
  Mark("host-ok");
  // Waits for the test driver to kill this process (a peer that vanishes).
  std::this_thread::sleep_for(60s);
  ADD_FAILURE() << "never killed";
}

TEST_F(NetnsCall, Controller) {
  SocketSignaling relay;
  ASSERT_TRUE(relay.Connect(Dir() + "/relay.sock"));
  Owner owner;
  auto peer = rtc::make_ref_counted<TestPeer>(&relay, RelayOnly());
  peer->set_controlling(true);
  peer->set_remote_id(kHostId);
  peer->SetCallback(&owner);
  relay.Start(peer.get());
  rtc::Thread* const signaling_thread = peer->threads().signaling();

  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    const auto start = Clock::now();
    const int frames_before = peer->sink.frames_.load();
    peer->Bind();
    ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_CONN_CONNECTED) >= call; }, 30s));
    const auto connected = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return ChannelOpen(peer.get(), "custom-message"); }, 10s));
    ASSERT_TRUE(WaitUntil([&] { return ChannelOpen(peer.get(), "mouse-keyboard"); }, 10s));
    Mark("connected-" + std::to_string(call),
         std::to_string(std::chrono::duration<double, std::milli>(connected - start).count()));
    // Every report states this call's id and no password: 0 came first.
    EXPECT_EQ(owner.states().at(owner.states().size() - 2), CONNECT_STATE_WAIT_ACCEPT);

    SendTestMessages(peer.get(), 'c');
    ExpectTestMessages(peer.get(), 'h');
    EXPECT_TRUE(WaitUntil([&] { return peer->device_info_requests() >= call; }, 5s));
    // The host's test pattern reaches the registered sink.
    ASSERT_TRUE(WaitUntil([&] { return peer->sink.frames_.load() >= frames_before + 10; }, 20s));
    EXPECT_EQ(peer->sink.width_.load(), 640);

    if (call == 1) {
      EXPECT_TRUE(WaitUntil([&] { return owner.stats_.load() >= 1; }, 5s));
      quorvale::protobuf::EndCall end_call;
      end_call.set_action(2);
      EXPECT_TRUE(peer->SendCustomData(MakeMessage(MSG_END_CALL, end_call.SerializeAsString())));
      peer->UnBind();
      EXPECT_TRUE(peer->exiting());
      EXPECT_FALSE(peer->GetChannel("custom-message"));
      // The peer's threads stay for the next call.
      EXPECT_EQ(peer->threads().signaling(), signaling_thread);
      EXPECT_TRUE(signaling_thread->IsQuitting() == false);
    }
  }
  // The host vanishes: disconnected, then failed, which ends the call here.
  Mark("kill-host");
  const auto killed = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return owner.Count(CONNECT_STATE_CONN_DISCONNECTED) >= 1; }, 30s));
  EXPECT_TRUE(WaitUntil([&] { return peer->exiting(); }, 60s));
  Mark("failed-after",
       std::to_string(std::chrono::duration<double, std::milli>(Clock::now() - killed).count()));
  // Never accepted: no state 7.
  EXPECT_EQ(owner.Count(CONNECT_STATE_PEER_CLOSE), 0);
  peer->UnBind();
  relay.Close();
}

}  // namespace
