// The permission window and the LAN pane in the real engine under Xvfb, driven
// by real pointer input (XTest); screenshots of both.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/sciter_engine.h"
#include "platform/engine/sciter_window.h"
#include "shell/frame.h"
#include "tests/platform/engine_test_support.h"
#include "tests/platform/page_pointer.h"
#include "tests/platform/xvfb_session.h"
#include "tests/ui/ui_documents.h"

// Last: Xlib's macros (None, True, Status) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace quorvale {
namespace {

using namespace std::chrono_literals;
using sciter::value;

::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new testing::EngineEnvironment());

// The permission checks of the program (here under the "not granted" test setting),
// or fixed answers; the panes asked for are recorded instead of opened.
class RecordingQueries : public SystemQueries {
 public:
  struct Shared {
    bool use_program = true;
    bool screen = false, accessibility = false, dark = false;
    std::vector<std::string> panes;
  };
  explicit RecordingQueries(std::shared_ptr<Shared> s)
      : s_(std::move(s)), program_(CreateHostSystemQueries()) {}
  bool IsScreenRecordingAuthorized() override {
    return s_->use_program ? program_->IsScreenRecordingAuthorized() : s_->screen;
  }
  bool IsForAccessibilityAccess() override {
    return s_->use_program ? program_->IsForAccessibilityAccess() : s_->accessibility;
  }
  void OpenPrivacySettingPane(const std::string& pane) override { s_->panes.push_back(pane); }
  void RequestScreenRecordingAccess() override {}
  bool IsDarkMode() override { return s_->dark; }

 private:
  std::shared_ptr<Shared> s_;
  std::unique_ptr<SystemQueries> program_;
};

class UiWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::PutUiFiles(docs_,
                        {"setAuth.htm", "setAuth.js", "splitScreen.js", "css/splitscreen.css"});
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (w_)
      w_->request_close();
    XCloseDisplay(display_);
  }

  void Open(sciter::window* w, const std::string& url, int width, int height) {
    w_ = w;
    ASSERT_TRUE(w->load_file(url));
    ASSERT_TRUE(w->wait_document_ready(20s));
    w->expand();
    // The size the opener asks for; these test windows are made without one.
    gtk_window_set_resizable(w->get_hwnd(), TRUE);
    gtk_window_resize(w->get_hwnd(), width, height);
    gtk_window_move(w->get_hwnd(), 40, 30);
    // The page laid out at that size before anything is read or clicked.
    ASSERT_TRUE(WaitFor("innerWidth === " + std::to_string(width) +
                        " && innerHeight === " + std::to_string(height)))
        << Eval("innerWidth + 'x' + innerHeight").to_string();
  }

  static void Pause(std::chrono::milliseconds t) {
    sciter::application::serve_until([] { return false; }, t);
  }
  value Eval(const std::string& js) {
    value arg(js), out;
    EXPECT_TRUE(w_->call_function("eval", &arg, 1, &out)) << js << out.to_string();
    return out;
  }
  bool WaitFor(const std::string& js, std::chrono::milliseconds t = 10s) {
    return sciter::application::serve_until([&] { return Eval(js) == value(true); }, t);
  }

  // A real click in the middle of the element that `selector` finds, once the page has
  // it under the pointer; it has landed there when this returns.
  void Click(const std::string& selector) {
    ASSERT_TRUE(testing::ClickAt(display_, *w_, selector)) << "no click reached " << selector;
  }
  // The permission window's next poll has run (and drawn its rows).
  void WaitPoll() {
    Eval(
        "window.polls = 0; { const tick = setAuth.tick.bind(setAuth);"
        " setAuth.tick = async () => { await tick(); ++window.polls; }; } 1");
    ASSERT_TRUE(WaitFor("window.polls >= 1"));
  }

  void Screenshot(const std::string& name) {
    Pause(400ms);
    EXPECT_TRUE(testing::WriteScreenshot(testing::ScreenshotPath(name)));
  }

  testing::MemoryDocuments docs_;
  sciter::om::hasset<sciter::window> w_;
  Display* display_ = nullptr;
};

constexpr char kRowState[] =
    "[...document.querySelectorAll('.perm-row')].map(r => r.dataset.key + ':' + "
    "r.querySelector('.perm-word').textContent).join(',')";

