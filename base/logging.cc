#include "base/logging.h"

#include "base/data_directory.h"
#include "base/file_rotating_log_sink.h"
#include "rtc_base/logging.h"

namespace quorvale {

ScopedFileLogging::ScopedFileLogging(std::unique_ptr<FileRotatingLogSink> sink, bool file_open)
    : sink_(std::move(sink)), file_open_(file_open) {}

ScopedFileLogging::~ScopedFileLogging() {
  rtc::LogMessage::RemoveLogToStream(sink_.get());
}

std::unique_ptr<ScopedFileLogging> StartFileLogging(const std::string& log_directory) {
  rtc::LogMessage::SetLogToStderr(true);
  // Stays at none: the log file is the only output.
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);
  rtc::LogMessage::LogTimestamps(true);
  rtc::LogMessage::LogThreads(true);

  auto sink = std::make_unique<FileRotatingLogSink>(log_directory, kLogFilePrefix, kLogFileSize,
                                                    kLogFileCount);
  const std::string bare_prefix_file = log_directory + "/" + kLogFilePrefix;
  bool open = false;
  for (int attempt = 0; attempt < kLogOpenTries && !open; ++attempt) {
    RemoveFile(bare_prefix_file);
    open = sink->Init();
  }
  if (open)
    sink->DisableBuffering();
  rtc::LogMessage::AddLogToStream(sink.get(), rtc::LS_ERROR);
  return std::unique_ptr<ScopedFileLogging>(new ScopedFileLogging(std::move(sink), open));
}

void LogAppRunning(const std::vector<std::string>& arguments) {
  if (arguments.size() > 1) {
    RTC_LOG(LS_INFO) << ", app running, " << arguments[1];
  } else {
    RTC_LOG(LS_INFO) << ", app running";
  }
}

}  // namespace quorvale
