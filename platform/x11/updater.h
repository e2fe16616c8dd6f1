// The software updater. There is no update feed on this platform: a stand-in that
// records what it is told, so the start-up's calls can be checked.
#ifndef PLATFORM_X11_UPDATER_H_
#define PLATFORM_X11_UPDATER_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvale {

class Updater {
 public:
  // The one updater of the process (the system's shared updater). Any thread.
  static Updater& Shared();

  void SetAutomaticallyChecksForUpdates(bool on);
  void SetSendsSystemProfile(bool on);
  void CheckForUpdatesInBackground();

  // The calls so far, as "automatic=1", "profile=1", "check".
  std::vector<std::string> calls() const;
  void ClearCalls();

 private:
  Updater() = default;
  void Record(std::string call);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace quorvale

#endif  // PLATFORM_X11_UPDATER_H_
