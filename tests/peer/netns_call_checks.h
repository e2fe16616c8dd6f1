// The test traffic of the two-namespace call tests: the same messages both ways, checked
// whole and in order.
#ifndef TESTS_PEER_NETNS_CALL_CHECKS_H_
#define TESTS_PEER_NETNS_CALL_CHECKS_H_

#include <chrono>
#include <cstddef>
#include <iterator>

#include "base/framing.h"
#include "gtest/gtest.h"
#include "tests/peer/netns_support.h"

namespace netns_support {

// The sizes every call test sends both ways: the smallest message, one whole fragment, one
// byte more, and a large one.
inline constexpr size_t kTestSizes[] = {2, kFragmentSize, kFragmentSize + 1, size_t{2} << 20};

inline void SendTestMessages(peer_object* peer, char who) {
  for (size_t size : kTestSizes)
    ASSERT_TRUE(peer->SendCustomData(TestMessage(size, who))) << size;
}

inline void ExpectTestMessages(MessageRecord& record, char who) {
  auto received = record.Take(std::size(kTestSizes), std::chrono::seconds(30));
  ASSERT_EQ(received.size(), std::size(kTestSizes));
  for (size_t i = 0; i < std::size(kTestSizes); ++i)
    EXPECT_TRUE(received[i] == TestMessage(kTestSizes[i], who)) << "message of " << kTestSizes[i];
}

}  // namespace netns_support

#endif  // TESTS_PEER_NETNS_CALL_CHECKS_H_
