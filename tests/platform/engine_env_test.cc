// The "@env" module's values and the documents' console in the native log,
// in the real WebKitGTK under a private Xvfb.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "platform/engine/sciter_engine.h"
#include "platform/engine/sciter_window.h"
#include "rtc_base/logging.h"
#include "tests/platform/engine_test_support.h"

namespace sciter {
namespace {

using namespace std::chrono_literals;
using quorvale::testing::EngineEnvironment;
using quorvale::testing::MemoryDocuments;

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new EngineEnvironment());

// Runs the document's global function `name` with `args` and returns what it wrote into `r`.
// Callers judge the call only by that returned value.
value Call(window& w, std::string_view name, std::vector<value> args = {}) {
  value r;
  w.call_function(name, args.data(), args.size(), &r);
  return r;
}

// Every line logged at verbose level and above, with its severity.
class LogLines : public rtc::LogSink {
 public:
  // One captured log line, with the severity it was logged at.
  struct Line {
    rtc::LoggingSeverity severity;
    std::string text;
  };
  // Registering at LS_VERBOSE lets info, warning and error lines through as well. The destructor
  // unregisters before mutex_ and lines_ are destroyed, so no message can arrive into a dead sink.
  LogLines() { rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE); }
  ~LogLines() override { rtc::LogMessage::RemoveLogToStream(this); }
  // This overload carries no severity, so its lines are stored as LS_INFO.
  void OnLogMessage(const std::string& message) override { Add(rtc::LS_INFO, message); }
  void OnLogMessage(const rtc::LogLineRef& line) override {
    Add(line.severity(), std::string(line.message()));
  }
  // The lines that hold `needle`.
  std::vector<Line> With(const std::string& needle) {
    // Add and With share mutex_, so a reader never sees a line half appended, even if logging
    // happens on another thread.
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Line> out;
    for (const Line& l : lines_) {
      if (l.text.find(needle) != std::string::npos)
        out.push_back(l);
    }
    return out;
  }

 private:
  void Add(rtc::LoggingSeverity severity, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({severity, std::move(text)});
  }
  std::mutex mutex_;
  std::vector<Line> lines_;
};

// The import map binds "@env" to the engine's module. facts() gathers every value into one object,
// so a single Call reads them all.
constexpr char kEnvDoc[] = R"(<!doctype html><meta charset=utf-8>
  <script type="importmap">{"imports": {"@env": "this://engine/env.js"}}</script>
  <script type="module">
    import * as env from '@env';
    globalThis.facts = () => ({userName: env.userName(), machineName: env.machineName(),
                               domainName: env.domainName(), language: env.language(),
                               PLATFORM: env.PLATFORM, OS: env.OS,
                               appData: env.path('USER_APPDATA')});
  </script>)";

class EnvTest : public ::testing::Test {
 protected:
  om::hasset<window> Open(const std::string& name, const std::string& text) {
    docs_.Put(name, text);
    om::hasset<window> w(new window(SW_TITLEBAR | SW_CONTROLS, RECT{0, 0, 300, 200}));
    EXPECT_TRUE(w->load_file("this://test/" + name));
    EXPECT_TRUE(w->wait_document_ready(20s)) << name;
    return w;
  }
  // Each test sets its own feature mask. Resetting it to 0 afterwards keeps one test's permissions
  // from leaking into the next.
  void TearDown() override { SciterSetOption(nullptr, SCITER_SET_SCRIPT_RUNTIME_FEATURES, 0); }
  MemoryDocuments docs_;
};

