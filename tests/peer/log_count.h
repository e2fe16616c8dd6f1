// Counts the log lines that hold a text, verbose lines included, while it lives.
#ifndef TESTS_PEER_LOG_COUNT_H_
#define TESTS_PEER_LOG_COUNT_H_

#include <atomic>
#include <string>
#include <utility>

#include "rtc_base/logging.h"

class LogCount : public rtc::LogSink {
 public:
  explicit LogCount(std::string needle) : needle_(std::move(needle)) {
    rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE);
  }
  ~LogCount() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    if (message.find(needle_) != std::string::npos)
      count_.fetch_add(1);
  }
  int count() const { return count_.load(); }

 private:
  const std::string needle_;
  std::atomic<int> count_{0};
};

#endif  // TESTS_PEER_LOG_COUNT_H_
