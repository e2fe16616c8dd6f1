// Native settings: environment variables over a settings file.
#ifndef BASE_SETTINGS_H_
#define BASE_SETTINGS_H_

#include <functional>
#include <optional>
#include <string>

#include "rtc_base/logging.h"

namespace quorvale {

struct Settings {
  // The socket.io signaling server.
  std::string signaling_url;
  // Extra CA certificates (PEM) trusted for the signaling TLS, besides the system's.
  std::string ca_file;
  // STUN and TURN hosts, both on port 3478, and the TURN credentials.
  std::string stun_host;
  std::string turn_host;
  std::string turn_user;
  std::string turn_password;
  // The download site (http(s)://host[/path]), without its page: the id card's copy
  // text points at its "/softwaredownload.html"; empty leaves that line out.
  std::string download_url;
  // Makes the screen-recording and accessibility checks report "not granted".
  bool force_permissions_denied = false;
  // The log file's threshold: "error" (the default), "warning", "info" or "verbose".
  // Lower ones are for whoever measures a call's stages; the file then grows fast.
  rtc::LoggingSeverity log_severity = rtc::LS_ERROR;

  // The process's settings, read once on first use.
  static const Settings& Get();

  using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
  // Reads the file at `path` (missing is fine), then lets `env` override each key.
  static Settings Load(const EnvLookup& env, const std::string& path);
  // $XDG_CONFIG_HOME/quorvale/settings.ini, else ~/.config/quorvale/settings.ini.
  static std::string DefaultPath(const EnvLookup& env);
};

// The signaling server that the run command starts locally.
inline constexpr char kDefaultSignalingUrl[] = "wss://127.0.0.1:8443";

}  // namespace quorvale

#endif  // BASE_SETTINGS_H_
