/*
 * Tests the file logging that StartFileLogging sets up. It writes WebRTC log lines at or above a
 * threshold, errors by default, into numbered files with kLogFilePrefix in one folder, and never
 * to standard error. It stops when the returned ScopedFileLogging is destroyed. Opening removes
 * that prefix's earlier files. A sink that fails to open reports each try, and then each error
 * line, on standard error. Lines that reach a file lose their ICE credentials through
 * RedactIceCredentials, whose own cases cover the forms those credentials take in logs.
 */
#include "base/logging.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/file_rotating_log_sink.h"
#include "base/log_redaction.h"
#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "tests/shell/scoped_temp_dir.h"

namespace quorvale {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string without throwing, so a missing file shows
// up as a failed find.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LoggingTest : public testing::Test {
 protected:
  // Every file of the prefix in the folder, with its contents.
  std::string AllLogText() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      // rfind(prefix, 0) == 0 is a starts-with test, so every numbered file of the prefix counts,
      // while folders with such a name are skipped.
      if (entry.path().filename().string().rfind(kLogFilePrefix, 0) == 0 && entry.is_regular_file())
        text += ReadFile(entry.path());
    }
    return text;
  }

  ScopedTempDir temp_{"quorvale-logging"};
  // This is bound to the path held by temp_, which is declared first and so built first; swapping
  // the two members would bind the reference before temp_ exists.
  const fs::path& dir_ = temp_.path();
};

