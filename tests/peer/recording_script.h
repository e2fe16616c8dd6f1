// A recording stand-in for the main window's script, shared by the signaling tests (stand-in
// peer) and the two-namespace call through the server (real peer). The signaling object
// reaches it through the shell's script callbacks, as in the program.
#ifndef TESTS_PEER_RECORDING_SCRIPT_H_
#define TESTS_PEER_RECORDING_SCRIPT_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "peer/signaling/signaling_observer.h"
#include "platform/engine/sciter_value.h"
#include "shell/script_callbacks.h"

namespace quorvale::test {

inline constexpr std::chrono::seconds kWait{15};

struct ScriptCall {
  std::string name;
  std::vector<sciter::value> args;
  bool on_main_queue = false;
};

// Records every script call. With `through_main_queue` it runs each call on the main queue
// and waits for it, as the real window does.
class RecordingScript : public ScriptHost {
 public:
  explicit RecordingScript(bool through_main_queue = false)
      : through_main_queue_(through_main_queue) {}

  sciter::value CallFunction(const std::string& name,
                             const std::vector<sciter::value>& args) override;
  // What to hand the signaling object: its reports become this script's calls.
  SignalingObserver* observer() { return &callbacks_; }

  std::vector<ScriptCall> calls();
  // Calls of "onConnect" with this id and state.
  size_t CountConnect(const std::string& id, int state);
  bool WaitConnect(const std::string& id,
                   int state,
                   size_t count = 1,
                   std::chrono::milliseconds limit = kWait);
  bool WaitFor(const std::function<bool(const std::vector<ScriptCall>&)>& done,
               std::chrono::milliseconds limit = kWait);

 private:
  const bool through_main_queue_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<ScriptCall> calls_;
  // Last: gone before what its calls reach.
  ScriptCallbacks callbacks_{this};
};

// Waits until `done` holds, polling; false after `limit`.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWait);

}  // namespace quorvale::test

#endif  // TESTS_PEER_RECORDING_SCRIPT_H_
