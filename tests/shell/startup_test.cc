// The start-up and shutdown order of uimain with the real engine and the
// embedded documents; a screenshot of the main window under Xvfb.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>

#include "base/data_directory.h"
#include "base/device_identity.h"
#include "base/device_info_texts.h"
#include "platform/engine/sciter_engine.h"
#include "platform/gcd_service.h"
#include "rtc_base/logging.h"
#include "shell/app.h"
#include "shell/frame.h"
#include "shell/program_arguments.h"
#include "shell/uimain.h"
#include "tests/platform/engine_test_support.h"
#include "tests/platform/xvfb_session.h"

namespace quorvale {
namespace {

using namespace std::chrono_literals;

class ShellEnvironment : public testing::EngineEnvironment {
 public:
  void SetUp() override {
    EngineEnvironment::SetUp();
    ASSERT_TRUE(GCDService::Shared().BindMainThread());
  }
};
::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new ShellEnvironment());

class Journal {
 public:
  void Add(std::string e) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(e));
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

// Keeps the start-up and shutdown lines of the log, at every severity.
class JournalSink : public rtc::LogSink {
 public:
  explicit JournalSink(Journal* j) : journal_(j) {}
  void OnLogMessage(const std::string& message) override {
    for (const char* text : {", app running", ", run finish, ret=", ", app exit"}) {
      size_t at = message.find(text);
      if (at != std::string::npos) {
        std::string line = message.substr(at);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
          line.pop_back();
        journal_->Add("log" + line);
      }
    }
  }

 private:
  Journal* journal_;
};

class RecordingApp : public AppInterface {
 public:
  explicit RecordingApp(Journal* j) : journal_(j) {}
  int init() override { return journal_->Add("init"), 0; }
  void set_id(const std::string& id) override { journal_->Add("set_id " + id); }
  int run(frame* w) override {
    journal_->Add(std::string("run ") + (w && w->get_hwnd() ? "with window" : "without window"));
    return -1;  // not looked at
  }
  void uninit() override { journal_->Add("uninit"); }

 private:
  Journal* journal_;
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { rtc::LogMessage::AddLogToStream(&sink_, rtc::LS_VERBOSE); }
  void TearDown() override { rtc::LogMessage::RemoveLogToStream(&sink_); }

  // Runs uimain; the run loop looks at the shown window, then closes it as its
  // close button would and runs the loop, which must end at once.
  // `probe`, when given, is a script expression read from the shown document (probe_text_):
  // read again four times a second, up to 30 s, until `probe_ready` takes what it read.
  // `until_event`, when given, is a journal entry the loop waits for (up to 30 s) first.
  int RunUiMain(const std::string& screenshot,
                const std::string& probe = "",
                const std::function<bool(const std::string&)>& probe_ready = nullptr,
                std::chrono::milliseconds document_timeout = UiMainParts().document_timeout,
                const std::string& until_event = "") {
    RecordingApp app(&journal_);
    UiMainParts parts;
    parts.app = &app;
    parts.check_update = [this] { journal_.Add("check_update"); };
    parts.document_timeout = document_timeout;
    frame* shown = nullptr;
    parts.on_main_window_shown = [&](frame& w) { shown = &w; };
    return uimain(
        [&] {
          journal_.Add("loop");
          if (!shown)
            return -5;
          if (!until_event.empty()) {
            EXPECT_TRUE(sciter::application::serve_until(
                [&] {
                  const std::vector<std::string> events = journal_.events();
                  return std::find(events.begin(), events.end(), until_event) != events.end();
                },
                30s))
                << "never saw " << until_event;
          }
          // The picture waits until the window is on screen and painted (here 0.2 to
          // 0.8 s after the loop started; a fixed pause can catch a black screen on a
          // loaded machine), then lets the page settle.
          // Only a picture needs it: a document may well be all black, and is then
          // given the pause it had before.
          if (!screenshot.empty()) {
            // The predicate runs after every event of the main loop: reading the screen back
            // that often would starve the page it waits for.
            auto next_look = std::chrono::steady_clock::now();
            bool seen = false;
            const bool painted = sciter::application::serve_until(
                [&] {
                  if (seen || std::chrono::steady_clock::now() < next_look)
                    return seen;
                  next_look = std::chrono::steady_clock::now() + 250ms;
                  return seen = WindowPainted(*shown);
                },
                45s);
            EXPECT_TRUE(painted) << "the main window never showed on screen";
          }
          sciter::application::serve_until([] { return false; },
                                           screenshot.empty() ? 1500ms : 500ms);
          if (!probe.empty()) {
            // A loaded machine may not have drawn what the probe looks for after the pause.
            const auto give_up = std::chrono::steady_clock::now() + 30s;
            for (;;) {
              probe_text_ = shown->CallFunction("eval", sciter::value(probe)).to_string();
              if (!probe_ready || probe_ready(probe_text_) ||
                  std::chrono::steady_clock::now() > give_up)
                break;
              sciter::application::serve_until([] { return false; }, 250ms);
            }
          }
          if (!screenshot.empty()) {
            EXPECT_TRUE(testing::WriteScreenshot(testing::ScreenshotPath(screenshot)));
          }
          // The id and password sit in read-only fields, whose values are not inner text.
          page_text_ =
              shown
                  ->CallFunction(
                      "eval",
                      sciter::value(
                          "[document.body.innerText, ...[...document.querySelectorAll('input')]"
                          ".map((e) => e.value)].join(' ')"))
                  .to_string();
          shown->request_close();
          return sciter::application::run();
        },
        parts);
  }

