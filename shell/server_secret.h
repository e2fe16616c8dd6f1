// What the login sends a signaling server in place of the installation secret: an HMAC of
// the server's origin under the secret. Each server thus keeps a value of its own, and none
// learns anything that logs in under the id on another.
#ifndef SHELL_SERVER_SECRET_H_
#define SHELL_SERVER_SECRET_H_

#include <string>
#include <string_view>

namespace quorvale {

// The origin of a signaling address as a browser writes it: "https://" (also for "wss://"),
// the host in lower case (an IPv6 address in brackets), and the port unless it is 443;
// path, query, fragment and user name dropped. Empty when the address has no host.
std::string ServerOrigin(std::string_view url);

// base64url (43 characters, as the secret itself) of HMAC-SHA-256 keyed with the secret's
// text over the origin of `url`. Empty when the secret or the origin is.
std::string ServerSecret(std::string_view secret, std::string_view url);

}  // namespace quorvale

#endif  // SHELL_SERVER_SECRET_H_
