// Fakes around the video window: a recording peer, a recording document and a main queue
// that the test drains itself.
#ifndef TESTS_REMOTE_VIDEO_WINDOW_FAKES_H_
#define TESTS_REMOTE_VIDEO_WINDOW_FAKES_H_

#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvale.protobuf.pb.h"
#include "remote/video_window.h"
#include "rtc_base/ref_counted_object.h"

namespace quorvale::testing {

// One call to SendMouseData as recorded; the defaulted == lets a test compare whole recorded sends
// at once.
struct SentMouse {
  uint32_t event;
  int32_t x, y;
  uint32_t buttons, keys;
  bool operator==(const SentMouse&) const = default;
};

// Peer that reports a fixed id and device-info JSON, serves the displays a test adds, and records
// every call under one mutex; the send methods return channel_open, so a test can make sends fail
// while they are still recorded.
class FakeVideoPeer : public VideoWindowPeer {
 public:
  // RefCountedObject gives the fake the reference counting that scoped_refptr uses.
  static rtc::scoped_refptr<FakeVideoPeer> Make() {
    return rtc::scoped_refptr<FakeVideoPeer>(new rtc::RefCountedObject<FakeVideoPeer>());
  }

  std::string RemoteId() const override { return "123"; }
  // Returns a copy taken under the lock, so a test holding mu can change the list while the window
  // reads it.
  DisplayDevice::DisplayList RemoteDisplays() const override {
    std::lock_guard<std::mutex> l(mu);
    return displays;
  }
  std::string RemoteDeviceInfoJson() const override { return R"({"system":{"platform":"Linux"}})"; }
  bool SendMouseData(uint32_t e, int32_t x, int32_t y, uint32_t b, uint32_t k) override {
    std::lock_guard<std::mutex> l(mu);
    mouse.push_back({e, x, y, b, k});
    return channel_open;
  }
  bool SendKeyboardData(uint32_t event, uint32_t code, uint32_t keys) override {
    protobuf::KeyboardData k;
    k.set_event(event);
    k.set_key_code(code);
    k.set_keyboard_state(keys);
    // Keyboard messages take the same raw path as SendMouseKeyboardData: a two-byte type code, low
    // byte first, then the serialized protobuf; Keys() strips the same prefix.
    std::string m = {static_cast<char>(2002 & 0xFF), static_cast<char>(2002 >> 8)};
    return SendMouseKeyboardData(m + k.SerializeAsString());
  }
  bool SendMouseKeyboardData(const std::string& m) override {
    std::lock_guard<std::mutex> l(mu);
    raw.push_back(m);
    return channel_open;
  }
  // Only the type is logged, so a test sees "clip text" and never the data.
  int SetClipboardData(const std::string& t, const std::string& d) override {
    return Log("clip " + t);
  }
  int SetShowRemoteCursor(bool on) override {
    return Log(std::string("cursor ") + (on ? "on" : "off"));
  }
  int SetBitrate(uint8_t l) override { return Log("bitrate " + std::to_string(l)); }
  int SetActiveScreen(int32_t i) override { return Log("screen " + std::to_string(i)); }
  int GetDeviceInfo() override { return Log("get device info"); }
  int EndCall(uint32_t a) override { return Log("end call " + std::to_string(a)); }
  // Nothing is cleared; the log records the delay and whether `w` is the window the test set as
  // current_window.
  void ClearIfVideoWindow(const VideoWindow* w, int delay_ms) override {
    Log("clear " + std::to_string(delay_ms) + (w == current_window ? " current" : " other"));
  }

  void AddDisplay(int32_t x,
                  int32_t y,
                  uint32_t w,
                  uint32_t h,
                  uint8_t os = 3,
                  int32_t multiple = 100) {
    // Displays are shared pointers, so a test holding mu can change an entry's width or height in
    // place after adding it.
    auto d = std::make_shared<DisplayDevice::Display>();
    d->x = x;
    d->y = y;
    d->width = w;
    d->height = h;
    d->os = os;
    d->multiple = multiple;
    std::lock_guard<std::mutex> l(mu);
    displays.push_back(d);
  }
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> l(mu);
    return calls;
  }
  std::vector<SentMouse> Mouse() const {
    std::lock_guard<std::mutex> l(mu);
    return mouse;
  }
  // The KeyboardData messages sent, parsed (the type code checked).
  std::vector<protobuf::KeyboardData> Keys() const {
    std::lock_guard<std::mutex> l(mu);
    std::vector<protobuf::KeyboardData> out;
    for (const std::string& m : raw) {
      // Messages without the two-byte prefix, such as raw data sent directly, are left out.
      if (m.size() < 2 || static_cast<uint8_t>(m[0]) != (2002 & 0xFF) ||
          static_cast<uint8_t>(m[1]) != (2002 >> 8))
        continue;
      protobuf::KeyboardData k;
      k.ParseFromString(m.substr(2));
      out.push_back(k);
    }
    return out;
  }

