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
    Pause(500ms);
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

  // A real click in the middle of the element that `selector` finds.
  void Click(const std::string& selector) {
    value r =
        Eval("(() => { const b = document.querySelector(" + Quote(selector) +
             ").getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2]; })()");
    int ox = 0, oy = 0, vx = 0, vy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w_->get_hwnd())), &ox, &oy);
    gtk_widget_translate_coordinates(GTK_WIDGET(w_->get_web_view()), GTK_WIDGET(w_->get_hwnd()), 0,
                                     0, &vx, &vy);
    ox += vx;
    oy += vy;
    int x = ox + static_cast<int>(r.get_item(0).to_float());
    int y = oy + static_cast<int>(r.get_item(1).to_float());
    XTestFakeMotionEvent(display_, -1, x, y, 0);
    XTestFakeButtonEvent(display_, 1, True, 0);
    XTestFakeButtonEvent(display_, 1, False, 0);
    XFlush(display_);
    Pause(300ms);
  }
  static std::string Quote(const std::string& s) { return "'" + s + "'"; }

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
  Pause(1200ms);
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

  Click(".perm-row[data-key=accessibility] .perm-button");
  Pause(300ms);
  EXPECT_TRUE(shared->panes.empty());
  Click(".perm-row[data-key=screen] .perm-button");
  ASSERT_TRUE(sciter::application::serve_until([&] { return !shared->panes.empty(); }, 5s));
  EXPECT_EQ(shared->panes, std::vector<std::string>{"Privacy_ScreenCapture"});

  shared->screen = true;
  EXPECT_TRUE(
      WaitFor(std::string(kRowState) + " === 'accessibility:已授权,screen:已授权'", 2500ms));
  EXPECT_TRUE(WaitFor("window.welcomes === 1", 2500ms))
      << Eval("typeof Window.post + ' ' + window.welcomes + ' ' + window.setAuth.stopped")
             .to_string();

  Pause(2200ms);
  EXPECT_EQ(Eval("window.welcomes"), value(1));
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
  Pause(1500ms);
  Screenshot("ui_permission_opened.png");
  // The two buttons, where the layout puts them. On a loaded machine the new window's page
  // may not take input yet when the first click comes: a click that opened nothing is made
  // again, a few times at most.
  for (int row_y : {136, 250}) {
    const size_t before = shared->panes.size();
    for (int attempt = 0; attempt < 4 && shared->panes.size() == before; ++attempt) {
      XTestFakeMotionEvent(display_, -1, a.x + 305, a.y + row_y, 0);
      XTestFakeButtonEvent(display_, 1, True, 0);
      XTestFakeButtonEvent(display_, 1, False, 0);
      XFlush(display_);
      sciter::application::serve_until([&] { return shared->panes.size() > before; }, 3s);
    }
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