TEST_F(EnvTest, TheValuesDocumentsRead) {
  // Mask 15 is the 7 of the test below (files, sockets, eval) plus bit 8. That test shows bit 8 is
  // what lets userName and machineName through.
  SciterSetOption(nullptr, SCITER_SET_SCRIPT_RUNTIME_FEATURES, 15);
  // A fresh account has no data folder yet: the documents' stores need it made.
  ASSERT_EQ(g_rmdir(g_get_user_data_dir()), 0) << g_get_user_data_dir();
  auto w = Open("env.htm", kEnvDoc);
  value f = Call(*w, "facts");
  // The program's own folder in it, where config.db lies.
  const std::string app_data = std::string(g_get_user_data_dir()) + "/quorvale";
  // Loading the document must have recreated the data folder together with the program's
  // subfolder.
  EXPECT_TRUE(g_file_test(app_data.c_str(), G_FILE_TEST_IS_DIR));
  char domain[256] = {};
  std::string expected_domain;
  // Reading one byte less than the buffer keeps a terminating zero even for a full-length name.
  // The system's "(none)" placeholder counts as no domain, so an empty string is expected.
  if (getdomainname(domain, sizeof domain - 1) == 0 && strcmp(domain, "(none)") != 0)
    expected_domain = domain;
  EXPECT_EQ(f.get_item("userName"), value(g_get_user_name()));
  EXPECT_EQ(f.get_item("machineName"), value(g_get_host_name()));
  EXPECT_EQ(f.get_item("domainName"), value(expected_domain));
  EXPECT_EQ(f.get_item("PLATFORM"), value("Linux"));  // documents treat only "OSX" as macOS
  EXPECT_EQ(f.get_item("OS"), value("Linux"));
  // Below an XDG folder: the private one the test's session set up.
  EXPECT_EQ(f.get_item("appData"), value(app_data));
  // A language code such as "en" or "zh", without country or encoding.
  EXPECT_TRUE(std::regex_match(f.get_item("language").to_string(), std::regex("[a-z]{2,3}")))
      << f.get_item("language").to_string();
}

TEST_F(EnvTest, UserAndMachineOnlyWithSystemInformationAllowed) {
  // With the system-information bit off, names come back as empty strings. PLATFORM is still
  // answered.
  SciterSetOption(nullptr, SCITER_SET_SCRIPT_RUNTIME_FEATURES, 7);  // files, sockets, eval
  auto w = Open("env-closed.htm", kEnvDoc);
  value f = Call(*w, "facts");
  EXPECT_EQ(f.get_item("userName"), value(""));
  EXPECT_EQ(f.get_item("machineName"), value(""));
  EXPECT_EQ(f.get_item("PLATFORM"), value("Linux"));
}

TEST_F(EnvTest, ConsoleGoesToTheNativeLog) {
  // The sink is created before Open, so "at load", logged while the document loads, is captured
  // too.
  LogLines log;
  auto w = Open("console.htm", R"(<!doctype html><meta charset=utf-8><script>
    console.log('at load', 1);
    function speak() {
      console.log('hello', 42, {a: [1, '中']}, null, undefined);
      console.info('info line');
      console.warn('careful');
      console.error(new Error('it broke'));
      console.log('first\nforged (x.cc:1): line');
      console.log('long ' + 'y'.repeat(20000));
      setTimeout(() => { throw new Error('uncaught boom'); }, 0);
      return 1;
    }
  </script>)");
  // speak() returns 1 only after its synchronous console calls have all run.
  ASSERT_EQ(Call(*w, "speak"), value(1));
  // The uncaught error is thrown from a zero-delay timer after speak returns, so it is the last
  // line. Waiting for it means every earlier line has already been logged.
  ASSERT_TRUE(application::serve_until([&] { return !log.With("uncaught boom").empty(); }, 10s));

  struct Expected {
    const char* text;
    rtc::LoggingSeverity severity;
  };
  // Each text must appear in exactly one log line, at the listed severity. Console lines carry the
  // "[js] " prefix, but the uncaught error is matched without it.
  for (const Expected& e :
       {Expected{"[js] at load 1", rtc::LS_INFO},
        Expected{R"([js] hello 42 {"a":[1,"中"]} null undefined)", rtc::LS_INFO},
        Expected{"[js] info line", rtc::LS_INFO}, Expected{"[js] careful", rtc::LS_WARNING},
        Expected{"[js] it broke", rtc::LS_ERROR}, Expected{"uncaught boom", rtc::LS_ERROR}}) {
    auto lines = log.With(e.text);
    ASSERT_EQ(lines.size(), 1u) << e.text;
    EXPECT_EQ(lines[0].severity, e.severity) << e.text;
  }
  // One document line is one log line.
  auto forged = log.With("forged");
  // The newline inside the message stays written as "\n" within the one line. The forged
  // "(x.cc:1)" text therefore never starts a log line of its own.
  ASSERT_EQ(forged.size(), 1u);
  EXPECT_NE(forged[0].text.find(R"([js] first\nforged (x.cc:1): line)"), std::string::npos)
      << forged[0].text;
  // Long texts are cut.
  auto long_lines = log.With("[js] long ");
  ASSERT_EQ(long_lines.size(), 1u);
  // 20000 'y's are cut to well under 8400 bytes, and the cut is marked with "...".
  EXPECT_LT(long_lines[0].text.size(), 8400u);
  EXPECT_NE(long_lines[0].text.find("yyy..."), std::string::npos);
}

}  // namespace
}  // namespace sciter
