/*
 * Gives the UI tests a real environment and real input. The environment starts the engine, binds
 * the main queue, registers the SQLite and in-memory keychain globals, then installs the app
 * archive. The recording backend turns each native call into one text line, kept under a mutex.
 * XInput sends XTest events, flushes each one and then pumps the GLib loop, so GTK and the page
 * handle it before the next event goes out. WaitFor and Pump drive that loop and give the other
 * helpers their timing. MainWindowFixture opens index.htm over the recording backend and closes
 * its windows at the end.
 */
#include "tests/ui/ui_window_support.h"

#include <gtk/gtk.h>

#include <thread>

#include "platform/credential_store.h"
#include "platform/gcd_service.h"
#include "rtc_base/logging.h"
#include "shell/app_archive_loader.h"
#include "shell/keychain_script.h"
#include "shell/sqlite_script.h"

// Last: Xlib's macros (Status, None, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quorvale::testing {

using namespace std::chrono_literals;

// The steps run in this order: engine setup first, then the main-thread binding, then the globals,
// and the archive last.
void UiEnvironment::SetUp() {
  // The documents' console lines, on demand.
  if (getenv("QUORVALE_TEST_LOG"))
    rtc::LogMessage::LogToDebug(rtc::LS_INFO);
  EngineEnvironment::SetUp();
  // Binding fails the environment, and with it every test, when GCD cannot bind the main thread.
  ASSERT_TRUE(GCDService::Shared().BindMainThread());
  sciter::SciterSetGlobalAsset(new sqlite::SQLite());
  // Passwords for the run only: the tests need no keyring daemon.
  sciter::SciterSetGlobalAsset(new Keychain(std::make_unique<InMemoryCredentialStore>()));
  ASSERT_TRUE(InstallAppArchive());
}

int RecordingBackend::Start(const std::string& user, const std::string& password, int type) {
  // The password is recorded as written, so tests can match an exact line such as
  // "Start(id,pw,1)".
  Note("Start(" + user + "," + password + "," + std::to_string(type) + ")");
  return 0;
}
int RecordingBackend::Stop(const std::string& user) {
  Note("Stop(" + user + ")");
  return 0;
}
int RecordingBackend::CreateVideoWindow(const std::string& name, int x, int y, int w, int h) {
  Note("CreateVideoWindow(" + name + "," + std::to_string(x) + "," + std::to_string(y) + "," +
       std::to_string(w) + "," + std::to_string(h) + ")");
  // Answers with whatever set_video_window_result last stored, read atomically, and 0 when nothing
  // was set.
  return video_window_result_.load();
}
int RecordingBackend::DestoryVideoWindow(const std::string& name) {
  Note("DestoryVideoWindow(" + name + ")");
  return 0;
}
int RecordingBackend::VerifyPassword(const std::string& user, const std::string& password) {
  Note("VerifyPassword(" + user + "," + password + ")");
  // Always answers 1, whatever the password.
  return 1;
}
int RecordingBackend::AcceptConnect(const std::string& user, int value, const std::string& caller) {
  // The caller is appended only when it is non-empty, so the line reads "AcceptConnect(u,1)" or
  // "AcceptConnect(u,1,c)".
  Note("AcceptConnect(" + user + "," + std::to_string(value) +
       (caller.empty() ? "" : "," + caller) + ")");
  return 0;
}
int RecordingBackend::RejectConnect(const std::string& user,
                                    int reason,
                                    const std::string& caller) {
  Note("RejectConnect(" + user + "," + std::to_string(reason) +
       (caller.empty() ? "" : "," + caller) + ")");
  return 0;
}
void RecordingBackend::ShowRemoteCursor(const std::string& user, bool on) {
  Note("ShowRemoteCursor(" + user + "," + (on ? "1" : "0") + ")");
}
void RecordingBackend::SetQuality(const std::string& user, int level) {
  Note("SetQuality(" + user + "," + std::to_string(level) + ")");
}
void RecordingBackend::SendClipboardData(const std::string& type,
                                         const std::vector<uint8_t>& data) {
  // Only the byte count is recorded: three bytes of type "text" give "SendClipboardData(text,3)".
  Note("SendClipboardData(" + type + "," + std::to_string(data.size()) + ")");
}
void RecordingBackend::Hangup(const std::string& user, int action) {
  Note("Hangup(" + user + "," + std::to_string(action) + ")");
}
void RecordingBackend::StartSearch(int interval_ms) {
  Note("StartSearch(" + std::to_string(interval_ms) + ")");
}
void RecordingBackend::StopSearch() {
  Note("StopSearch()");
}

// Returns a copy made under the lock, so a test can inspect it while the backend keeps recording.
std::vector<std::string> RecordingBackend::calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// Needs an exact whole-string match with one recorded line; a prefix does not count.
bool RecordingBackend::Has(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& c : calls_)
    if (c == call)
      return true;
  return false;
}

void RecordingBackend::Note(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(call);
}

// This uses its own connection to the default display. A constructor cannot ASSERT, so a failed
// open is only an expectation, and display_ stays null.
XInput::XInput() : display_(XOpenDisplay(nullptr)) {
  EXPECT_NE(display_, nullptr);
  // A key is held only as long as this thread takes to release it: when a loaded machine
  // stalls it past the repeat delay, the server would type the key again.
  if (display_) {
    XAutoRepeatOff(display_);
    XFlush(display_);
  }
}

XInput::~XInput() {
  if (display_)
    XCloseDisplay(display_);
}

// A screen of -1 means the current screen. The 50ms pump lets GTK see the motion before any button
// event follows.
void XInput::MoveTo(int x, int y) {
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XFlush(display_);
  Pump(50ms);
}

