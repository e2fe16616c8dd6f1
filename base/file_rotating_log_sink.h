// A log sink that writes every message it receives to a rotating set of files.
// The Debian WebRTC package leaves this class out; it keeps WebRTC's behaviour, except that
// ICE credentials are left out of every line.
#ifndef BASE_FILE_ROTATING_LOG_SINK_H_
#define BASE_FILE_ROTATING_LOG_SINK_H_

#include <stddef.h>

#include <memory>
#include <string>

#include "absl/strings/string_view.h"
#include "rtc_base/file_rotating_stream.h"
#include "rtc_base/logging.h"

namespace quorvale {

// Files are named prefix + "_" + number in `log_dir_path`. Messages reach the
// files only after Init() succeeded; before that each one is answered with a
// complaint on standard error. The logging facility calls the sink under its
// own lock, so the sink needs none.
class FileRotatingLogSink : public rtc::LogSink {
 public:
  FileRotatingLogSink(absl::string_view log_dir_path,
                      absl::string_view log_prefix,
                      size_t max_log_size,
                      size_t num_log_files);
  ~FileRotatingLogSink() override;

  FileRotatingLogSink(const FileRotatingLogSink&) = delete;
  FileRotatingLogSink& operator=(const FileRotatingLogSink&) = delete;

  using rtc::LogSink::OnLogMessage;
  void OnLogMessage(const std::string& message) override;
  void OnLogMessage(absl::string_view message) override;
  void OnLogMessage(const std::string& message,
                    rtc::LoggingSeverity severity,
                    const char* tag) override;
  void OnLogMessage(absl::string_view message,
                    rtc::LoggingSeverity severity,
                    const char* tag) override;

  // Removes the earlier files of the prefix and opens the first file.
  virtual bool Init();
  // Writes reach the disk at once from now on.
  bool DisableBuffering();

 private:
  std::unique_ptr<rtc::FileRotatingStream> stream_;
};

}  // namespace quorvale

#endif  // BASE_FILE_ROTATING_LOG_SINK_H_
