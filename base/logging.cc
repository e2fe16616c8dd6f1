/*
 * Sets up the program's file logging. StartFileLogging sets the logging facility's switches,
 * builds and opens the rotating sink, and attaches it. It then hands the sink to a
 * ScopedFileLogging, whose destructor detaches it again.
 */
#include "base/logging.h"

#include "base/data_directory.h"
#include "base/file_rotating_log_sink.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace quorvale {

ScopedFileLogging::ScopedFileLogging(std::unique_ptr<FileRotatingLogSink> sink, bool file_open)
    : sink_(std::move(sink)), file_open_(file_open) {}

ScopedFileLogging::~ScopedFileLogging() {
  // Runs before sink_ is destroyed, so no log call can reach a freed sink.
  rtc::LogMessage::RemoveLogToStream(sink_.get());
}

std::unique_ptr<ScopedFileLogging> StartFileLogging(const std::string& log_directory,
                                                    rtc::LoggingSeverity severity) {
  rtc::LogMessage::SetLogToStderr(true);
  // Stays at none: the log file is the only output.
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);
  rtc::LogMessage::LogTimestamps(true);
  rtc::LogMessage::LogThreads(true);

  auto sink = std::make_unique<FileRotatingLogSink>(log_directory, kLogFilePrefix, kLogFileSize,
                                                    kLogFileCount);
  const std::string bare_prefix_file = log_directory + "/" + kLogFilePrefix;
  bool open = false;
  // The loop ends at the first Init that succeeds.
  for (int attempt = 0; attempt < kLogOpenTries && !open; ++attempt) {
    RemoveFile(bare_prefix_file);
    open = sink->Init();
  }
  if (open)
    sink->DisableBuffering();
  // Attached whether or not open is true.
  rtc::LogMessage::AddLogToStream(sink.get(), severity);
  if (severity < rtc::LS_ERROR) {
    // Elapsed time since the log's start, subtracted from the current UTC time, gives the
    // wall-clock time at which time stamps read zero; e.g. 5,000 ms elapsed at UTC 1,000,005,000
    // ms gives 1,000,000,000.
    const int64_t since_start_ms = rtc::TimeSince(rtc::LogMessage::LogStartTime());
    RTC_LOG_V(severity) << "StartFileLogging"
                        << ", severity=" << severity
                        << ", utc_ms_at_zero=" << rtc::TimeUTCMillis() - since_start_ms;
  }
  return std::unique_ptr<ScopedFileLogging>(new ScopedFileLogging(std::move(sink), open));
}

}  // namespace quorvale
