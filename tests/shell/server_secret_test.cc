// The value of the installation secret that each signaling server is sent: the server's
// origin as a browser writes it, and an HMAC under the secret that differs from server to
// server and never is the secret.
#include "shell/server_secret.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/installation_secret.h"

namespace quorvale {
namespace {

const std::string kSecret = std::string(42, 'S') + "A";

TEST(ServerOrigin, WrittenAsABrowserWritesIt) {
  struct Case {
    const char* url;
    const char* origin;
  };
  for (const Case& c : {
           Case{"https://signal.example.com", "https://signal.example.com"},
           Case{"https://Signal.Example.COM:443/", "https://signal.example.com"},
           Case{"HTTPS://signal.example.com:0443", "https://signal.example.com"},
           Case{"wss://signal.example.com/socket.io/?x=1#f", "https://signal.example.com"},
           Case{"https://user:pw@signal.example.com:8443/path", "https://signal.example.com:8443"},
           Case{"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
           Case{"https://[::1]:8443/", "https://[::1]:8443"},
           Case{"https://[FE80::1]", "https://[fe80::1]"},
           Case{"https://signal.example.com?a", "https://signal.example.com"},
           // Nothing a login can go to.
           Case{"http://signal.example.com", ""},
           Case{"signal.example.com", ""},
           Case{"https://", ""},
           Case{"https://:8443", ""},
           Case{"https://host:99999", ""},
           Case{"https://host:8x", ""},
           Case{"https://[::1", ""},
           Case{"https://[::1]x", ""},
       }) {
    EXPECT_EQ(ServerOrigin(c.url), c.origin) << c.url;
  }
}

TEST(ServerSecret, OneValuePerServerAndNeverTheSecret) {
  // The same as any HMAC-SHA-256 gives (Python's hmac over the origin, keyed with the text).
  EXPECT_EQ(ServerSecret(kSecret, "https://127.0.0.1:8443"),
            "wSexaOYPwm_Gm-3Hmli18SO39HGFcWs1rW1XOFoVfAw");
  EXPECT_EQ(ServerSecret(kSecret, "https://127.0.0.1:8444/"),
            "o7OmIchc9bT-7mT5QwG71-Lcf6PfStX_KHZN2oRcbPw");
  EXPECT_EQ(ServerSecret(kSecret, "wss://SIGNAL.example.com:443"),
            "x9MwE9l3aohIMt-vVukLTYXJUoa2FgDTRHMJYhGFkAM");
  const std::string a = ServerSecret(kSecret, "https://127.0.0.1:8443");
  const std::string b = ServerSecret(kSecret, "https://127.0.0.1:8444");
  EXPECT_NE(a, b);
  for (const std::string& value : {a, b}) {
    EXPECT_NE(value, kSecret);
    // The form the server takes for a secret.
    EXPECT_TRUE(InstallationSecret::IsWellFormed(value)) << value;
  }
  EXPECT_NE(ServerSecret(std::string(42, 'T') + "A", "https://127.0.0.1:8443"), a);
  EXPECT_EQ(ServerSecret("", "https://127.0.0.1:8443"), "") << "no secret, none sent";
  EXPECT_EQ(ServerSecret(kSecret, "http://127.0.0.1:8443"), "");
}

}  // namespace
}  // namespace quorvale