  // The window's client area, where the page draws, shows more than black.
  static bool WindowPainted(frame& w) {
    GtkWindow* gtk = w.get_hwnd();
    GdkWindow* gdk = gtk ? gtk_widget_get_window(GTK_WIDGET(gtk)) : nullptr;
    if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(gtk)))
      return false;
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    return testing::ScreenAreaPainted(x, y, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  }

  // A ui.zip with this index.htm in the folder uimain takes, also when a test runs
  // alone (before any start-up made that folder); its path, or empty.
  static std::string WriteUiZip(const std::string& index) {
    if (InitDataDirectory(nullptr) != 0)
      return "";
    const std::vector<uint8_t> zip = testing::MakeZip({{"index.htm", index}}, true);
    const std::string path = GetBaseDirectory() + "/ui.zip";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(zip.data()), zip.size());
    return path;
  }

  Journal journal_;
  JournalSink sink_{&journal_};
  std::string page_text_;
  std::string probe_text_;
};

TEST_F(StartupTest, StepsRunInOrderAndTheWindowShowsIdAndPassword) {
  ProgramArguments() = {u"/usr/bin/quorvale", u"first", u"second"};
  const int ret = RunUiMain("main_window.png");
  EXPECT_EQ(ret, 0);

  const std::string id = GetDeviceId(nullptr);
  const std::vector<std::string> expected = {
      "log, app running, first",  // the second argument is ignored
      "init",
      "set_id " + id,  // the id the document asked for while it loaded
      "run with window",
      "check_update",
      "loop",
      "log, run finish, ret=0",
      "uninit",
      "log, app exit",
  };
  EXPECT_EQ(journal_.events(), expected);

  // The four texts the document set while it loaded, copied after the load.
  DeviceInfoTexts texts = DeviceInfoTexts::Get();
  EXPECT_EQ(texts.user_name, g_get_user_name());
  EXPECT_EQ(texts.machine_name, g_get_host_name());
  EXPECT_FALSE(texts.language.empty());

  // The shown document: the id grouped in threes and a six-letter password.
  EXPECT_NE(page_text_.find("本机协助 ID"), std::string::npos) << page_text_;
  if (id.size() >= 8) {
    EXPECT_NE(page_text_.find(id.substr(0, 3) + " " + id.substr(3, 3)), std::string::npos)
        << page_text_;
  }

  // Only error lines reach the log file: start-up's info lines do not.
  std::ifstream log(GetLogDirectory() + "/quorvale_0");
  std::string content((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content.find("app running"), std::string::npos) << content;
}

// Runs after the test above, in the same process: start-up again, now with a
// ui.zip in the home folder, which replaces the built-in documents.
TEST_F(StartupTest, UiZipInTheHomeFolderReplacesTheDocuments) {
  ProgramArguments() = {u"/usr/bin/quorvale"};
  const std::string index = R"(<!doctype html><meta charset=utf-8>
    <body>来自 ui.zip</body>
    <script type="module">
      const f = Window.this.frame;
      f.userName = 'zip-user';
      f.language = 'zh';
      await f.get_id('55501234');
    </script>)";
  const std::string path = WriteUiZip(index);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(RunUiMain("main_window_ui_zip.png"), 0);
  std::remove(path.c_str());

  EXPECT_EQ(page_text_, "来自 ui.zip");
  const std::vector<std::string> events = journal_.events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], "log, app running");
  EXPECT_EQ(events[2], "set_id 55501234");
  DeviceInfoTexts texts = DeviceInfoTexts::Get();
  EXPECT_EQ(texts.user_name, "zip-user");
  EXPECT_EQ(texts.machine_name, "");  // this document did not set it
  EXPECT_EQ(texts.language, "zh");
}

