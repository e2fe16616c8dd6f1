// A peer for the call-protocol tests: records what the units send, report and post, holds
// the flags and texts a test sets, and makes each call's protocol as the peer's session
// does.
#ifndef TESTS_PEER_FAKE_CALL_PEER_H_
#define TESTS_PEER_FAKE_CALL_PEER_H_

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/make_ref_counted.h"
#include "base/framing.h"
#include "peer/call/call_link.h"
#include "peer/call/call_peer.h"
#include "peer/call/call_protocol.h"
#include "peer/call/password_lockout.h"
#include "peer/call/peer_object_callback.h"
#include "remote/input_tracker.h"
#include "tests/peer/recording_controlled.h"

// Bytes written as hex pairs ("03 dd 05") for readable expectations.
inline std::string Hex(std::string_view bytes) {
  // Each byte is read as unsigned char, so a byte above 0x7f gives a high nibble (c >> 4) in 0..15
  // rather than a negative index; the low nibble is c & 15. A space goes before every pair but the
  // first, so the bytes 0x3d and 0x05 come out as "3d 05", and empty input gives an empty string.
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty())
      out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The inverse of Hex, but lenient: digits of either case count, and every other character, spaces
// included, is skipped. Digits pair up in the order met, so "3 d" and "3d" both give the byte
// 0x3d, and a last unpaired digit is dropped.
inline std::string Unhex(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    // high holds the first digit of a pair, or -1 while none is pending.
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

// Each callback takes mutex before touching its vector, since reports can come from the protocol's
// threads. A test reading the fields while calls may still arrive takes the same mutex, as
// StateCodes does.
class RecordingOwner : public quorvale::PeerObjectCallback {
 public:
  void OnDeviceInfo(const std::string& info) override {
    std::lock_guard<std::mutex> lock(mutex);
    device_infos.push_back(info);
  }
  void OnConnect(const std::string& id, int state) override {
    std::lock_guard<std::mutex> lock(mutex);
    states.emplace_back(id, state);
  }
  // The lock is released before on_verify runs, so a script that answers by calling back into this
  // owner does not block on the non-recursive mutex.
  void OnRequestVerifyPassword(const std::string& id, const std::string& password) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      password_requests.emplace_back(id, password);
    }
    if (on_verify)
      on_verify(password);
  }
  void OnStatsInfo(const std::string& info) override {
    std::lock_guard<std::mutex> lock(mutex);
    last_stats = info;
  }
  void OnClipboardData(const std::string& type, const uint8_t* data, size_t size) override {
    std::lock_guard<std::mutex> lock(mutex);
    clipboard.emplace_back(type, std::string(reinterpret_cast<const char*>(data), size));
  }

  // Keeps only the state codes, in arrival order; the ids are dropped.
  std::vector<int> StateCodes() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int> codes;
    for (auto& [id, state] : states)
      codes.push_back(state);
    return codes;
  }

  std::mutex mutex;
  std::vector<std::string> device_infos;
  std::vector<std::pair<std::string, int>> states;
  std::vector<std::pair<std::string, std::string>> password_requests;
  std::vector<std::pair<std::string, std::string>> clipboard;
  // The connection's last statistics report (JSON), a report a second.
  std::string last_stats;
  // Plays the host's script: answers a password request at once.
  std::function<void(const std::string&)> on_verify;
};

// Each override appends one text line: the method name, plus, for calls with bytes, a space and
// the bytes in Hex form, such as "SetCursorPos 10 14".
class FakeVideoWindow : public CallVideoWindow {
 public:
  void Destory() override { Record("Destory"); }
  void SetResolution(uint32_t index) override { Record("SetResolution " + std::to_string(index)); }
  void OnDeviceInfo() override { Record("OnDeviceInfo"); }
  void SetCursorId(const uint8_t* data, size_t size) override { Record("SetCursorId", data, size); }
  void SetCursorData(const uint8_t* data, size_t size) override {
    Record("SetCursorData", data, size);
  }
  void SetCursorPos(const uint8_t* data, size_t size) override {
    Record("SetCursorPos", data, size);
  }
  void ClearCursors() override { Record("ClearCursors"); }

  // Returns a copy taken under the lock, so callers compare it without holding mutex_.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  void Record(const std::string& name, const uint8_t* data = nullptr, size_t size = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A null pointer gives the name alone, while a non-null pointer with size 0 gives the name and
    // a trailing space.
    calls_.push_back(data ? name + " " + Hex({reinterpret_cast<const char*>(data), size}) : name);
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// The call's link as well: what the units send and ask of their call is recorded here.
class FakeCallPeer : public CallPeer, public CallLink {
 public:
  // One SendData call: the channel label and the raw message bytes.
  struct Sent {
    std::string label;
    std::string message;
  };

