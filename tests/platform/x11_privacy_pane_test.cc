// The privacy pane opens through GIO's default handler for its fixed address: a handler
// registered in a private data folder records what it was started with.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/x11/permissions.h"
#include "remote/host_permissions.h"

namespace quorvale {
namespace {

namespace fs = std::filesystem;

class PrivacyPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quorvale-pane-" + std::to_string(getpid()));
    fs::create_directories(root_ / "data" / "applications");
    fs::create_directories(root_ / "config");
    out_ = root_ / "opened.txt";
    std::ofstream(root_ / "data" / "applications" / "quorvale-pane-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Pane recorder\nNoDisplay=true\n"
        << "MimeType=x-scheme-handler/x-apple.systempreferences;\n"
        << "Exec=/bin/sh -c 'printf %s \"$1\" >> " << out_.string() << "' sh %u\n";
    std::ofstream(root_ / "config" / "mimeapps.list")
        << "[Default Applications]\n"
        << "x-scheme-handler/x-apple.systempreferences=quorvale-pane-recorder.desktop\n";
    // Before GLib reads them for the first time in this process.
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root_ / "none").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root_ / "none").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Opened(const std::string& want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(out_);
      std::stringstream s;
      s << in.rdbuf();
      text = s.str();
      if (text == want)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
  }

  fs::path root_, out_;
};

TEST_F(PrivacyPaneTest, OnlyTheFixedAccessibilityAddressIsOpened) {
  // Names that are not a pane never reach the handler; screen capture asks instead.
  auto permissions = HostPermissions::Create();
  permissions->open_privacy_setting_pane("Privacy_Camera");
  permissions->open_privacy_setting_pane("Privacy_Accessibility;touch /tmp/x");
  permissions->open_privacy_setting_pane("Privacy_ScreenCapture");
  permissions->open_privacy_setting_pane("Privacy_Accessibility");
  const std::string want =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
  EXPECT_EQ(Opened(want), want);
}

// This binary runs with QUORVALE_FORCE_PERMISSIONS_DENIED=1: the setting makes both checks
// answer "not granted" so the permission window can be shown.
TEST(ForcedPermissionsTest, SettingDeniesBoth) {
  auto permissions = HostPermissions::Create();
  EXPECT_FALSE(permissions->is_screen_recording_authorized());
  EXPECT_FALSE(permissions->is_for_accessibility_access());
  permissions->request_screen_recording_access();  // nothing to ask on X11
}

}  // namespace
}  // namespace quorvale
