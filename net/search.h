// LAN device search: a responder that answers multicast probes with the own device id, and a
// prober that multicasts a probe at once and then every interval and reports each answer.
#ifndef NET_SEARCH_H_
#define NET_SEARCH_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/callbacks.h"

namespace quorvale {

inline constexpr uint16_t kSearchPort = 30001;
// Shorter intervals are refused: a script that leaves the argument out passes 0.
inline constexpr uint32_t kMinSearchIntervalMs = 100;

// The device information of one answer to a probe (a datagram's payload); none, with a log
// line for one that is an answer but does not parse, for anything else.
std::optional<std::string> ReadSearchAnswer(std::string_view message);

class SearchServer {
 public:
  SearchServer();
  virtual ~SearchServer();

  // Binds port 30001 in the multicast group and answers probes with `device_id` (null keeps
  // the one stored before). 0, or -1 when the port cannot be bound; a later start retries.
  int start(const char* device_id);
  void stop();

  struct impl_t;

 private:
  std::unique_ptr<impl_t> impl_;
};

class SearchClient {
 public:
  SearchClient();
  virtual ~SearchClient();

  // Not owned. Set before start.
  void set_callback(ISearchCallback* callback);
  // Probes at once and then every `interval_ms`. 0 (also when already started), or -1 for an
  // interval under 100 ms or a socket that cannot be opened.
  int start(uint32_t interval_ms);
  // Ends probing. No callback runs once it has returned; the callback must therefore never
  // wait for the thread that calls stop.
  void stop();

  struct impl_t;

 private:
  std::unique_ptr<impl_t> impl_;
};

}  // namespace quorvale

#endif  // NET_SEARCH_H_
