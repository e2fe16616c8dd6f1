// Test support for the program's own documents in the real engine: a main window
// (`frame`) over a recording backend, real XTest input into it, and reads of its
// document.
#ifndef TESTS_UI_UI_WINDOW_SUPPORT_H_
#define TESTS_UI_UI_WINDOW_SUPPORT_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/sciter_value.h"
#include "shell/frame.h"
#include "tests/platform/engine_test_support.h"
#include "tests/platform/page_pointer.h"

typedef struct _XDisplay Display;

namespace quorvale::testing {

// The engine, the main queue, the archive's documents and the SQLite global, once.
class UiEnvironment : public EngineEnvironment {
 public:
  explicit UiEnvironment(bool accessibility = false) : EngineEnvironment(accessibility) {}
  void SetUp() override;
};

// Records what the documents ask the native side for, as "Start(id,password,type)".
class RecordingBackend : public FrameBackend {
 public:
  int Start(const std::string& user, const std::string& password, int type) override;
  int Stop(const std::string& user) override;
  int CreateVideoWindow(const std::string& name, int x, int y, int w, int h) override;
  int DestoryVideoWindow(const std::string& name) override;
  int VerifyPassword(const std::string& user, const std::string& password) override;
  int AcceptConnect(const std::string& user, int value, const std::string& caller) override;
  int RejectConnect(const std::string& user, int reason, const std::string& caller) override;
  void ShowRemoteCursor(const std::string& user, bool on) override;
  void SetQuality(const std::string& user, int level) override;
  void SendClipboardData(const std::string& type, const std::vector<uint8_t>& data) override;
  void Hangup(const std::string& user, int action) override;
  void StartSearch(int interval_ms) override;
  void StopSearch() override;

  std::vector<std::string> calls();
  bool Has(const std::string& call);
  // What CreateVideoWindow answers: 0 (opened) unless set.
  void set_video_window_result(int result) { video_window_result_.store(result); }

 private:
  void Note(const std::string& call);
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::atomic<int> video_window_result_{0};
};

// Granted permissions; the dark appearance as the test sets it.
class SwitchableQueries : public SystemQueries {
 public:
  explicit SwitchableQueries(std::shared_ptr<bool> dark) : dark_(std::move(dark)) {}
  bool IsScreenRecordingAuthorized() override { return true; }
  bool IsForAccessibilityAccess() override { return true; }
  void OpenPrivacySettingPane(const std::string&) override {}
  void RequestScreenRecordingAccess() override {}
  bool IsDarkMode() override { return *dark_; }

 private:
  std::shared_ptr<bool> dark_;
};

// Real input through XTest on the test's X server, at screen coordinates.
class XInput {
 public:
  XInput();
  ~XInput();
  void MoveTo(int x, int y);
  void Click(int x, int y);
  // The pointer over the element, once the page has it there; fails the test when it never does.
  void Point(sciter::window& window, const std::string& selector);
  // A click on the element once the page has it under the pointer; fails the test when
  // the page never takes it or the click does not land there.
  void Click(sciter::window& window, const std::string& selector);
  // The first button down and up where the pointer is.
  void Press();
  void Release();
  // Digits, letters, spaces; "\n" is Return.
  void Type(const std::string& text);
  void Key(unsigned long keysym);

 private:
  Display* display_;
};

// Runs the main loop until `done` holds or `limit` passes.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);
void Pump(std::chrono::milliseconds how_long);

// The screen rectangle of the window's content.
bool WindowRect(sciter::window& window, int* x, int* y, int* width, int* height);

// Waits (serving the main loop) for a window that FindWindow finds; null after `limit`.
sciter::om::hasset<sciter::window> WaitWindow(const std::string& document,
                                              std::chrono::milliseconds limit);

// As a window manager's close button.
void CloseAsWindowManager(sciter::window& window);
// Asks every shown window of these documents to close (a few rounds: closing one may
// open another), serving the main loop meanwhile.
void CloseWindowsOf(const std::vector<std::string>& documents);

// Saves the screen to <build tree>/screenshots/<name>.png and returns the path.
std::string Screenshot(const std::string& name);

// The main window from the program's archive over a recording backend, with granted
// permissions and the dark appearance that `dark_` holds; at the end it closes with the
// windows of `opened_` that its documents opened.
class MainWindowFixture : public ::testing::Test {
 protected:
  // Loads index.htm and waits until the id card shows the own id and the password.
  void OpenMainWindow(sciter::value parameters = sciter::value());
  void TearDown() override;

  static std::string Eval(sciter::window& w, const std::string& js) { return EvalText(w, js); }
  // A click on the element, and the window has the keyboard.
  void GiveKeyboard(sciter::window& w, const std::string& selector);

  std::vector<std::string> opened_ = {"dialog.htm", "connectTime.htm"};
  std::shared_ptr<RecordingBackend> backend_ = std::make_shared<RecordingBackend>();
  std::shared_ptr<bool> dark_ = std::make_shared<bool>(false);
  sciter::om::hasset<frame> window_;
  XInput input_;
};

}  // namespace quorvale::testing

#endif  // TESTS_UI_UI_WINDOW_SUPPORT_H_