TEST_F(UiWindowTest, NotGrantedSettingShowsBothMissingAndEachButtonOpensItsPane) {
  auto shared = std::make_shared<RecordingQueries::Shared>();
  Open(
      new frame(std::make_shared<NoPeerFrameBackend>(), std::make_unique<RecordingQueries>(shared)),
      "this://test/setAuth.htm", 400, 300);
  ASSERT_TRUE(WaitFor("document.querySelectorAll('.perm-row').length === 2"))
      << Eval(
             "String(typeof Window.this.frame) + ' ' + String(typeof Window.this.parameters) + "
             "document.body.innerHTML")
             .to_string();
  EXPECT_EQ(Eval(kRowState), value("accessibility:未授权,screen:未授权"));
  EXPECT_EQ(Eval("document.title"), value("系统权限访问授权"));
  Screenshot("ui_permission_not_granted.png");

  Click(".perm-row[data-key=accessibility] .perm-button");
  Click(".perm-row[data-key=screen] .perm-button");
  ASSERT_TRUE(sciter::application::serve_until([&] { return shared->panes.size() >= 2; }, 5s));
  EXPECT_EQ(shared->panes,
            (std::vector<std::string>{"Privacy_Accessibility", "Privacy_ScreenCapture"}));
  // Still watching: nothing was granted.
  ASSERT_NO_FATAL_FAILURE(WaitPoll());
  EXPECT_EQ(Eval(kRowState), value("accessibility:未授权,screen:未授权"));
}

TEST_F(UiWindowTest, GrantedRowsButtonDoesNothingAndAGrantTurnsTheRow) {
  auto shared = std::make_shared<RecordingQueries::Shared>();
  shared->use_program = false;
  shared->accessibility = true;
  shared->dark = true;
  Open(
      new frame(std::make_shared<NoPeerFrameBackend>(), std::make_unique<RecordingQueries>(shared)),
      "this://test/setAuth.htm", 400, 300);
  ASSERT_TRUE(WaitFor("document.querySelectorAll('.perm-row').length === 2"))
      << Eval(
             "String(typeof Window.this.frame) + ' ' + String(typeof Window.this.parameters) + "
             "document.body.innerHTML")
             .to_string();
  Eval(
      "window.welcomes = 0; document.addEventListener('welcome-update', () => ++window.welcomes), "
      "1");
  EXPECT_EQ(Eval(kRowState), value("accessibility:已授权,screen:未授权"));
  EXPECT_EQ(Eval("document.documentElement.getAttribute('theme')"), value("dark"));
  Screenshot("ui_permission_dark_one_granted.png");

  ASSERT_NO_FATAL_FAILURE(Click(".perm-row[data-key=accessibility] .perm-button"));
  EXPECT_TRUE(shared->panes.empty());
  // The pane asked for after the first click's would come first.
  ASSERT_NO_FATAL_FAILURE(Click(".perm-row[data-key=screen] .perm-button"));
  ASSERT_TRUE(sciter::application::serve_until([&] { return !shared->panes.empty(); }, 5s));
  EXPECT_EQ(shared->panes, std::vector<std::string>{"Privacy_ScreenCapture"});

  shared->screen = true;
  EXPECT_TRUE(
      WaitFor(std::string(kRowState) + " === 'accessibility:已授权,screen:已授权'", 2500ms));
  EXPECT_TRUE(WaitFor("window.welcomes === 1", 2500ms))
      << Eval("typeof Window.post + ' ' + window.welcomes + ' ' + window.setAuth.stopped")
             .to_string();

  // Stopped, with no poll to come: no second welcome can follow.
  ASSERT_TRUE(WaitFor("setAuth.stopped === true && setAuth.timer === null"));
  EXPECT_EQ(Eval("window.welcomes"), value(1));
}

// A press held while the once-a-second poll redraws the rows, and the release after it:
// still a click on the button, as the rows are changed in place, not made anew.
TEST_F(UiWindowTest, APressHeldAcrossAPollStillOpensThePane) {
  auto shared = std::make_shared<RecordingQueries::Shared>();
  shared->use_program = false;
  Open(
      new frame(std::make_shared<NoPeerFrameBackend>(), std::make_unique<RecordingQueries>(shared)),
      "this://test/setAuth.htm", 400, 300);
  ASSERT_TRUE(WaitFor("document.querySelectorAll('.perm-row').length === 2"));
  const char* button = ".perm-row[data-key=screen] .perm-button";
  ASSERT_TRUE(testing::PointAt(display_, *w_, button));
  Eval("window.pressed = 0; document.addEventListener('mousedown', () => ++window.pressed), 1");
  XTestFakeButtonEvent(display_, 1, True, 0);
  XFlush(display_);
  ASSERT_TRUE(WaitFor("window.pressed === 1"));
  ASSERT_NO_FATAL_FAILURE(WaitPoll());
  XTestFakeButtonEvent(display_, 1, False, 0);
  XFlush(display_);
  ASSERT_TRUE(sciter::application::serve_until([&] { return !shared->panes.empty(); }, 10s));
  EXPECT_EQ(shared->panes, std::vector<std::string>{"Privacy_ScreenCapture"});
}

