/*
 * Builds the program's Settings from a key=value settings file and from environment variables. The
 * file is read into a map, and each known environment variable that is set overwrites its key. The
 * values are then taken out, with the signaling URL defaulted and the download URL and log
 * severity checked. Get does this once, with the real environment and the default path.
 */
#include "base/settings.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <string_view>

#include "rtc_base/logging.h"

namespace quorvale {
namespace {

std::string Trim(std::string_view s) {
  // Spaces, tabs and carriage returns are trimmed, so CRLF files read like LF ones.
  const auto begin = s.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos)
    return {};
  const auto end = s.find_last_not_of(" \t\r");
  return std::string(s.substr(begin, end - begin + 1));
}

std::map<std::string, std::string> ReadFile(const std::string& path) {
  std::map<std::string, std::string> values;
  // A file that cannot be opened yields no lines, so an empty map.
  std::ifstream in(path);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string text = Trim(line);
    // Section headers are skipped, so keys from every section share one namespace.
    if (text.empty() || text[0] == '#' || text[0] == ';' || text[0] == '[')
      continue;
    const auto eq = text.find('=');
    if (eq == std::string::npos) {
      RTC_LOG(LS_WARNING) << "Settings"
                          << ", line without '=' ignored, line=" << number;
      continue;
    }
    // Split at the first '=', so a value may contain '='; a later line for the same key overwrites
    // an earlier one.
    values[Trim(std::string_view(text).substr(0, eq))] =
        Trim(std::string_view(text).substr(eq + 1));
  }
  return values;
}

std::optional<std::string> RealEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value)
    return std::nullopt;
  return std::string(value);
}

// A site address goes into a text the user hands on: one http(s) address, nothing else.
std::string DownloadUrl(const std::string& value) {
  if (value.empty())
    return value;
  const bool scheme = value.rfind("https://", 0) == 0 || value.rfind("http://", 0) == 0;
  bool plain = true;
  for (unsigned char c : value)
    plain = plain && c > 0x20 && c != 0x7f;
  if (!scheme || !plain || value.find("://") + 3 == value.size()) {
    RTC_LOG(LS_WARNING) << "Settings"
                        << ", download_url is not an http(s) address, ignored";
    return {};
  }
  std::string url = value;
  while (url.back() == '/')
    url.pop_back();
  return url;
}

rtc::LoggingSeverity LogSeverity(const std::string& value) {
  static constexpr struct {
    const char* name;
    rtc::LoggingSeverity severity;
  } kNames[] = {{"verbose", rtc::LS_VERBOSE},
                {"info", rtc::LS_INFO},
                {"warning", rtc::LS_WARNING},
                {"error", rtc::LS_ERROR}};
  for (const auto& n : kNames) {
    if (value == n.name)
      return n.severity;
  }
  if (!value.empty()) {
    RTC_LOG(LS_WARNING) << "Settings"
                        << ", log_severity is none of verbose, info, warning, error, ignored";
  }
  // Empty or unknown values give error; the names are matched case-sensitively.
  return rtc::LS_ERROR;
}

bool IsTrue(const std::string& value) {
  // Any other text, "TRUE" or "0" included, is false.
  return value == "1" || value == "true" || value == "yes" || value == "on";
}

}  // namespace

std::string Settings::DefaultPath(const EnvLookup& env) {
  // An empty variable counts as unset; with neither set the path is empty, and Load reads no file.
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty())
    return *xdg + "/quorvale/settings.ini";
  if (auto home = env("HOME"); home && !home->empty())
    return *home + "/.config/quorvale/settings.ini";
  return {};
}

Settings Settings::Load(const EnvLookup& env, const std::string& path) {
  std::map<std::string, std::string> values;
  if (!path.empty())
    values = ReadFile(path);
  struct Key {
    const char* file_key;
    const char* env_name;
  };
  static constexpr Key kKeys[] = {
      {"signaling_url", "QUORVALE_SIGNALING_URL"},
      {"ca_file", "QUORVALE_CA_FILE"},
      {"stun_host", "QUORVALE_STUN_HOST"},
      {"turn_host", "QUORVALE_TURN_HOST"},
      {"turn_user", "QUORVALE_TURN_USER"},
      {"turn_password", "QUORVALE_TURN_PASSWORD"},
      {"force_permissions_denied", "QUORVALE_FORCE_PERMISSIONS_DENIED"},
      {"download_url", "QUORVALE_DOWNLOAD_URL"},
      {"log_severity", "QUORVALE_LOG_SEVERITY"},
  };
  for (const Key& key : kKeys) {
    // A set variable wins even when empty; an empty signaling_url then falls back to the default.
    if (auto value = env(key.env_name))
      values[key.file_key] = *value;
  }
  auto take = [&values](const char* key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  };
  Settings settings;
  settings.signaling_url = take("signaling_url");
  if (settings.signaling_url.empty())
    settings.signaling_url = kDefaultSignalingUrl;
  settings.ca_file = take("ca_file");
  settings.stun_host = take("stun_host");
  settings.turn_host = take("turn_host");
  settings.turn_user = take("turn_user");
  settings.turn_password = take("turn_password");
  settings.force_permissions_denied = IsTrue(take("force_permissions_denied"));
  settings.download_url = DownloadUrl(take("download_url"));
  settings.log_severity = LogSeverity(take("log_severity"));
  return settings;
}

const Settings& Settings::Get() {
  // Never destroyed: nothing of the program's teardown runs from static destructors.
  static const Settings* const settings = new Settings(Load(RealEnv, DefaultPath(RealEnv)));
  return *settings;
}

}  // namespace quorvale
