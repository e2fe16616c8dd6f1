/*
 * Records each script call under a mutex and wakes waiters through a condition variable,
 * optionally running the record on the main queue first. Readers either copy the list or wait on
 * it: WaitFor tests its predicate under the lock, while WaitUntil polls every 5 ms without holding
 * it.
 */
#include "tests/peer/recording_script.h"

#include <thread>

#include "platform/gcd_service.h"

namespace quorvale::test {

sciter::value RecordingScript::CallFunction(const std::string& name,
                                            const std::vector<sciter::value>& args) {
  auto record = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Notes whether the record ran on the main queue, so tests can check that a report was
      // delivered there.
      calls_.push_back({name, args, GCDService::Shared().IsMainQueue()});
    }
    cv_.notify_all();
  };
  if (through_main_queue_)
    GCDService::Shared().InvokeToMainQueue(record);
  else
    record();
  return sciter::value();
}

std::vector<ScriptCall> RecordingScript::calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

size_t RecordingScript::CountConnect(const std::string& id, int state) {
  size_t n = 0;
  for (const ScriptCall& c : calls()) {
    // Only two-argument calls with an int second argument match; each match adds the bool as 1, so
    // three matching calls give 3.
    n += c.name == "onConnect" && c.args.size() == 2 && c.args[0].get_chars() == id &&
         c.args[1].is_int() && c.args[1].to_int() == state;
  }
  return n;
}

bool RecordingScript::WaitConnect(const std::string& id,
                                  int state,
                                  size_t count,
                                  std::chrono::milliseconds limit) {
  return WaitUntil([&] { return CountConnect(id, state) >= count; }, limit);
}

bool RecordingScript::WaitFor(const std::function<bool(const std::vector<ScriptCall>&)>& done,
                              std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return done(calls_); });
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Checks once more at the deadline, so a condition that became true during the last 5 ms sleep
    // still counts as met.
    if (std::chrono::steady_clock::now() >= deadline)
      return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quorvale::test
