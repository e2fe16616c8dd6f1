// Part of the network unit (C++17, see sio.cmake): it parses with WebSocket++'s URI class.
#include "sio/sio_target.h"

#include <algorithm>
#include <asio/ssl/context.hpp>
#include <asio/ssl/host_name_verification.hpp>
#include <cctype>
#include <websocketpp/uri.hpp>

#include "sio/sio_log.h"

namespace sio::internal {

namespace {

// Accepts only the token characters of an HTTP header name (digits, letters and the listed
// punctuation); an empty name is refused.
bool ValidHeaderName(const std::string& name) {
  if (name.empty())
    return false;
  static const std::string kTokenPunct = "!#$%&'*+-.^_`|~";
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kTokenPunct.find(c) != std::string::npos;
  });
}

// Refuses CR, LF and NUL, the bytes that could end or split a header line; spaces and everything
// else pass.
bool ValidHeaderValue(const std::string& value) {
  return std::none_of(value.begin(), value.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Every byte outside the unreserved set (letters, digits, - _ . ~) becomes %XY in upper-case hex,
// so a space gives %20 and "a&b" gives a%26b; each byte of a multi-byte UTF-8 character is encoded
// on its own.
std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

bool ConnectTarget::Set(const std::string& url,
                        const std::map<std::string, std::string>& query,
                        const std::map<std::string, std::string>& headers) {
  SIO_DCHECK_RUN_ON(network_thread_);
  // Only secure transports: "https://" is the socket.io way of writing "wss://".
  std::string rest;
  std::string lower = url.substr(0, std::min<size_t>(url.size(), 8));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // rfind at 0 is a prefix test; any other scheme, or a scheme with nothing after it, leaves rest
  // empty and fails below.
  if (lower.rfind("https://", 0) == 0)
    rest = url.substr(8);
  else if (lower.rfind("wss://", 0) == 0)
    rest = url.substr(6);
  websocketpp::uri_ptr parsed;
  if (!rest.empty())
    parsed = std::make_shared<websocketpp::uri>("wss://" + rest);
  if (!parsed || !parsed->get_valid() || parsed->get_host().empty()) {
    SIO_LOG(kError) << "sio connect, bad url (https:// or wss:// expected), url=" << url;
    return false;
  }
  // User pairs follow the fixed Engine.IO part in map order, each key and value percent-encoded:
  // {token: "a b"} gives /socket.io/?EIO=4&transport=websocket&token=a%20b.
  std::string resource = "/socket.io/?EIO=4&transport=websocket";
  for (const auto& [key, value] : query)
    resource += "&" + PercentEncode(key) + "=" + PercentEncode(value);
  // Host, port and resource are replaced only after the URL parsed, so a bad URL leaves the
  // previous target as it was.
  host_ = parsed->get_host();
  port_ = parsed->get_port();
  resource_ = std::move(resource);
  // Headers are rebuilt on every Set; a bad pair is skipped with a log line and does not fail the
  // call.
  headers_.clear();
  for (const auto& [name, value] : headers) {
    if (!ValidHeaderName(name) || !ValidHeaderValue(value)) {
      SIO_LOG(kError) << "sio connect, header dropped (bad name or value), name=" << name;
      continue;
    }
    headers_[name] = value;
  }
  return true;
}

std::shared_ptr<asio::ssl::context> ConnectTarget::MakeTlsContext(
    const std::string& ca_file) const {
  SIO_DCHECK_RUN_ON(network_thread_);
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  asio::error_code ec;
  ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1,
                   ec);
  ctx->set_default_verify_paths(ec);
  if (ec)
    SIO_LOG(kWarning) << "sio tls, no system CA paths: " << ec.message();
  // The given CA file adds to the system paths; failing to load it is only logged.
  if (!ca_file.empty()) {
    ctx->load_verify_file(ca_file, ec);
    if (ec)
      SIO_LOG(kError) << "sio tls, CA file not loaded, file=" << ca_file
                      << ", err=" << ec.message();
  }
  ctx->set_verify_mode(asio::ssl::verify_peer, ec);
  asio::ssl::host_name_verification check_host(host_);
  // The refusal string is shared with the callback: it is cleared here and filled when a check
  // fails, so afterwards it holds only a reason from this context.
  tls_refusal_->clear();
  // The callback captures copies of the checker and host and the shared string, not this, so it
  // does not depend on the target staying alive.
  ctx->set_verify_callback(
      [check_host, host = host_, refusal = tls_refusal_](bool preverified,
                                                         asio::ssl::verify_context& vc) {
        // The name checker fails whenever preverified is false and checks the name only at the
        // leaf; when the chain passed but the name did not, the store error is still X509_V_OK,
        // which is why that case reads as a host name mismatch.
        bool ok = check_host(preverified, vc);
        if (!ok) {
          X509_STORE_CTX* store = vc.native_handle();
          int err = X509_STORE_CTX_get_error(store);
          *refusal =
              std::string("server certificate not verified (") +
              (err == X509_V_OK ? "host name mismatch" : X509_verify_cert_error_string(err)) +
              ", depth " + std::to_string(X509_STORE_CTX_get_error_depth(store)) + ")";
          // The attempt's failure says it at error level, once a cause.
          SIO_LOG(kWarning) << "sio tls, host=" << host << ", " << *refusal;
        }
        return ok;
      },
      ec);
  return ctx;
}

}  // namespace sio::internal