TEST_F(LoggingTest, FileHoldsErrorLinesOnlyAndStandardErrorNothing) {
  // Capture starts before logging is set up, so the check below also sees anything the set-up
  // itself would print.
  testing::internal::CaptureStderr();
  {
    // The inner block destroys the set-up before the file is read.
    auto logging = StartFileLogging(dir_.string());
    ASSERT_TRUE(logging->file_open());
    RTC_LOG(LS_VERBOSE) << "verbose-line";
    RTC_LOG(LS_INFO) << "info-line";
    RTC_LOG(LS_WARNING) << "warning-line";
    // The streamed pieces of one statement land on a single line, as the later find for the joined
    // text requires.
    RTC_LOG(LS_ERROR) << "OnCustomMessage"
                      << ", code=" << 7;
    RTC_LOG(LS_ERROR) << "second-error";
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  std::string text = ReadFile(dir_ / "quorvale_0");
  EXPECT_NE(text.find("OnCustomMessage, code=7"), std::string::npos) << text;
  EXPECT_NE(text.find("second-error"), std::string::npos) << text;
  for (const char* dropped : {"verbose-line", "info-line", "warning-line"})
    EXPECT_EQ(AllLogText().find(dropped), std::string::npos) << dropped;
  // Time stamps and thread ids lead each line: "[time:thread] (file:line): ...".
  EXPECT_EQ(text.rfind("[", 0), 0u) << text;
  EXPECT_NE(text.find(":"), std::string::npos);
}

// A lower threshold asked for: those lines reach the file too, led by the wall-clock time
// of the time stamps' zero, which lays two programs' logs side by side.
TEST_F(LoggingTest, ALowerThresholdLetsInfoLinesInWithTheClockFirst) {
  {
    auto logging = StartFileLogging(dir_.string(), rtc::LS_INFO);
    ASSERT_TRUE(logging->file_open());
    RTC_LOG(LS_VERBOSE) << "verbose-line";
    RTC_LOG(LS_INFO) << "info-line";
  }
  const std::string text = ReadFile(dir_ / "quorvale_0");
  EXPECT_EQ(text.find("verbose-line"), std::string::npos) << text;
  EXPECT_NE(text.find("info-line"), std::string::npos) << text;
  // The set-up's own line records the threshold and the wall-clock milliseconds at the log's time
  // zero, and it must precede every line logged after it.
  const size_t clock = text.find("StartFileLogging, severity=1, utc_ms_at_zero=");
  ASSERT_NE(clock, std::string::npos) << text;
  EXPECT_LT(clock, text.find("info-line"));
  // Parses the digits after the '=' that follows utc_ms; stoll stops at the first non-digit, so
  // the rest of the line does not matter.
  const int64_t zero = std::stoll(text.substr(text.find('=', text.find("utc_ms")) + 1));
  const int64_t now = rtc::TimeUTCMillis();
  EXPECT_LE(zero, now);
  // The one-day margin only checks that the value is a recent wall-clock time, not an exact one.
  EXPECT_GT(zero, now - 24 * 3600 * 1000) << "the log's zero lies in this run";
}

TEST_F(LoggingTest, OpeningRemovesTheBarePrefixFileAndEarlierFiles) {
  // The bare prefix name and the numbered files all hold stale text, while a file of another name
  // must survive untouched.
  for (const char* name : {"quorvale", "quorvale_0", "quorvale_1"})
    std::ofstream(dir_ / name) << "old-content";
  std::ofstream(dir_ / "other.log") << "not ours";
  {
    auto logging = StartFileLogging(dir_.string());
    EXPECT_TRUE(logging->file_open());
    RTC_LOG(LS_ERROR) << "fresh-error";
  }
  EXPECT_FALSE(fs::exists(dir_ / "quorvale"));
  EXPECT_EQ(AllLogText().find("old-content"), std::string::npos);
  EXPECT_NE(AllLogText().find("fresh-error"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "other.log"), "not ours");
}

TEST_F(LoggingTest, SinkThatCouldNotOpenComplainsForEachErrorMessage) {
  // A folder where the first log file should be: every try fails to open it.
  fs::create_directory(dir_ / "quorvale_0");
  std::unique_ptr<ScopedFileLogging> logging;
  testing::internal::CaptureStderr();
  logging = StartFileLogging(dir_.string());
  // The stream reports each failed open: one per try.
  std::string init_errors = testing::internal::GetCapturedStderr();
  size_t tries = 0;
  // Each search starts one past the previous match, so every occurrence is counted once.
  for (size_t at = init_errors.find("Failed to open"); at != std::string::npos;
       at = init_errors.find("Failed to open", at + 1)) {
    ++tries;
  }
  EXPECT_EQ(tries, static_cast<size_t>(kLogOpenTries)) << init_errors;
  EXPECT_FALSE(logging->file_open());

  testing::internal::CaptureStderr();
  // Only error lines make the failed sink complain; this info line, below the default threshold,
  // prints nothing.
  RTC_LOG(LS_INFO) << "info-line";
  RTC_LOG(LS_ERROR) << "first";
  RTC_LOG(LS_ERROR) << "second";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Init() must be called before adding this sink.\n"
            "Init() must be called before adding this sink.\n");
  logging.reset();
  // Destroying a set-up whose sink never opened leaves the blocking folder in place.
  EXPECT_TRUE(fs::is_directory(dir_ / "quorvale_0"));
}

TEST_F(LoggingTest, DestroyingTheSetUpDetachesTheSink) {
  auto logging = StartFileLogging(dir_.string());
  RTC_LOG(LS_ERROR) << "before";
  // After reset the sink is detached, so later error lines reach no file.
  logging.reset();
  RTC_LOG(LS_ERROR) << "after";
  std::string text = AllLogText();
  EXPECT_NE(text.find("before"), std::string::npos);
  EXPECT_EQ(text.find("after"), std::string::npos);
}

TEST_F(LoggingTest, TaggedMessagesCarryTheirTag) {
  {
    FileRotatingLogSink sink(dir_.string(), "tagged", 1024, 2);
    ASSERT_TRUE(sink.Init());
    // The tag is written before the message, followed by a colon and a space, and the message's
    // own newline ends the line.
    sink.OnLogMessage(std::string("hello\n"), rtc::LS_ERROR, "libjingle");
  }
  EXPECT_EQ(ReadFile(dir_ / "tagged_0"), "libjingle: hello\n");
}