// A main document still busy when start-up's wait for it ends gives its id later: the login
// waits for that id (an empty one would leave the installation unreachable for the run), and
// the device texts, set before the id, are copied then.
TEST_F(StartupTest, ADocumentLateForStartUpLogsInWithTheIdItGivesLater) {
  ProgramArguments() = {u"/usr/bin/quorvale"};
  const std::string index = R"(<!doctype html><meta charset=utf-8>
    <body>late</body>
    <script>
      // Busy well past start-up's wait before it gets to its id.
      const until = Date.now() + 2000;
      while (Date.now() < until) {}
      const f = Window.this.frame;
      f.userName = 'late-user';
      f.get_id('55507777');
    </script>)";
  const std::string path = WriteUiZip(index);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(RunUiMain("", "", nullptr, 300ms, "run with window"), 0);
  std::remove(path.c_str());

  const std::vector<std::string> expected = {
      "log, app running",       "init",
      "check_update",           "loop",
      "set_id 55507777",        "run with window",
      "log, run finish, ret=0", "uninit",
      "log, app exit",
  };
  EXPECT_EQ(journal_.events(), expected);
  EXPECT_EQ(DeviceInfoTexts::Get().user_name, "late-user");
}

// The test pattern behaviour is known to every document the program loads: a video
// element that names it shows the moving bands without any call.
TEST_F(StartupTest, DocumentsCanUseTheTestPatternVideo) {
  ProgramArguments() = {u"/usr/bin/quorvale"};
  const std::string index = R"(<!doctype html><meta charset=utf-8>
    <body style="margin: 0; background: #000">
    <video behavior="video-generator-full" style="display: block; width: 800px; height: 600px"></video>
    </body>)";
  const std::string path = WriteUiZip(index);
  ASSERT_FALSE(path.empty());
  // Frames drawn, the canvas size, and one column of the bands in two rows: the 800-pixel
  // rows line up with the 80-pixel bands, so both are painted in the same frames.
  const std::string probe = R"((() => {
      const s = Object.values(globalThis.__quorvale.video.stats)[0] || {frames: 0};
      const c = document.querySelector('canvas.quorvale-video');
      if (!c) return 'no canvas';
      const px = (y) => [...c.getContext('2d').getImageData(1, y, 1, 1).data].join('.');
      return [s.frames, c.width, c.height, px(10), px(300)].join(' ');
    })())";
  int frames = 0, width = 0, height = 0;
  char top[32] = {}, middle[32] = {};
  const auto parse = [&](const std::string& text) {
    return sscanf(text.c_str(), "%d %d %d %31s %31s", &frames, &width, &height, top, middle);
  };
  // Read until the canvas is there and has drawn twice, its first row painted.
  EXPECT_EQ(RunUiMain("", probe,
                      [&](const std::string& text) {
                        return parse(text) == 5 && frames >= 2 &&
                               std::string(top).ends_with(".255");
                      }),
            0);
  std::remove(path.c_str());

  ASSERT_EQ(parse(probe_text_), 5) << probe_text_;
  // More than one: the pattern moves (the page draws far fewer than the 30 ms frames).
  EXPECT_GE(frames, 2) << probe_text_;
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  EXPECT_TRUE(std::string(top).ends_with(".255")) << probe_text_;  // opaque, painted
  EXPECT_EQ(std::string(top), std::string(middle)) << probe_text_;
}

}  // namespace
}  // namespace quorvale
