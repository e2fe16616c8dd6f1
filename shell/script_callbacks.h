// The signaling object's reports turned into calls of the main window's global script
// functions ("onConnect", "onDeviceInfo", "onRequestVerifyPassword", "onClipboardData",
// "onSearchDeviceInfo").
#ifndef SHELL_SCRIPT_CALLBACKS_H_
#define SHELL_SCRIPT_CALLBACKS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "peer/signaling/signaling_observer.h"
#include "platform/engine/sciter_value.h"

namespace quorvale {

// Where the script calls go: the main window in the program, a recorder in tests.
class ScriptHost {
 public:
  // Runs the main window's global script function on the main thread and waits for it
  // (inline when already there). The result, an error value on failure, is the script's.
  virtual sciter::value CallFunction(const std::string& name,
                                     const std::vector<sciter::value>& args) = 0;

 protected:
  virtual ~ScriptHost() = default;
};

// Any thread; the host must outlive this object. The search replies are queued on the main
// queue and never waited for; every other script call waits for its result.
class ScriptCallbacks : public SignalingObserver {
 public:
  explicit ScriptCallbacks(ScriptHost* host);
  // Main thread: a queued search reply that has not run yet is dropped.
  ~ScriptCallbacks() override;
  ScriptCallbacks(const ScriptCallbacks&) = delete;
  ScriptCallbacks& operator=(const ScriptCallbacks&) = delete;

  void OnDeviceInfo(const std::string& info) override;
  void OnConnect(const std::string& id, int state) override;
  bool OnRequestVerifyPassword(const std::string& id, const std::string& password) override;
  void OnClipboardData(const std::string& type, const uint8_t* data, size_t size) override;
  void OnSearchDeviceInfo(const std::string& info) override;
  void OnSignalingFreed() override;

 private:
  // What a queued search reply still needs once it runs; shared with the queued closures
  // so that they outlive neither the host nor a shutdown.
  struct Queued {
    explicit Queued(ScriptHost* h) : host(h) {}
    ScriptHost* const host;
    std::atomic<bool> open{true};
  };

  const std::shared_ptr<Queued> queued_;
};

}  // namespace quorvale

#endif  // SHELL_SCRIPT_CALLBACKS_H_