// The forms in which ICE credentials reach a log: an SDP as it stands and inside the JSON
// of a relayed message, a candidate line, WebRTC's own lines.
TEST(LogRedaction, LeavesTheIceCredentialsOutAndTheRestAsItStands) {
  const struct {
    const char* text;
    const char* logged;
  } cases[] = {
      {"a=ice-ufrag:Ab+/\r\na=ice-pwd:K9+qz/Xy0aBcDeFgHiJkLmNo\r\na=ice-options:trickle\r\n"
       "a=fingerprint:sha-256 0A:1B:2C\r\n",
       "a=ice-ufrag:<redacted>\r\na=ice-pwd:<redacted>\r\na=ice-options:trickle\r\n"
       "a=fingerprint:sha-256 0A:1B:2C\r\n"},
      {"{\"sdp\":\"v=0\\r\\na=ice-pwd:K9qzXy0aBcDeFgHiJkLmNo\\r\\n\",\"type\":\"offer\"}",
       "{\"sdp\":\"v=0\\r\\na=ice-pwd:<redacted>\\r\\n\",\"type\":\"offer\"}"},
      {"candidate:1 1 udp 2122260223 10.0.0.1 5000 typ host generation 0 ufrag Ab12 network-id 1",
       "candidate:1 1 udp 2122260223 10.0.0.1 5000 typ host generation 0 ufrag <redacted> "
       "network-id 1"},
      {"Set ICE ufrag: Ab12 pwd: K9qzXy0aBcDeFgHiJkLmNo on transport 0",
       "Set ICE ufrag: <redacted> pwd: <redacted> on transport 0"},
      {"Received remote ICE parameters: ufrag=Ab12, renomination disabled",
       "Received remote ICE parameters: ufrag=<redacted>, renomination disabled"},
      {"Gathered candidate: Cand[:1619970078:1:udp:2122265343:[fd00:0:0:x:x:x:x:x]:35298:local::0:"
       "3Lx8:PzmLfBOjq2ai2Tl45L8B+Ypn:2:10:0]",
       "Gathered candidate: Cand[:1619970078:1:udp:2122265343:[fd00:0:0:x:x:x:x:x]:35298:local::0:"
       "<redacted>:<redacted>:2:10:0]"},
      {"Cand[0:1:1:udp:2:10.0.0.1:5000:stun:192.168.0.2:6000:Ab12::1:0:0] and Cand[x:y]",
       "Cand[0:1:1:udp:2:10.0.0.1:5000:stun:192.168.0.2:6000:<redacted>:<redacted>:1:0:0] and "
       "Cand[x:y]"},
      {"a=ice-pwd:", "a=ice-pwd:"},
      {"setup:actpass, pwd-less, ufrag-less", "setup:actpass, pwd-less, ufrag-less"},
  };
  // Each text must come out as given, with only the credential values swapped for <redacted>. An
  // empty value, words that merely contain ufrag or pwd, and a Cand[...] with too few fields stay
  // as they are.
  for (const auto& c : cases)
    EXPECT_EQ(RedactIceCredentials(c.text), c.logged) << c.text;
}

// WebRTC's own lines reach the file too: they lose their credentials there.
TEST_F(LoggingTest, TheFileLeavesIceCredentialsOut) {
  {
    // The verbose threshold lets WebRTC's info line reach the file, so its redaction is checked as
    // well as the error line's.
    auto logging = StartFileLogging(dir_.string(), rtc::LS_VERBOSE);
    RTC_LOG(LS_INFO) << "Set ICE ufrag: Ab12 pwd: K9qzXy0aBcDeFgHiJkLmNo on transport 0";
    RTC_LOG(LS_ERROR) << "a=ice-pwd:K9qzXy0aBcDeFgHiJkLmNo";
  }
  const std::string text = AllLogText();
  EXPECT_EQ(text.find("K9qzXy0aBcDeFgHiJkLmNo"), std::string::npos) << text;
  // No part of either credential may survive in any of the files.
  EXPECT_EQ(text.find("Ab12"), std::string::npos) << text;
  EXPECT_NE(text.find("Set ICE ufrag: <redacted> pwd: <redacted> on transport 0"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("a=ice-pwd:<redacted>"), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvale
