// The waits between login retries, and the retry thread's rules: one retry pending at a
// time, none after an acceptance or a stop.
#include "peer/signaling/login_retry.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

bool WaitFor(const std::atomic<int>& value, int at_least, Ms limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (value.load() < at_least) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(LoginBackoff, DoublesFromOneSecondToThirtyAndStartsOverAfterReset) {
  LoginBackoff backoff;
  const std::vector<Ms> expected = {1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms};
  for (Ms wait : expected)
    EXPECT_EQ(backoff.Next(), wait);
  backoff.Reset();
  EXPECT_EQ(backoff.Next(), 1000ms);
  EXPECT_EQ(backoff.Next(), 2000ms);
}

TEST(LoginRetry, RetriesAfterEachRefusalOneAtATime) {
  std::atomic<int> logins{0};
  LoginRetry retry([&] { logins.fetch_add(1); }, LoginBackoff(20ms, 80ms));
  // Refusals while a retry is pending add none.
  for (int i = 0; i < 5; ++i)
    retry.OnRefused();
  ASSERT_TRUE(WaitFor(logins, 1, 5s));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(logins.load(), 1);
  // Each new refusal brings one more login.
  retry.OnRefused();
  ASSERT_TRUE(WaitFor(logins, 2, 5s));
  retry.OnRefused();
  ASSERT_TRUE(WaitFor(logins, 3, 5s));
}

TEST(LoginRetry, AnAcceptanceDropsThePendingRetryAndAStopEndsThemAll) {
  std::atomic<int> logins{0};
  LoginRetry retry([&] { logins.fetch_add(1); }, LoginBackoff(200ms, 400ms));
  retry.OnRefused();
  retry.OnAccepted();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(logins.load(), 0);

  retry.OnRefused();
  retry.Stop();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(logins.load(), 0);
  // Later calls only return.
  retry.OnRefused();
  retry.OnAccepted();
  retry.Stop();
}

}  // namespace
