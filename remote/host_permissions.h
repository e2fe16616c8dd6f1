// The host's permission checks and the privacy panes where a user grants them, and the
// background update check: small objects the shell owns and calls on the main thread.
#ifndef REMOTE_HOST_PERMISSIONS_H_
#define REMOTE_HOST_PERMISSIONS_H_

#include <memory>
#include <string>

namespace quorvale {

class Permissions;
class PrivacyPaneOpener;
class Updater;

class HostPermissions {
 public:
  // The platform's permissions (the setting that forces "not granted" applies).
  static std::unique_ptr<HostPermissions> Create();
  HostPermissions(std::unique_ptr<Permissions> permissions,
                  std::unique_ptr<PrivacyPaneOpener> opener);
  ~HostPermissions();

  bool is_screen_recording_authorized();
  bool is_for_accessibility_access();
  void request_screen_recording_access();
  // Only the fixed panes "Privacy_Accessibility" and "Privacy_ScreenCapture"; any other
  // name is logged and ignored.
  void open_privacy_setting_pane(const std::string& pane);

 private:
  const std::unique_ptr<Permissions> permissions_;
  // Made on first use: most runs never open a pane.
  std::unique_ptr<PrivacyPaneOpener> opener_;
};

class UpdateCheck {
 public:
  explicit UpdateCheck(Updater& updater) : updater_(updater) {}
  // Automatic checks on, the system profile sent, one check in the background.
  void check_update();

 private:
  Updater& updater_;
};

}  // namespace quorvale

#endif  // REMOTE_HOST_PERMISSIONS_H_
