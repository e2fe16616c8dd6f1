// Logging for the parts of the client that cannot include WebRTC's headers (the WebSocket
// stack only compiles as C++17, WebRTC's headers only as C++20): lines go to RTC_LOG.
#ifndef SIO_SIO_LOG_H_
#define SIO_SIO_LOG_H_

#include <sstream>
#include <string>

namespace sio::internal {

enum class LogSeverity { kVerbose, kInfo, kWarning, kError };

void WriteLog(LogSeverity severity, const std::string& text);

class LogLine {
 public:
  explicit LogLine(LogSeverity severity) : severity_(severity) {}
  ~LogLine() { WriteLog(severity_, stream_.str()); }
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;

  template <typename T>
  LogLine& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }

 private:
  LogSeverity severity_;
  std::ostringstream stream_;
};

}  // namespace sio::internal

#define SIO_LOG(sev) ::sio::internal::LogLine(::sio::internal::LogSeverity::sev)

#endif  // SIO_SIO_LOG_H_
