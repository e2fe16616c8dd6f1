// ICE credentials kept out of log lines: with them anyone reading a log could answer
// connectivity checks of the call it describes.
#ifndef BASE_LOG_REDACTION_H_
#define BASE_LOG_REDACTION_H_

#include <string>
#include <string_view>

namespace quorvale {

inline constexpr char kRedacted[] = "<redacted>";

// `text` with the values of "a=ice-pwd:" and "a=ice-ufrag:" (an SDP, raw or inside a JSON
// text), of a candidate line's "ufrag" and "pwd", and of WebRTC's own forms ("ICE ufrag:
// ... pwd: ", "ufrag=", a candidate's "Cand[...]") replaced by kRedacted. The DTLS fingerprint
// stays: it is public.
std::string RedactIceCredentials(std::string_view text);

}  // namespace quorvale

#endif  // BASE_LOG_REDACTION_H_