// A top-level X window by its title, as a person would find it on the screen.
bool FindWindow(Display* d, const std::string& title, XWindowAttributes* out) {
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  ::Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &n))
    return false;
  bool found = false;
  for (unsigned i = 0; i < n && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, children[i], net_name, 0, 1024, False, utf8, &type, &format, &items,
                           &after, &data) == Success &&
        data) {
      if (title == reinterpret_cast<char*>(data) && XGetWindowAttributes(d, children[i], out) &&
          out->map_state == IsViewable)
        found = true;
      XFree(data);
    }
  }
  XFree(children);
  return found;
}

constexpr char kOpenerPage[] = R"(<!doctype html><meta charset=utf-8><body><script type=module>
window.openAuth = () => {
  new Window({url: 'setAuth.htm', width: 400, height: 300, alignment: 5,
              parameters: {frame: Window.this.frame}});
  return true;
};
</script></body>)";

// As the main window opens it: a window of its own, the main window's frame handed in.
TEST_F(UiWindowTest, OpenedByTheMainWindowItReachesTheMainWindowsFrame) {
  auto shared = std::make_shared<RecordingQueries::Shared>();
  docs_.Put("opener.htm", kOpenerPage);
  Open(
      new frame(std::make_shared<NoPeerFrameBackend>(), std::make_unique<RecordingQueries>(shared)),
      "this://test/opener.htm", 300, 200);
  EXPECT_EQ(Eval("window.openAuth()"), value(true));
  XWindowAttributes a{};
  ASSERT_TRUE(sciter::application::serve_until(
      [&] { return FindWindow(display_, "系统权限访问授权", &a); }, 10s));
  EXPECT_EQ(a.width, 400);
  EXPECT_EQ(a.height, 300);
  sciter::om::hasset<sciter::window> auth = testing::FindWindow("setAuth.htm");
  ASSERT_TRUE(auth);
  ASSERT_TRUE(sciter::application::serve_until(
      [&] {
        return testing::EvalText(*auth, "document.querySelectorAll('.perm-row').length") == "2";
      },
      10s));
  Screenshot("ui_permission_opened.png");
  // The two buttons, each clicked once the new window's page has it under the pointer.
  for (const char* key : {"accessibility", "screen"}) {
    const size_t before = shared->panes.size();
    const std::string button = std::string(".perm-row[data-key=") + key + "] .perm-button";
    ASSERT_TRUE(testing::ClickAt(display_, *auth, button)) << button;
    ASSERT_TRUE(
        sciter::application::serve_until([&] { return shared->panes.size() > before; }, 10s))
        << key;
  }
  ASSERT_EQ(shared->panes.size(), 2u);
  EXPECT_EQ(shared->panes,
            (std::vector<std::string>{"Privacy_Accessibility", "Privacy_ScreenCapture"}));
}

constexpr char kLanPage[] = R"(<!doctype html><meta charset=utf-8>
<link rel=stylesheet href="css/splitscreen.css">
<style>body { margin: 0; font-family: "WenQuanYi Zen Hei", sans-serif; background: #fff; }</style>
<body><main id=root style="width: 880px; height: 600px"></main>
<script type=module>
import {mountSplitScreen} from './splitScreen.js';
const pane = mountSplitScreen(document.getElementById('root'));
window.paneHidden = pane.hidden;
pane.hidden = false;
window.ready = true;
</script></body>)";

TEST_F(UiWindowTest, LanPaneWithoutAndWithASearchResult) {
  docs_.Put("lan.htm", kLanPage);
  Open(new sciter::window(sciter::SW_TITLEBAR | sciter::SW_CONTROLS), "this://test/lan.htm", 880,
       600);
  ASSERT_TRUE(WaitFor("window.ready === true"));
  EXPECT_EQ(Eval("window.paneHidden"), value(true));
  EXPECT_EQ(Eval("document.querySelector('.split-empty-text').textContent"),
            value("未发现同网络下主机！"));
  Screenshot("ui_lan_pane_empty.png");

  Eval(R"(document.dispatchEvent(new CustomEvent('searchInfo', {detail: [
      {id: '111222333', userName: 'mac-user', platform: 'OSX'},
      {id: '444555666', userName: 'win-user', platform: 'Windows'},
      {id: '777888999', userName: '<b>linux</b>', platform: 'Linux'}]})), 1)");
  ASSERT_TRUE(WaitFor("document.querySelectorAll('.split-card').length === 3"));
  EXPECT_EQ(Eval("document.querySelector('.split-hosts-title').textContent"),
            value("同网络下主机"));
  EXPECT_EQ(Eval("[...document.querySelectorAll('.split-name')].map(e => e.textContent).join('|')"),
            value("mac-user|win-user|<b>linux</b>"));
  EXPECT_EQ(Eval("document.querySelectorAll('.split-card b').length"), value(0));
  Screenshot("ui_lan_pane_hosts.png");
}

}  // namespace
}  // namespace quorvale
