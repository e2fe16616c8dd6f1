/*
 * Forwards WebRTC log messages to a FileRotatingStream and removes ICE credentials on the way.
 * Every OnLogMessage overload first checks that Init has opened the stream, then passes the
 * message through WriteRedacted. The tagged overloads write the tag and ": " before the message.
 * Until Init succeeds, each message is reported on standard error and dropped.
 */
#include "base/file_rotating_log_sink.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "base/log_redaction.h"

namespace quorvale {

namespace {

// WebRTC's own lines name the ICE credentials too ("Set ICE ufrag: ... pwd: ...", its
// gathered candidates).
void WriteRedacted(rtc::FileRotatingStream* stream, absl::string_view message) {
  const std::string_view text(message.data(), message.size());
  // A cheap search runs first, so lines naming none of "ufrag", "pwd" or "Cand[" are written
  // unchanged without a copy. Any match sends the whole line through RedactIceCredentials.
  if (text.find("ufrag") == std::string_view::npos && text.find("pwd") == std::string_view::npos &&
      text.find("Cand[") == std::string_view::npos) {
    stream->Write(message.data(), message.size());
    return;
  }
  const std::string redacted = RedactIceCredentials(text);
  stream->Write(redacted.data(), redacted.size());
}

}  // namespace

FileRotatingLogSink::FileRotatingLogSink(absl::string_view log_dir_path,
                                         absl::string_view log_prefix,
                                         size_t max_log_size,
                                         size_t num_log_files)
    : stream_(std::make_unique<rtc::FileRotatingStream>(log_dir_path,
                                                        log_prefix,
                                                        max_log_size,
                                                        num_log_files)) {}

FileRotatingLogSink::~FileRotatingLogSink() = default;

void FileRotatingLogSink::OnLogMessage(const std::string& message) {
  // The std::string overloads only forward to the string_view ones, so the open check and the
  // redaction live in one place.
  OnLogMessage(absl::string_view(message));
}

void FileRotatingLogSink::OnLogMessage(absl::string_view message) {
  if (!stream_->IsOpen()) {
    fprintf(stderr, "Init() must be called before adding this sink.\n");
    return;
  }
  WriteRedacted(stream_.get(), message);
}

void FileRotatingLogSink::OnLogMessage(const std::string& message,
                                       rtc::LoggingSeverity severity,
                                       const char* tag) {
  OnLogMessage(absl::string_view(message), severity, tag);
}

void FileRotatingLogSink::OnLogMessage(absl::string_view message,
                                       rtc::LoggingSeverity severity,
                                       const char* tag) {
  if (!stream_->IsOpen()) {
    fprintf(stderr, "Init() must be called before adding this sink.\n");
    return;
  }
  // The tag is written unredacted and is read with strlen, so it must point to a NUL-terminated
  // string.
  stream_->Write(tag, strlen(tag));
  stream_->Write(": ", 2);
  WriteRedacted(stream_.get(), message);
}

// Returns the stream's Open result; while it is false, every message takes the standard-error
// path.
bool FileRotatingLogSink::Init() {
  return stream_->Open();
}

bool FileRotatingLogSink::DisableBuffering() {
  return stream_->DisableBuffering();
}

}  // namespace quorvale