  // mutable so the const readers can lock; the fields are public so tests can preload or inspect
  // them, taking mu when another thread may be running.
  mutable std::mutex mu;
  DisplayDevice::DisplayList displays;
  std::vector<std::string> calls;
  std::vector<SentMouse> mouse;
  std::vector<std::string> raw;
  bool channel_open = true;
  // Only compared by address in ClearIfVideoWindow, never dereferenced.
  const VideoWindow* current_window = nullptr;

 private:
  // Returns 0, so every int-returning peer method that logs reports success.
  int Log(std::string s) {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back(std::move(s));
    return 0;
  }
};

struct ScriptCall {
  std::string name;
  std::vector<sciter::value> args;
};

class FakeVideoView : public VideoWindowView {
 public:
  // The call is recorded before the failure check, so a failing call still shows in calls. The
  // hook is copied under the lock and run outside it, so it can call back into this view without
  // locking the non-recursive mu twice.
  sciter::value CallFunction(const char* name, const std::vector<sciter::value>& args) override {
    std::function<void(const std::string&)> during;
    {
      std::lock_guard<std::mutex> l(mu);
      calls.push_back({name, args});
      // Names in `failing` throw like a script error, so tests can check the error reaches the
      // window's caller.
      if (failing.count(name))
        throw std::runtime_error(std::string("TypeError: ") + name + " failed");
      during = during_call;
    }
    // The engine serves its loop while a script runs: other work may run in between.
    if (during)
      during(name);
    return {};
  }
  bool FindVideoElement(const std::string& id) override {
    std::lock_guard<std::mutex> l(mu);
    // Remembers the id asked for; has_element set to false makes the element appear missing.
    found_id = id;
    return has_element;
  }
  void SetVideoElementSize(int32_t w, int32_t h) override {
    std::lock_guard<std::mutex> l(mu);
    sizes.push_back({w, h});
  }
  void DetachVideoElement() override {
    std::lock_guard<std::mutex> l(mu);
    ++detaches;
  }
  void SetFullScreen(int32_t screen, bool on) override {
    std::lock_guard<std::mutex> l(mu);
    full_screen.push_back({screen, on});
  }
  void BringToFront() override {}

  std::vector<std::string> Names() const {
    std::lock_guard<std::mutex> l(mu);
    std::vector<std::string> out;
    for (const auto& c : calls)
      out.push_back(c.name);
    return out;
  }
  std::vector<ScriptCall> CallsNamed(const std::string& name) const {
    std::lock_guard<std::mutex> l(mu);
    std::vector<ScriptCall> out;
    for (const auto& c : calls)
      if (c.name == name)
        out.push_back(c);
    return out;
  }

  mutable std::mutex mu;
  std::vector<ScriptCall> calls;
  std::set<std::string> failing;
  std::function<void(const std::string&)> during_call;
  bool has_element = true;
  std::string found_id;
  std::vector<std::pair<int32_t, int32_t>> sizes;
  std::vector<std::pair<int32_t, bool>> full_screen;
  int detaches = 0;
};

// Tasks posted "to the main queue", run when the test says so.
class ManualQueue {
 public:
  // The poster captures `this`, so the queue must outlive the window and every posting task;
  // WindowFixture declares it first, so it is destroyed last.
  VideoWindow::PostToMain Poster() {
    return [this](std::function<void()> task) {
      std::lock_guard<std::mutex> l(mu_);
      tasks_.push_back(std::move(task));
    };
  }
  // Each task is popped under the lock and run without it, so a task may post more tasks; those
  // also run before RunAll returns, which happens only once the queue is empty.
  void RunAll() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> l(mu_);
        if (tasks_.empty())
          return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
};

// A window with a fake peer and document, created with the given displays.
struct WindowFixture {
  ManualQueue queue;
  rtc::scoped_refptr<FakeVideoPeer> peer = FakeVideoPeer::Make();
  FakeVideoView view;
  rtc::scoped_refptr<VideoWindow> window;

  WindowFixture() {
    window = VideoWindow::Make(queue.Poster());
    // Set before SetPeer, so any clear the peer logs already tells this window apart from others.
    peer->current_window = window.get();
    window->AttachView(&view);
    window->SetPeer(peer);
  }
  ~WindowFixture() {
    // Tasks still queued run while the view is attached; detaching afterwards keeps the window
    // from using `view` once the members are destroyed.
    queue.RunAll();
    window->DetachView();
  }
  // Create, then the document reports a window of w x h.
  void Open(int32_t w, int32_t h) {
    window->Create("123");
    window->on_size(w, h);
  }
};

}  // namespace quorvale::testing

#endif  // TESTS_REMOTE_VIDEO_WINDOW_FAKES_H_
