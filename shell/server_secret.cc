/*
 * Derives the value each signaling server gets in place of the installation secret. ServerOrigin
 * reduces a signaling address to a browser-style origin. ServerSecret keys HMAC-SHA-256 with the
 * secret's text over that origin, and encodes the 32-byte result with InstallationSecret::Encode.
 * Any address that ServerOrigin rejects yields an empty result.
 */
#include "shell/server_secret.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>

#include <algorithm>
#include <cctype>

#include "shell/installation_secret.h"

namespace quorvale {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // Going through unsigned char keeps a negative char value from reaching tolower.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string ServerOrigin(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos)
    return {};
  const std::string scheme = Lower(url.substr(0, scheme_end));
  if (scheme != "https" && scheme != "wss")
    return {};
  std::string_view authority = url.substr(scheme_end + 3);
  // The authority ends at the first "/", "?" or "#".
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // rfind drops everything up to the last "@", so "a@b@host" leaves "host".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  // A bracketed IPv6 host keeps its brackets. Anything after "]" other than ":port" is refused, so
  // "[::1]x" gives an empty origin.
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return {};
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':')
        return {};
      port = after.substr(1);
    }
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    // The first colon splits host from port: "host:1:2" gives the port "1:2", which the digit
    // check then refuses.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // A port of at most five digits cannot overflow the sum below. "host:" leaves an empty port,
  // which counts as 443.
  if (host.empty() || host == "[]" || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {};
  // "0443" is port 443 to a browser as well.
  unsigned number = 443;
  if (!port.empty()) {
    number = 0;
    for (char c : port)
      number = number * 10 + static_cast<unsigned>(c - '0');
    if (number > 65535)
      return {};
  }
  std::string origin = "https://" + Lower(host);
  if (number != 443)
    origin += ":" + std::to_string(number);
  return origin;
}

std::string ServerSecret(std::string_view secret, std::string_view url) {
  const std::string origin = ServerOrigin(url);
  if (secret.empty() || origin.empty())
    return {};
  // kBytes is 32, the SHA-256 output size; a MAC of any other size gives an empty result.
  unsigned char mac[InstallationSecret::kBytes];
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
            reinterpret_cast<const unsigned char*>(origin.data()), origin.size(), mac, &size) ||
      size != sizeof(mac))
    return {};
  std::string text = InstallationSecret::Encode(mac);
  // The raw MAC is wiped from the stack once only its text is needed.
  explicit_bzero(mac, sizeof(mac));
  return text;
}

}  // namespace quorvale
