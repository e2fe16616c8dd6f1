#include <gio/gio.h>
#include <gtk/gtk.h>
#include <strings.h>

#include "platform/x11/appearance.h"
#include "platform/x11/permissions.h"
#include "platform/x11/updater.h"
#include "rtc_base/logging.h"

namespace quorvale {
namespace {

class GtkAppearance : public Appearance {
 public:
  bool IsDark() override {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
      return false;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    const bool dark = prefer_dark || (theme && IsDarkThemeName(theme));
    g_free(theme);
    return dark;
  }
};

class X11Permissions : public Permissions {
 public:
  explicit X11Permissions(bool force_denied) : granted_(!force_denied) {}
  bool IsScreenRecordingAuthorized() override { return granted_; }
  bool IsAccessibilityTrusted() override { return granted_; }
  void RequestScreenRecordingAccess() override {
    RTC_LOG(LS_VERBOSE) << "RequestScreenRecordingAccess"
                        << ", granted=" << granted_;
  }

 private:
  const bool granted_;
};

class GioPrivacyPaneOpener : public PrivacyPaneOpener {
 public:
  bool Open(PrivacyPane pane) override {
    const std::string address = Address(pane);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
      RTC_LOG(LS_WARNING) << "PrivacyPaneOpener::Open"
                          << ", address=" << address
                          << ", err=" << (error ? error->message : "unknown");
      g_clear_error(&error);
      return false;
    }
    return true;
  }
};

}  // namespace

bool Appearance::IsDarkThemeName(std::string_view name) {
  auto ends_with = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && strncasecmp(name.data() + name.size() - suffix.size(),
                                                       suffix.data(), suffix.size()) == 0;
  };
  return ends_with("-dark") || ends_with(":dark");
}

std::unique_ptr<Appearance> Appearance::Create() {
  return std::make_unique<GtkAppearance>();
}

std::unique_ptr<Permissions> Permissions::Create(bool force_denied) {
  return std::make_unique<X11Permissions>(force_denied);
}

std::string PrivacyPaneOpener::Address(PrivacyPane pane) {
  static constexpr char kSecurity[] = "x-apple.systempreferences:com.apple.preference.security?";
  switch (pane) {
    case PrivacyPane::kAccessibility:
      return std::string(kSecurity) + "Privacy_Accessibility";
    case PrivacyPane::kScreenCapture:
      return std::string(kSecurity) + "Privacy_ScreenCapture";
  }
  return {};
}

std::unique_ptr<PrivacyPaneOpener> PrivacyPaneOpener::Create() {
  return std::make_unique<GioPrivacyPaneOpener>();
}

Updater& Updater::Shared() {
  static Updater* updater = new Updater();  // lives for the process
  return *updater;
}

void Updater::SetAutomaticallyChecksForUpdates(bool on) {
  Record(std::string("automatic=") + (on ? "1" : "0"));
}

void Updater::SetSendsSystemProfile(bool on) {
  Record(std::string("profile=") + (on ? "1" : "0"));
}

void Updater::CheckForUpdatesInBackground() {
  RTC_LOG(LS_INFO) << "CheckForUpdatesInBackground"
                   << ", no update feed on this platform";
  Record("check");
}

std::vector<std::string> Updater::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void Updater::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

void Updater::Record(std::string call) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Bounded: the start-up tells it a handful of things once.
  if (calls_.size() < 64)
    calls_.push_back(std::move(call));
}

}  // namespace quorvale