void XInput::Click(int x, int y) {
  MoveTo(x, y);
  Press();
  Release();
}

void XInput::Point(sciter::window& window, const std::string& selector) {
  ASSERT_TRUE(PointAt(display_, window, selector))
      << "the page never had the pointer over " << selector;
}

void XInput::Click(sciter::window& window, const std::string& selector) {
  ASSERT_TRUE(ClickAt(display_, window, selector)) << "no click reached " << selector;
}

// Press and Release each pump after flushing, so the page has handled the down before the up is
// sent.
void XInput::Press() {
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XFlush(display_);
  Pump(30ms);
}

void XInput::Release() {
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XFlush(display_);
  Pump(80ms);
}

// Keysyms with no key on the keyboard map to keycode 0, which fails the test. Otherwise the key
// goes down, the loop runs 20ms, the key goes up, and the loop runs 60ms.
void XInput::Key(unsigned long keysym) {
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  ASSERT_NE(code, 0) << "no key for keysym " << keysym;
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XFlush(display_);
  Pump(20ms);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  XFlush(display_);
  Pump(60ms);
}

// Characters other than newline and space are sent as their byte value, so 'a' (0x61) is sent as
// XK_a.
void XInput::Type(const std::string& text) {
  for (char c : text) {
    if (c == '\n')
      Key(XK_Return);
    else if (c == ' ')
      Key(XK_space);
    else
      Key(static_cast<unsigned char>(c));  // Latin-1 keysyms are the characters
  }
}

// The GLib loop itself, not only the main queue: X input reaches GTK and the page
// only through it.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // Each round first drains every pending GLib event, then checks done, then the deadline, and
  // sleeps 5ms between rounds. With a limit of 0, done is still checked once after one drain.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (g_main_context_pending(nullptr))
      g_main_context_iteration(nullptr, FALSE);
    if (done())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(5ms);
  }
}

// The predicate never holds, so this always runs for the whole of how_long.
void Pump(std::chrono::milliseconds how_long) {
  WaitFor([] { return false; }, how_long);
}

// Fails when the GtkWindow has no GdkWindow yet. The origin gives screen coordinates, and the size
// is the GdkWindow's own.
bool WindowRect(sciter::window& window, int* x, int* y, int* width, int* height) {
  GtkWindow* gtk = window.get_hwnd();
  GdkWindow* gdk = gtk ? gtk_widget_get_window(GTK_WIDGET(gtk)) : nullptr;
  if (!gdk)
    return false;
  gdk_window_get_origin(gdk, x, y);
  *width = gdk_window_get_width(gdk);
  *height = gdk_window_get_height(gdk);
  return true;
}

sciter::om::hasset<sciter::window> WaitWindow(const std::string& document,
                                              std::chrono::milliseconds limit) {
  sciter::om::hasset<sciter::window> found;
  // found is assigned inside the predicate, so the last lookup is what returns; it is null when
  // the limit passed.
  WaitFor([&] { return (found = FindWindow(document)).get() != nullptr; }, limit);
  return found;
}

// gtk_window_close sends the same delete request a window manager's close button would. The 100ms
// pump lets the document react to it.
void CloseAsWindowManager(sciter::window& window) {
  if (GtkWindow* gtk = window.get_hwnd())
    gtk_window_close(gtk);
  Pump(100ms);
}

void CloseWindowsOf(const std::vector<std::string>& documents) {
  for (const std::string& doc : documents) {
    // There are at most five rounds per document, and the loop stops early once no window of it is
    // left.
    for (int i = 0; i < 5; ++i) {
      sciter::om::hasset<sciter::window> w = FindWindow(doc);
      if (!w)
        break;
      w->request_close();
      Pump(100ms);
    }
  }
}

// The ".png" suffix is appended here, and the path is returned even when the write failed.
std::string Screenshot(const std::string& name) {
  // What changed last must have been painted.
  Pump(400ms);
  const std::string path = ScreenshotPath(name + ".png");
  EXPECT_TRUE(WriteScreenshot(path)) << path;
  return path;
}

void MainWindowFixture::OpenMainWindow(sciter::value parameters) {
  // The frame shares backend_ and dark_ with the fixture, so tests read its calls and switch its
  // appearance at any time.
  window_ =
      sciter::om::hasset<frame>(new frame(backend_, std::make_unique<SwitchableQueries>(dark_)));
  // Parameters are handed over only when they are a map; the default empty value sets none.
  if (parameters.is_map())
    window_->set_parameters(std::move(parameters));
  ASSERT_TRUE(window_->load_file("this://app/index.htm"));
  ASSERT_TRUE(window_->wait_document_ready(30s));
  window_->expand();
  const auto field = [&](const char* id) {
    return EvalText(*window_, std::string("document.getElementById('") + id + "').value");
  };
  // Ready means both the self-id and password fields are non-empty, within 20s of the document
  // being ready.
  ASSERT_TRUE(WaitFor([&] { return !field("self-id").empty() && !field("password").empty(); }, 20s))
      << field("self-id");
}

void MainWindowFixture::GiveKeyboard(sciter::window& w, const std::string& selector) {
  ASSERT_NO_FATAL_FAILURE(input_.Click(w, selector));
  // The click alone is not enough: the loop waits until the document reports focus before the
  // Shift press.
  ASSERT_TRUE(WaitFor([&] { return EvalText(w, "document.hasFocus()") == "true"; }, 10s));
  // The first key after the pointer arrives only gives the window the keyboard.
  input_.Key(XK_Shift_L);
}

void MainWindowFixture::TearDown() {
  // The windows the documents opened are closed first, then the main window.
  CloseWindowsOf(opened_);
  if (window_)
    window_->request_close();
}

}  // namespace quorvale::testing
