/*
 * Forwards the shell's permission queries and requests to a Permissions object, maps the two known
 * pane names onto a PrivacyPaneOpener made lazily, and runs a background update check through an
 * Updater it borrows.
 */
#include "remote/host_permissions.h"

#include "base/settings.h"
#include "platform/x11/permissions.h"
#include "platform/x11/updater.h"
#include "rtc_base/logging.h"

namespace quorvale {

std::unique_ptr<HostPermissions> HostPermissions::Create() {
  // The opener is left null here; open_privacy_setting_pane creates it on first use.
  return std::make_unique<HostPermissions>(
      Permissions::Create(Settings::Get().force_permissions_denied), nullptr);
}

HostPermissions::HostPermissions(std::unique_ptr<Permissions> permissions,
                                 std::unique_ptr<PrivacyPaneOpener> opener)
    : permissions_(std::move(permissions)), opener_(std::move(opener)) {}

HostPermissions::~HostPermissions() = default;

bool HostPermissions::is_screen_recording_authorized() {
  return permissions_->IsScreenRecordingAuthorized();
}

bool HostPermissions::is_for_accessibility_access() {
  return permissions_->IsAccessibilityTrusted();
}

void HostPermissions::request_screen_recording_access() {
  // The request is made only while screen recording is not yet authorized.
  if (!permissions_->IsScreenRecordingAuthorized())
    permissions_->RequestScreenRecordingAccess();
}

void HostPermissions::open_privacy_setting_pane(const std::string& pane) {
  if (pane == "Privacy_ScreenCapture") {
    // As on current macOS: ask for the permission rather than open the settings.
    request_screen_recording_access();
    return;
  }
  if (pane != "Privacy_Accessibility") {
    // Only the length of the unknown name is logged, never its text.
    RTC_LOG(LS_WARNING) << "open_privacy_setting_pane"
                        << ", unknown pane ignored, size=" << pane.size();
    return;
  }
  // An opener passed to the constructor is used as is; only a null one is replaced.
  if (!opener_)
    opener_ = PrivacyPaneOpener::Create();
  opener_->Open(PrivacyPane::kAccessibility);
}

void UpdateCheck::check_update() {
  // Both settings are applied before the check is started.
  updater_.SetAutomaticallyChecksForUpdates(true);
  updater_.SetSendsSystemProfile(true);
  updater_.CheckForUpdatesInBackground();
  updater_.SetSendsSystemProfile(true);
}

}  // namespace quorvale
