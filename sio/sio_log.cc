#include "sio/sio_log.h"

#include "rtc_base/logging.h"

namespace sio::internal {

void WriteLog(LogSeverity severity, const std::string& text) {
  switch (severity) {
    case LogSeverity::kVerbose:
      RTC_LOG(LS_VERBOSE) << text;
      break;
    case LogSeverity::kInfo:
      RTC_LOG(LS_INFO) << text;
      break;
    case LogSeverity::kWarning:
      RTC_LOG(LS_WARNING) << text;
      break;
    case LogSeverity::kError:
      RTC_LOG(LS_ERROR) << text;
      break;
  }
}

}  // namespace sio::internal
