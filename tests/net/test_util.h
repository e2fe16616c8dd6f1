// Small helpers shared by the net tests.
#ifndef TESTS_NET_TEST_UTIL_H_
#define TESTS_NET_TEST_UTIL_H_

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "net/length_prefix.h"

namespace quorvale::test {

// Polls `done` until it holds or the limit has passed; returns its last answer.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The payload behind its length field.
inline std::string Framed(const std::string& payload) {
  return FramePayload(payload.data(), payload.size());
}

}  // namespace quorvale::test

#endif  // TESTS_NET_TEST_UTIL_H_
