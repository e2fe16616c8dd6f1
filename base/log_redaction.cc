#include "base/log_redaction.h"

#include <optional>
#include <utility>

namespace quorvale {

namespace {

// What precedes a credential in the texts that reach a log.
constexpr std::string_view kKeys[] = {
    "a=ice-pwd:", "a=ice-ufrag:", " ufrag ", " pwd ", "ICE ufrag: ", " pwd: ", "ufrag=",
};

// The characters ICE allows in a credential.
bool IsIceChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// WebRTC's description of a candidate, "Cand[...:<user>:<password>:<network id>:<cost>:
// <generation>]": how far the two credentials reach from `open`, the character after
// "Cand[". The address before them has colons and brackets of its own, so the end is found
// from the three numbers.
struct Span {
  size_t begin = 0;
  size_t end = 0;
};
std::optional<std::pair<Span, Span>> CandidateCredentials(std::string_view text, size_t open) {
  constexpr size_t kLongest = 512;
  for (size_t close = text.find(']', open);
       close != std::string_view::npos && close - open < kLongest;
       close = text.find(']', close + 1)) {
    size_t at = close;
    bool numbers = true;
    for (int n = 0; n < 3 && numbers; ++n) {
      const size_t digits_end = at;
      while (at > open && text[at - 1] >= '0' && text[at - 1] <= '9')
        --at;
      numbers = at < digits_end && at > open && text[at - 1] == ':';
      --at;
    }
    if (!numbers)
      continue;
    Span fields[2];
    bool ok = true;
    for (int f = 1; f >= 0 && ok; --f) {
      fields[f].end = at;
      while (at > open && IsIceChar(text[at - 1]))
        --at;
      fields[f].begin = at;
      ok = at > open && text[at - 1] == ':';
      --at;
    }
    if (ok)
      return std::make_pair(fields[0], fields[1]);
  }
  return std::nullopt;
}

}  // namespace

std::string RedactIceCredentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    constexpr std::string_view kCandidate = "Cand[";
    if (text.compare(i, kCandidate.size(), kCandidate) == 0) {
      const size_t open = i + kCandidate.size();
      if (auto spans = CandidateCredentials(text, open)) {
        const auto [user, password] = *spans;
        out.append(text.substr(i, user.begin - i));
        out.append(kRedacted);
        out.append(text.substr(user.end, password.begin - user.end));
        out.append(kRedacted);
        i = password.end;
        continue;
      }
    }
    bool matched = false;
    for (std::string_view key : kKeys) {
      if (text.compare(i, key.size(), key) != 0)
        continue;
      size_t end = i + key.size();
      while (end < text.size() && IsIceChar(text[end]))
        ++end;
      out.append(key);
      if (end > i + key.size())
        out.append(kRedacted);
      i = end;
      matched = true;
      break;
    }
    if (!matched)
      out.push_back(text[i++]);
  }
  return out;
}

}  // namespace quorvale
