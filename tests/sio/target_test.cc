// Where a connect() goes: the URL and query reduced to host, port and resource, and the
// upgrade headers that may be sent. The test thread stands in for the network thread.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sio/sio_target.h"
#include "sio/sio_thread_check.h"

namespace sio::internal {
namespace {

// Every accepted target gets this resource. The URL's own path and query are discarded, and query
// pairs passed to Set are appended after it.
constexpr char kResource[] = "/socket.io/?EIO=4&transport=websocket";

class SioTargetTest : public ::testing::Test {
 protected:
  SioTargetTest() { network_thread_.Attach(); }

  NetworkThread network_thread_;
  ConnectTarget target_{network_thread_};
};

TEST_F(SioTargetTest, SecureUrlsOnly) {
  struct Case {
    std::string url;
    bool ok;
    std::string host;
    uint16_t port;
  };
  // The cases require: only https and wss, with the scheme in any case; port 443 when none is
  // given; and rejection of an empty host, a non-numeric port or a port above 65535.
  const Case cases[] = {
      {"https://127.0.0.1:8443", true, "127.0.0.1", 8443},
      {"wss://127.0.0.1:9/ignored/path?x=1", true, "127.0.0.1", 9},
      {"HTTPS://signal.example.test", true, "signal.example.test", 443},
      {"WsS://signal.example.test:443/", true, "signal.example.test", 443},
      {"http://127.0.0.1:8443", false, "", 0},
      {"ws://127.0.0.1:8443", false, "", 0},
      {"ftp://127.0.0.1", false, "", 0},
      {"https://", false, "", 0},
      {"wss://", false, "", 0},
      {"https://:8443", false, "", 0},
      {"https://host:notaport", false, "", 0},
      {"https://host:70000", false, "", 0},
      {"not a url", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("url=" + c.url);
    ConnectTarget target(network_thread_);
    // Each case uses a fresh target, so an earlier good URL cannot hide a rejection. ASSERT stops
    // the case on a mismatch, since host and port mean nothing after a failed Set.
    ASSERT_EQ(target.Set(c.url, {}, {}), c.ok);
    if (!c.ok)
      continue;
    EXPECT_EQ(target.host(), c.host);
    EXPECT_EQ(target.port(), c.port);
    EXPECT_EQ(target.resource(), kResource);
  }
}

TEST_F(SioTargetTest, QueryIsPercentEncodedAndBadHeadersAreDropped) {
  // Keys and values are percent-encoded, so space becomes %20, & becomes %26 and = becomes %3D,
  // and each non-ASCII byte becomes its own %XX. Headers survive only with a non-empty name free
  // of spaces and colons, and a value free of CR, LF and NUL.
  ASSERT_TRUE(target_.Set("https://127.0.0.1:1",
                          {{"a b", "c&d=e"}, {"id", "123"}, {"zh", "\xe4\xb8\xad"}},
                          {{"device_id", "123456789"},
                           {"X-Token!", "v a l"},
                           {"bad header", "x"},
                           {"", "empty name"},
                           {"Split", "a\r\nInjected: 1"},
                           {"Lf", "a\nb"},
                           {"Nul", std::string("a\0b", 3)},
                           {"colon:", "x"}}));
  EXPECT_EQ(target_.resource(), std::string(kResource) + "&a%20b=c%26d%3De&id=123&zh=%E4%B8%AD");
  // headers() is a std::map, so the expected order is sorted by name, with the uppercase X before
  // the lowercase d, not the order given.
  EXPECT_EQ(target_.headers(), (std::map<std::string, std::string>{{"X-Token!", "v a l"},
                                                                   {"device_id", "123456789"}}));
}

TEST_F(SioTargetTest, ABadUrlKeepsTheTargetBefore) {
  ASSERT_TRUE(target_.Set("https://127.0.0.1:2", {}, {{"device_id", "1"}}));
  // A rejected Set changes nothing, so the port and headers of the earlier good target remain.
  EXPECT_FALSE(target_.Set("http://127.0.0.1:3", {}, {{"device_id", "2"}}));
  EXPECT_EQ(target_.port(), 2);
  EXPECT_EQ(target_.headers().at("device_id"), "1");
  // A second good one replaces everything, headers included.
  ASSERT_TRUE(target_.Set("https://127.0.0.1:4", {}, {}));
  EXPECT_EQ(target_.port(), 4);
  EXPECT_TRUE(target_.headers().empty());
}

TEST_F(SioTargetTest, TlsContextIsMadeEvenWithoutAUsableCaFile) {
  ASSERT_TRUE(target_.Set("https://127.0.0.1:1", {}, {}));
  // An empty or unreadable CA path still yields a non-null context; the test checks only that one
  // is returned.
  EXPECT_NE(target_.MakeTlsContext(""), nullptr);
  EXPECT_NE(target_.MakeTlsContext("/nonexistent/ca.crt"), nullptr);
}

using SioTargetDeathTest = SioTargetTest;

TEST_F(SioTargetDeathTest, OffTheNetworkThreadTheCheckFires) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Once detached, Set and MakeTlsContext must each abort with a message naming the method.
  network_thread_.Detach();
  EXPECT_DEATH(target_.Set("https://127.0.0.1:1", {}, {}), "Set.*must run on the network thread");
  EXPECT_DEATH(target_.MakeTlsContext(""), "MakeTlsContext.*must run on the network thread");
}

}  // namespace
}  // namespace sio::internal
