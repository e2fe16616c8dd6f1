// The start-up's logging set-up: the logging facility's switches and the
// rotating log file in the log folder, which receives error lines only unless a
// lower threshold is asked for.
#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

#include <stddef.h>

#include <memory>
#include <string>

#include "rtc_base/logging.h"

namespace quorvale {

class FileRotatingLogSink;

inline constexpr char kLogFilePrefix[] = "quorvale";
inline constexpr size_t kLogFileSize = 104857600;
inline constexpr size_t kLogFileCount = 2;
inline constexpr int kLogOpenTries = 3;

// Holds the rotating sink attached to the logging facility; destroying it
// detaches the sink first, then closes its files.
class ScopedFileLogging {
 public:
  ~ScopedFileLogging();
  ScopedFileLogging(const ScopedFileLogging&) = delete;
  ScopedFileLogging& operator=(const ScopedFileLogging&) = delete;

  // Whether one of the tries opened the log file.
  bool file_open() const { return file_open_; }

 private:
  friend std::unique_ptr<ScopedFileLogging> StartFileLogging(const std::string& log_directory,
                                                             rtc::LoggingSeverity severity);
  ScopedFileLogging(std::unique_ptr<FileRotatingLogSink> sink, bool file_open);

  std::unique_ptr<FileRotatingLogSink> sink_;
  const bool file_open_;
};

// Standard-error output on with its threshold at none, time stamps and thread
// ids on; then the rotating sink on `log_directory` (prefix "quorvale", 2
// files of 104,857,600 bytes), opened with up to 3 tries, each after deleting
// the bare "quorvale" file, unbuffered once open, and attached at `severity`
// (error unless a setting lowers it) whether or not it opened. Below error the
// file's first line gives the wall-clock time of its time stamps' zero, so that
// two programs' lines can be laid side by side.
std::unique_ptr<ScopedFileLogging> StartFileLogging(const std::string& log_directory,
                                                    rtc::LoggingSeverity severity = rtc::LS_ERROR);

}  // namespace quorvale

#endif  // BASE_LOGGING_H_
