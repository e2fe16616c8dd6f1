// The main window's native interface called from a real document in the real
// engine: argument conversions, the no-peer results, the id and the password.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <stdexcept>

#include "base/device_identity.h"
#include "platform/gcd_service.h"
#include "shell/frame.h"
#include "tests/platform/engine_test_support.h"

namespace quorvale {
namespace {

using namespace std::chrono_literals;
using sciter::value;

// Binds the main thread to the shared GCD service once, after the engine is set up and before any
// frame is made.
class ShellEnvironment : public testing::EngineEnvironment {
 public:
  void SetUp() override {
    EngineEnvironment::SetUp();
    ASSERT_TRUE(GCDService::Shared().BindMainThread());
  }
};
::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new ShellEnvironment());

// Records what the methods hand on; "boom" as a user raises a runtime error.
class RecordingBackend : public FrameBackend {
 public:
  // Each override records its call with its arguments in order, so a test can compare the exact
  // conversions the frame applied on the way from script to backend.
  int Start(const std::string& user, const std::string& password, int type) override {
    Note("Start(" + user + "," + password + "," + std::to_string(type) + ")");
    return 0;
  }
  int Stop(const std::string& user) override { return Note("Stop(" + user + ")"), 0; }
  int CreateVideoWindow(const std::string& name, int x, int y, int w, int h) override {
    Note("CreateVideoWindow(" + name + "," + std::to_string(x) + "," + std::to_string(y) + "," +
         std::to_string(w) + "," + std::to_string(h) + ")");
    return 0;
  }
  int DestoryVideoWindow(const std::string& name) override {
    return Note("DestoryVideoWindow(" + name + ")"), 0;
  }
  // The only method that answers 1, so the result at index 5 of the run list shows the frame
  // passes VerifyPassword's result through.
  int VerifyPassword(const std::string& user, const std::string& password) override {
    return Note("VerifyPassword(" + user + "," + password + ")"), 1;
  }
  int AcceptConnect(const std::string& user, int v, const std::string&) override {
    return Note("AcceptConnect(" + user + "," + std::to_string(v) + ")"), 0;
  }
  int RejectConnect(const std::string& user, int r, const std::string&) override {
    return Note("RejectConnect(" + user + "," + std::to_string(r) + ")"), 0;
  }
  void ShowRemoteCursor(const std::string& user, bool on) override {
    Note("ShowRemoteCursor(" + user + "," + (on ? "1" : "0") + ")");
  }
  void SetQuality(const std::string& user, int level) override {
    Note("SetQuality(" + user + "," + std::to_string(level) + ")");
  }
  void SendClipboardData(const std::string& type, const std::vector<uint8_t>& data) override {
    Note("SendClipboardData(" + type + "," + std::to_string(data.size()) + ")");
  }
  void Hangup(const std::string& user, int action) override {
    Note("Hangup(" + user + "," + std::to_string(action) + ")");
  }
  void StartSearch(int interval) override { Note("StartSearch(" + std::to_string(interval) + ")"); }
  void StopSearch() override { Note("StopSearch()"); }

  std::vector<std::string> calls;

 private:
  // Throws before recording, so a call carrying "boom" as its first argument leaves no entry; the
  // frame must turn the exception into a script error.
  void Note(const std::string& call) {
    if (call.find("(boom") != std::string::npos)
      throw std::runtime_error("script error from a callback");
    calls.push_back(call);
  }
};

// panes and requests point into the fixture. Open sets them before the frame takes ownership of
// this object, and the fixture outlives the frame.
class FakeQueries : public SystemQueries {
 public:
  bool IsScreenRecordingAuthorized() override { return true; }
  bool IsForAccessibilityAccess() override { return false; }
  void OpenPrivacySettingPane(const std::string& pane) override { panes->push_back(pane); }
  void RequestScreenRecordingAccess() override { ++*requests; }
  bool IsDarkMode() override { return true; }
  std::vector<std::string>* panes;
  int* requests;
};

class FrameTest : public ::testing::Test {
 protected:
  // Each call rewrites frame.htm and makes a new frame over the same backend_, so recorded calls
  // would pile up across several Open calls in one test.
  void Open(const std::string& script) {
    docs_.Put("frame.htm", "<!doctype html><meta charset=utf-8><script>" + script + "</script>");
    auto queries = std::make_unique<FakeQueries>();
    queries->panes = &panes_;
    queries->requests = &requests_;
    // backend_ is shared, so the test keeps reading its calls after handing it over; once backend_
    // has been reset, an empty pointer is passed.
    frame_ = sciter::om::hasset<frame>(new frame(backend_, std::move(queries)));
    ASSERT_TRUE(frame_->load_file("this://test/frame.htm"));
    ASSERT_TRUE(frame_->wait_document_ready(20s));
  }
  value Run(const char* name) { return frame_->CallFunction(name); }

