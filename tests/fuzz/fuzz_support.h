// What every fuzz target shares: quiet logs (a malformed input is logged, and millions of
// log lines would be most of the time spent), unless QUORVALE_FUZZ_LOG is set.
#ifndef TESTS_FUZZ_FUZZ_SUPPORT_H_
#define TESTS_FUZZ_FUZZ_SUPPORT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "rtc_base/logging.h"

namespace quorvale::fuzz {

inline void QuietLogs() {
  static const bool once = [] {
    if (!std::getenv("QUORVALE_FUZZ_LOG")) {
      rtc::LogMessage::LogToDebug(rtc::LS_NONE);
      rtc::LogMessage::SetLogToStderr(false);
    }
    return true;
  }();
  (void)once;
}

// A failed property: reported like a crash, so that libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
  RTC_LOG(LS_ERROR) << "fuzz property failed: " << what;
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}

// Reads a target's input as a script of small records, a form that seeds can be written in
// by hand (tests/fuzz/seeds.py writes them): single bytes, and chunks of a 2-byte
// little-endian length followed by that many bytes (fewer at the end of the input).
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return rest_.empty(); }

  std::optional<uint8_t> Byte() {
    if (rest_.empty())
      return std::nullopt;
    const uint8_t b = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return b;
  }

  uint16_t U16() {
    const uint16_t low = Byte().value_or(0);
    const uint16_t high = Byte().value_or(0);
    return static_cast<uint16_t>(low | high << 8);
  }

  uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }

  std::string_view Chunk() {
    const size_t length = std::min<size_t>(U16(), rest_.size());
    const std::string_view chunk = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return chunk;
  }

  std::string_view Rest() {
    const std::string_view all = rest_;
    rest_ = {};
    return all;
  }

 private:
  std::string_view rest_;
};

}  // namespace quorvale::fuzz

#endif  // TESTS_FUZZ_FUZZ_SUPPORT_H_
