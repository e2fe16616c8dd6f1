/*
 * Sends the client's log lines to WebRTC's logging, and ends the process when code meant for the
 * network thread runs elsewhere.
 */
#include "sio/sio_log.h"

#include <cstdio>
#include <cstdlib>

#include "rtc_base/logging.h"
#include "sio/sio_thread_check.h"

namespace sio::internal {

// Maps each severity to the matching WebRTC level; the text arrives as one string that is already
// formatted.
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

// Reports where the check failed, then aborts, so the call never returns.
[[noreturn]] void OffNetworkThread(const char* file, int line, const char* function) {
  // stderr too: the process ends before a log sink may have written anything.
  fprintf(stderr, "sio: %s (%s:%d) must run on the network thread\n", function, file, line);
  RTC_LOG(LS_ERROR) << "sio: " << function << " (" << file << ":" << line
                    << ") must run on the network thread";
  fflush(stderr);
  abort();
}

}  // namespace sio::internal
