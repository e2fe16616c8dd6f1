// Collects the log lines written while it exists, for tests that check what was logged.
#ifndef TESTS_NET_LOG_CAPTURE_H_
#define TESTS_NET_LOG_CAPTURE_H_

#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/logging.h"

namespace quorvale::test {

class LogCapture : public rtc::LogSink {
 public:
  // `minimum` LS_ERROR collects only what reaches the program's log file.
  explicit LogCapture(rtc::LoggingSeverity minimum = rtc::LS_VERBOSE) {
    rtc::LogMessage::AddLogToStream(this, minimum);
  }
  ~LogCapture() override { rtc::LogMessage::RemoveLogToStream(this); }

  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }

  // True when some line holds every one of the pieces.
  bool Has(std::initializer_list<std::string> pieces) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : lines_) {
      bool all = true;
      for (const std::string& piece : pieces)
        all = all && line.find(piece) != std::string::npos;
      if (all)
        return true;
    }
    return false;
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quorvale::test

#endif  // TESTS_NET_LOG_CAPTURE_H_
