// Shared by the two-namespace call tests and benchmark: signaling relayed over
// a Unix socket at a file path (which crosses namespaces), a test-pattern
// source, the test messages and their record, a frame sink, small waiting
// helpers.
#ifndef TESTS_PEER_NETNS_SUPPORT_H_
#define TESTS_PEER_NETNS_SUPPORT_H_

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/video/i420_buffer.h"
#include "base/framing.h"
#include "peer/call/peer_connection_setup.h"
#include "peer/call/peer_object.h"
#include "peer/call/signaling_emitter.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace netns_support {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::string Dir() {
  const char* dir = getenv("QUORVALE_NETNS_DIR");
  return dir ? dir : "/tmp";
}

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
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
inline std::string TestMessage(size_t size, char who) {
  std::string body(size - 2, '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>((i * 31 + size + who) & 0xff);
  return MakeMessage(MSG_SET_CLIPBOARD_DATA, body);
}

// The test messages a peer received, in order of arrival.
class MessageRecord {
 public:
  void Add(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
    changed_.notify_all();
  }
  // The first `count` messages not taken yet, once they are all there; none after `limit`.
  std::vector<std::string> Take(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return messages_.size() >= count; }))
      return {};
    std::vector<std::string> out(messages_.begin(), messages_.begin() + count);
    messages_.erase(messages_.begin(), messages_.begin() + count);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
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

// Relays the peer's "message" events over a connected Unix socket; answers
// "status" itself, as the server would for an online id.
class SocketSignaling : public SignalingEmitter {
 public:
  ~SocketSignaling() override { Close(); }

  // The injector its peers use, as the installation's signaling object hands out its own.
  quorvale::ControlledInput* controlled_input() const override { return input; }
  quorvale::ControlledInput* input = nullptr;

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
      StatusReply reply;
      reply.room = text;
      reply.id = text;
      reply.online = true;
      peer_->OnStatus(reply);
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
      RelayEnvelope message;
      message.room = json["room"].asString();
      message.src = json["src"].asString();
      message.data = json["data"].asString();
      message.master = json["master"].asBool();
      peer_->OnSioMessage(message);
    }
  }

  int listen_fd_ = -1;
  int fd_ = -1;
  peer_object* peer_ = nullptr;
  std::thread reader_;
  std::mutex write_mutex_;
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

inline void Mark(const std::string& name, const std::string& text = "") {
  std::ofstream(Dir() + "/" + name) << text;
}

// The host's "host-ok" mark, which its driver and controller wait for: written only when
// every check of the running host test passed, so that a failed host check fails the test
// even where the host process itself is killed.
inline void MarkHostOk() {
  if (!::testing::Test::HasFailure())
    Mark("host-ok");
}

inline bool ChannelOpen(peer_object* peer, const char* label) {
  auto channel = peer->GetChannel(label);
  return channel && channel->channel()->state() == webrtc::DataChannelInterface::kOpen;
}

}  // namespace netns_support

#endif  // TESTS_PEER_NETNS_SUPPORT_H_