  testing::MemoryDocuments docs_;
  std::shared_ptr<RecordingBackend> backend_ = std::make_shared<RecordingBackend>();
  std::vector<std::string> panes_;
  int requests_ = 0;
  sciter::om::hasset<frame> frame_;
};

TEST_F(FrameTest, MethodsConvertTheirArguments) {
  Open(R"(
    const f = Window.this.frame;
    async function run() {
      return [
        await f.start('123'),                      // the remote id alone
        await f.start(456, 'pw', '7', 1),          // a number as text, a text as 0
        await f.stop(),
        await f.createVideoWindow(1, 2.5, true, -4, 'peer'),
        await f.destoryVideoWindow('peer'),
        await f.verifyPassword('peer', 'secret'),
        await f.acceptConnect('peer', 3),
        await f.rejectConnect('peer'),
        await f.changeEncoder('vp9'),
        await f.showRemoteCursor('peer', true),
        await f.showRemoteCursor('peer', 0),
        await f.setQuality('peer', 2),
        await f.setQuality('peer', 0),
        await f.sendClipboardData('text', new Uint8Array([104, 105])),
        await f.sendClipboardData('image'),
        await f.hangup('peer', 1),
        await f.startSearch(1500),
        await f.stopSearch(),
      ];
    }
    async function system() {
      return [await f.isScreenRecordingAuthorized(), await f.isForAccessibilityAccess(),
              await f.openPrivacySettingPane('Privacy_Accessibility'),
              await f.requestScreenRecordingAccess(), await f.isDarkMode()];
    }
    async function failing() {
      try { await f.start('boom'); return 'no error'; } catch (e) { return e.message; }
    })");
  value r = Run("run");
  // The list shows the conversions. Missing text becomes empty and a missing number 0, while a
  // number is passed as its decimal text. Text given for a number, or 2.5, becomes 0, and true
  // becomes 1. createVideoWindow's trailing name is passed first. setQuality passes 2 on as 1.
  // changeEncoder reaches the backend not at all.
  const std::vector<std::string> expected_calls = {
      "Start(123,,0)",
      "Start(456,pw,0)",
      "Stop()",
      "CreateVideoWindow(peer,1,0,1,-4)",
      "DestoryVideoWindow(peer)",
      "VerifyPassword(peer,secret)",
      "AcceptConnect(peer,3)",
      "RejectConnect(peer,0)",
      "ShowRemoteCursor(peer,1)",
      "ShowRemoteCursor(peer,0)",
      "SetQuality(peer,1)",
      "SetQuality(peer,0)",
      "SendClipboardData(text,2)",
      "SendClipboardData(image,0)",
      "Hangup(peer,1)",
      "StartSearch(1500)",
      "StopSearch()",
  };
  EXPECT_EQ(backend_->calls, expected_calls);
  // Results: integers, undefined for the methods that drop theirs.
  const char* kResults = "0,0,0,0,0,1,0,0,0,,,,,0,0,,,";
  EXPECT_EQ(r.to_string(), kResults);
  EXPECT_TRUE(r.get_item(9).is_undefined());

  value s = Run("system");
  // openPrivacySettingPane and requestScreenRecordingAccess give no result, shown as empty items,
  // but each reached the queries object once.
  EXPECT_EQ(s.to_string(), "true,false,,,true");
  EXPECT_EQ(panes_, std::vector<std::string>{"Privacy_Accessibility"});
  EXPECT_EQ(requests_, 1);

  // A runtime error from the handed-on work reaches the script as an error.
  EXPECT_EQ(Run("failing"), value("script error from a callback"));
}

TEST_F(FrameTest, NoPeerResultsUntilSignalingExists) {
  // Dropping backend_ first makes the frame start without a backend. The test then installs
  // NoPeerFrameBackend, which answers -1 for each peer method that returns an int, nothing for the
  // void ones and 0 for sendClipboardData.
  backend_.reset();
  Open(R"(
    const f = Window.this.frame;
    async function run() {
      return [await f.start('1'), await f.stop('1'), await f.createVideoWindow(0, 0, 9, 9, 'x'),
              await f.destoryVideoWindow('x'), await f.verifyPassword('x', 'p'),
              await f.acceptConnect('x', 1), await f.rejectConnect('x', 1),
              await f.showRemoteCursor('x', 1), await f.setQuality('x', 1), await f.hangup('x', 0),
              await f.sendClipboardData('text', new Uint8Array(1)), await f.startSearch(10),
              await f.stopSearch()];
    })");
  frame_->set_backend(std::make_shared<NoPeerFrameBackend>());
  value r = Run("run");
  EXPECT_EQ(r.to_string(), "-1,-1,-1,-1,-1,-1,-1,,,,0,,");
  EXPECT_TRUE(r.get_item(7).is_undefined());
}

TEST_F(FrameTest, PropertiesStoreTheirPlainText) {
  Open(R"(
    const f = Window.this.frame;
    async function run() {
      f.userName = '\u5f20\u4e09';
      f.machineName = 42;
      f.domainName = 2.5;
      f.language = true;
      return [await f.userName, await f.machineName, await f.domainName, await f.language];
    })");
  value r = Run("run");
  // The property reads back as the UTF-8 bytes of the name assigned in the script, while the frame
  // stores the UTF-16 text.
  EXPECT_EQ(r.to_string(), "\xe5\xbc\xa0\xe4\xb8\x89,42,2.5,true");
  EXPECT_EQ(frame_->user_name(), u"\u5f20\u4e09");
  EXPECT_EQ(frame_->machine_name(), u"42");  // a number as its decimal text
  EXPECT_EQ(frame_->domain_name(), u"2.5");
  EXPECT_EQ(frame_->language(), u"true");
}

TEST_F(FrameTest, GetIdAndPassword) {
  Open(R"(
    const f = Window.this.frame;
    async function derived() { return await f.get_id(); }
    async function given(id) { return [await f.get_id(id), await f.get_id(), await f.get_id('')]; }
    async function passwords() {
      const out = [];
      for (let i = 0; i < 20; ++i) out.push(await f.get_password());
      return out;
    })");
  // The id stays empty until get_id without an argument derives it; that id must equal
  // GetDeviceId(nullptr) and is then kept by the frame.
  EXPECT_EQ(frame_->id(), "");
  const std::string derived = Run("derived").to_string();
  EXPECT_EQ(derived, GetDeviceId(nullptr));
  EXPECT_EQ(frame_->id(), derived);
  // A non-empty id replaces the derived one for the rest of the run.
  value g = frame_->CallFunction("given", value("987654321"));
  // Once get_id has been given a non-empty id, calls with no argument or an empty string return
  // that id.
  EXPECT_EQ(g.to_string(), "987654321,987654321,987654321");
  EXPECT_EQ(Run("derived"), value("987654321"));
  EXPECT_EQ(frame_->id(), "987654321");

  value pw = Run("passwords");
  ASSERT_EQ(pw.length(), 20);
  std::set<std::string> distinct;
  for (const value& p : pw.items()) {
    const std::string text = p.to_string();
    // Each password must be exactly six ASCII letters or digits; the unsigned char cast keeps
    // isalnum defined for any byte.
    EXPECT_EQ(text.size(), 6u);
    for (char c : text)
      EXPECT_TRUE(isalnum(static_cast<unsigned char>(c))) << text;
    distinct.insert(text);
  }
  // Requiring 19 distinct values rather than 20 tolerates a single repeat among the twenty draws.
  EXPECT_GE(distinct.size(), 19u);  // 62^6 choices: a repeat is all but impossible
}

}  // namespace
}  // namespace quorvale
