/*
 * Tests Settings::Load and Settings::DefaultPath. Load fills the settings from defaults, then from
 * a file of key = value lines, then from QUORVALE_ environment variables, and the environment
 * overrides the file key by key. DefaultPath finds the file's location from the environment. The
 * environment is passed in as a lookup function, so each test fakes it with a map instead of
 * reading the process's own.
 */
#include "base/settings.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "gtest/gtest.h"

namespace quorvale {
namespace {

// The lambda holds its own copy of the map, so the lookup stays valid after the argument is gone;
// a missing name gives nullopt, not an empty string.
Settings::EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end())
      return std::nullopt;
    return it->second;
  };
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named by process id so that separate test processes don't share it; TearDown
    // removes it with everything in it.
    dir_ = std::filesystem::temp_directory_path() /
           ("quorvale-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "settings.ini").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& text) { std::ofstream(path_) << text; }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(SettingsTest, DefaultsWithoutFileOrEnvironment) {
  // path_ names a file that this test never writes, so Load must cope with a missing file.
  Settings s = Settings::Load(FakeEnv({}), path_);
  EXPECT_EQ(s.signaling_url, kDefaultSignalingUrl);
  EXPECT_EQ(s.stun_host, "");
  EXPECT_EQ(s.turn_password, "");
  EXPECT_FALSE(s.force_permissions_denied);
  EXPECT_EQ(s.download_url, "");
  EXPECT_EQ(s.log_severity, rtc::LS_ERROR);
}

// The log file's threshold: one of four names, from the file or the environment; anything
// else keeps the file at errors only.
TEST_F(SettingsTest, LogSeverityIsOneOfFourNamesElseError) {
  const struct {
    const char* given;
    rtc::LoggingSeverity kept;
  } cases[] = {
      {"verbose", rtc::LS_VERBOSE}, {"info", rtc::LS_INFO},  {"warning", rtc::LS_WARNING},
      {"error", rtc::LS_ERROR},     {"INFO", rtc::LS_ERROR}, {"0", rtc::LS_ERROR},
      {"", rtc::LS_ERROR},
  };
  for (const auto& c : cases) {
    // Only the exact lower-case names count; upper case, a number or an empty value falls back to
    // errors.
    Settings s = Settings::Load(FakeEnv({{"QUORVALE_LOG_SEVERITY", c.given}}), path_);
    EXPECT_EQ(s.log_severity, c.kept) << c.given;
  }
  Write("log_severity = info\n");
  EXPECT_EQ(Settings::Load(FakeEnv({}), path_).log_severity, rtc::LS_INFO);
}

// The download site ends up in a text the user hands on: one http(s) address or nothing.
TEST_F(SettingsTest, DownloadUrlIsOneHttpAddressOrNothing) {
  const struct {
    const char* given;
    const char* kept;
  } cases[] = {
      {"https://dl.example.org", "https://dl.example.org"},
      {"http://dl.example.org/quorvale//", "http://dl.example.org/quorvale"},
      {"https://", ""},
      {"ftp://dl.example.org", ""},
      {"dl.example.org", ""},
      {"https://dl.example.org/a b", ""},
      {"https://dl.example.org\n访问密码：x", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Trailing slashes are trimmed. A missing host, another scheme, no scheme, a space or a
    // newline leaves the address empty.
    Settings s = Settings::Load(FakeEnv({{"QUORVALE_DOWNLOAD_URL", c.given}}), path_);
    EXPECT_EQ(s.download_url, c.kept) << c.given;
  }
  Write("download_url = https://file.example/\n");
  // The file's value goes through the same check and loses its trailing slash.
  EXPECT_EQ(Settings::Load(FakeEnv({}), path_).download_url, "https://file.example");
}

TEST_F(SettingsTest, EnvironmentOverridesFile) {
  Write(
      "# comment\n"
      "[section headers are ignored]\n"
      "signaling_url = wss://file.example:1\n"
      "stun_host=stun.file\n"
      "turn_user =  user from file  \n"
      "broken line\n"
      "force_permissions_denied=1\n");
  // The environment wins only for the keys it sets. The rest come from the file with surrounding
  // spaces trimmed, and comments, section headers and lines without '=' are skipped.
  Settings s = Settings::Load(
      FakeEnv({{"QUORVALE_SIGNALING_URL", "wss://127.0.0.1:9"}, {"QUORVALE_TURN_PASSWORD", "pw"}}),
      path_);
  EXPECT_EQ(s.signaling_url, "wss://127.0.0.1:9");
  EXPECT_EQ(s.stun_host, "stun.file");
  EXPECT_EQ(s.turn_user, "user from file");
  EXPECT_EQ(s.turn_password, "pw");
  EXPECT_TRUE(s.force_permissions_denied);
}

TEST_F(SettingsTest, EnvironmentCanSwitchAFileFlagOff) {
  Write("force_permissions_denied=true\n");
  // An explicit "0" in the environment turns off a flag that the file set, so an unset variable
  // and a false one are not treated alike.
  Settings s = Settings::Load(FakeEnv({{"QUORVALE_FORCE_PERMISSIONS_DENIED", "0"}}), path_);
  EXPECT_FALSE(s.force_permissions_denied);
}

TEST(SettingsPath, FollowsXdgThenHome) {
  EXPECT_EQ(Settings::DefaultPath(FakeEnv({{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}})),
            "/x/quorvale/settings.ini");
  EXPECT_EQ(Settings::DefaultPath(FakeEnv({{"HOME", "/h"}})), "/h/.config/quorvale/settings.ini");
  // With neither XDG_CONFIG_HOME nor HOME set there is no path, which comes back as an empty
  // string.
  EXPECT_EQ(Settings::DefaultPath(FakeEnv({})), "");
}

}  // namespace
}  // namespace quorvale