  bool exiting() const override { return is_exiting.load(); }
  bool controlling() const override { return controlling_side; }
  std::string remote_id() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return remote;
  }
  std::string OwnId() const override { return own_id; }
  std::string AccessPassword() const override { return password; }
  uint8_t ConnectionType() const override { return connection_type; }
  void SetConnectionType(uint8_t type) override { connection_type = type; }
  // Returns null when has_owner is false, so a test can run the protocol with nobody to report to.
  // reports is mutable because this const method hands out a non-const pointer to it.
  quorvale::PeerObjectCallback* owner() const override { return has_owner ? &reports : nullptr; }
  quorvale::ControlledInput* Input() const override { return recorded.input(); }

  // With send_ok false, nothing is recorded and false is returned, as for a failed send.
  bool SendData(const std::string& label, const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!send_ok)
      return false;
    sent_.push_back({label, message});
    return true;
  }

  rtc::scoped_refptr<CallVideoWindow> GetVideoWindow() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return window;
  }
  // Hands the window over and clears it, so GetVideoWindow returns null afterwards until SetWindow
  // sets another.
  rtc::scoped_refptr<CallVideoWindow> TakeVideoWindow() override {
    std::lock_guard<std::mutex> lock(mutex_);
    rtc::scoped_refptr<CallVideoWindow> taken = window;
    window = nullptr;
    return taken;
  }
  // Tasks are only queued here; none runs until the test calls RunMainTasks.
  void PostToMainQueue(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    main_tasks.push_back(std::move(task));
  }
  // The delay and reason go to clears and ends at the same index, so the nth entries of both
  // describe the nth End.
  void End(CallEnd reason, int delay_ms) override {
    std::lock_guard<std::mutex> lock(mutex_);
    clears.push_back(delay_ms);
    ends.push_back(reason);
  }
  quorvale::DisplayDevice::DisplayList CurrentDisplays() override { return displays; }
  quorvale::DeviceInfoTexts SystemTexts() override { return texts; }
  void SetCaptureShowRemoteCursor(bool show) override { capture_show.push_back(show); }
  void SetCaptureActiveScreen(int32_t index) override { capture_screens.push_back(index); }
  void SetCallAccepted(bool accepted) override { accepted_changes.push_back(accepted); }
  void OnCallRequested() override { ++requests; }
  void ApplyBitrate(const webrtc::BitrateSettings& settings) override {
    bitrates.push_back(settings);
  }

  // One call's protocol, its input going through a tracker of its own; the lockout is
  // this peer's, kept from call to call.
  std::unique_ptr<CallProtocol> NewCall() {
    // The link is this fake, which outlives every call it makes.
    return std::make_unique<CallProtocol>(*this, std::shared_ptr<CallLink>(this, [](CallLink*) {}),
                                          lockout,
                                          std::make_shared<quorvale::InputTracker>(Input()));
  }

  // Everything sent since the last call, and forgotten.
  std::vector<Sent> TakeSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Sent> out;
    out.swap(sent_);
    return out;
  }
  // The messages sent as hex, for one channel.
  std::vector<std::string> TakeSentHex(const std::string& label = "custom-message") {
    // TakeSent empties the whole record, so messages on other channels are consumed as well, not
    // only filtered out.
    std::vector<std::string> out;
    for (const Sent& sent : TakeSent())
      if (sent.label == label)
        out.push_back(Hex(sent.message));
    return out;
  }
  // The queue is swapped out under the lock and run after releasing it, so a task may post further
  // tasks or call locking methods without deadlock. Tasks posted while running wait for the next
  // RunMainTasks.
  void RunMainTasks() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks.swap(main_tasks);
    }
    for (auto& task : tasks)
      task();
  }
  void SetRemoteId(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    remote = id;
  }
  void SetWindow(rtc::scoped_refptr<CallVideoWindow> w) {
    std::lock_guard<std::mutex> lock(mutex_);
    window = std::move(w);
  }
  // Read by SendData; false makes every send fail.
  bool send_ok = true;

  std::atomic<bool> is_exiting{false};
  bool controlling_side = false;
  std::string own_id = "100001";
  std::string password;
  uint8_t connection_type = 0;
  bool has_owner = true;
  // What the script hears.
  mutable RecordingOwner reports;
  quorvale::DisplayDevice::DisplayList displays;
  quorvale::DeviceInfoTexts texts;
  std::vector<bool> capture_show;
  std::vector<bool> accepted_changes;
  int requests = 0;
  std::vector<int32_t> capture_screens;
  std::vector<webrtc::BitrateSettings> bitrates;
  // Filled by PostToMainQueue under mutex_ and emptied by RunMainTasks.
  std::vector<std::function<void()>> main_tasks;
  // Each End asked of the call: its delay, and its reason.
  std::vector<int> clears;
  std::vector<CallEnd> ends;
  // The injector received input reaches.
  RecordingInput recorded;
  PasswordLockout lockout;

 private:
  // Guards the private members, and also main_tasks, clears and ends when they are written through
  // PostToMainQueue and End.
  mutable std::mutex mutex_;
  std::string remote = "200002";
  rtc::scoped_refptr<CallVideoWindow> window;
  std::vector<Sent> sent_;
};

#endif  // TESTS_PEER_FAKE_CALL_PEER_H_
