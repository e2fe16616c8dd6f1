// The connection dialog and the "being controlled" window from the program's archive in
// the real engine, opened by the main window's own script as native states arrive, and
// driven by real XTest input: each view, its buttons and what closing does.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/engine/window_host.h"
#include "shell/frame.h"
#include "tests/ui/ui_window_support.h"

namespace quorvale {
namespace {

using namespace std::chrono_literals;
using testing::EvalText;
using testing::WaitFor;

::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new testing::UiEnvironment());

constexpr char kPeer[] = "444555666";
constexpr char kOther[] = "777888999";

class CallWindowsTest : public testing::MainWindowFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenMainWindow());
    self_ = window_->id();
  }

  std::string Text(sciter::window& w, const std::string& selector) {
    return Eval(w, "document.querySelector('" + selector + "').textContent");
  }
  void State(const std::string& id, int state) {
    window_->CallFunction("onConnect", sciter::value(id), sciter::value(state));
  }
  // The dialog once its body shows `text`.
  sciter::om::hasset<sciter::window> DialogShowing(const std::string& text) {
    sciter::om::hasset<sciter::window> d = testing::WaitWindow("dialog.htm", 10s);
    if (!d)
      return nullptr;
    if (!WaitFor([&] { return Text(*d, "#body").find(text) != std::string::npos; }, 10s)) {
      ADD_FAILURE() << "the dialog shows \"" << Text(*d, "#body") << "\", not \"" << text << "\"";
      return sciter::om::hasset<sciter::window>();
    }
    return d;
  }
  void Click(sciter::window& w, const std::string& selector) { input_.Click(w, selector); }
  // The button whose text starts with `text`.
  void ClickButtonText(sciter::window& w, const std::string& text) {
    ASSERT_EQ(Eval(w,
                   "(() => { const b = [...document.querySelectorAll('button')].find((b) => "
                   "b.textContent.startsWith('" +
                       text +
                       "')); if (!b) return 'none'; "
                       "b.dataset.probe = '1'; return 'ok'; })()"),
              "ok")
        << text;
    Click(w, "button[data-probe=\"1\"]");
    Eval(w, "document.querySelectorAll('[data-probe]').forEach((b) => delete b.dataset.probe)");
  }
  bool Called(const std::string& call, std::chrono::milliseconds limit = 5s) {
    return WaitFor([&] { return backend_->Has(call); }, limit);
  }
  bool Gone(const std::string& doc) {
    return WaitFor([&] { return testing::FindWindow(doc).get() == nullptr; }, 10s);
  }

  std::string self_;
};

TEST_F(CallWindowsTest, WaitingViewSendsATypedPasswordAndShowsTheErrorLine) {
  State(kPeer, 0);
  sciter::om::hasset<sciter::window> d = DialogShowing("正在等待对方接受连接(");
  ASSERT_NE(d.get(), nullptr);
  EXPECT_EQ(Eval(*d, "document.title"), "连接");
  EXPECT_EQ(Text(*d, ".title"), kPeer);
  EXPECT_EQ(Eval(*d, "document.querySelector('.password').placeholder"), "输入密码无需等待");
  EXPECT_EQ(Eval(*d, "document.querySelector('.confirm').disabled"), "true");
  // The countdown runs from 60.
  ASSERT_TRUE(WaitFor([&] { return !Text(*d, ".count").empty(); }, 3s));
  EXPECT_GE(std::stoi(Text(*d, ".count")), 55);
  // Centred on the work area, 380 x 210.
  int x, y, w, h, mx, my, mw, mh;
  ASSERT_TRUE(testing::WindowRect(*d, &x, &y, &w, &h));
  EXPECT_EQ(w, 380);
  EXPECT_EQ(h, 210);
  ASSERT_TRUE(testing::WindowRect(*window_, &mx, &my, &mw, &mh));
  GdkRectangle area;
  gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
  EXPECT_EQ(x, area.x + (area.width - 380) / 2);
  testing::Screenshot("ui_dialog_waiting");

  Click(*d, ".password");
  input_.Key(0xffe1);  // Shift: the first key only brings the keyboard
  input_.Type("ab c");
  ASSERT_TRUE(
      WaitFor([&] { return Eval(*d, "document.querySelector('.password').value") == "abc"; }, 5s))
      << Eval(*d, "document.querySelector('.password').value");
  EXPECT_EQ(Eval(*d, "document.querySelector('.confirm').disabled"), "false");
  ClickButtonText(*d, "确认");
  EXPECT_TRUE(Called(std::string("VerifyPassword(") + kPeer + ",abc)"));

  State(kPeer, 4);
  ASSERT_TRUE(WaitFor(
      [&] { return Eval(*d, "document.querySelector('.error.shown') !== null") == "true"; }, 5s));
  EXPECT_EQ(Text(*d, ".error"), "密码错误,请重新输入!");
  testing::Screenshot("ui_dialog_error");

  // Closing the waiting dialog hangs up that peer, not the own serving peer.
  testing::CloseAsWindowManager(*d);
  EXPECT_TRUE(Gone("dialog.htm"));
  EXPECT_TRUE(Called(std::string("Hangup(") + kPeer + ",2)"));
}

TEST_F(CallWindowsTest, RejectionShowsRetryAndARetriedWaitHangsUpWhenClosed) {
  State(kPeer, 0);
  sciter::om::hasset<sciter::window> d = DialogShowing("正在等待对方接受连接(");
  ASSERT_NE(d.get(), nullptr);
  State(kPeer, 3);
  ASSERT_NE(DialogShowing("对方拒绝你的连接!").get(), nullptr);
  EXPECT_TRUE(Called(std::string("Stop(") + kPeer + ")"));
  testing::Screenshot("ui_dialog_retry");
  ClickButtonText(*d, "重新连接");
  EXPECT_TRUE(Called(std::string("Start(") + kPeer + ",,0)"));
  State(kPeer, 0);
  ASSERT_NE(DialogShowing("正在等待对方接受连接(").get(), nullptr);
  ClickButtonText(*d, "确认");  // disabled while empty: nothing is sent
  testing::CloseAsWindowManager(*d);
  EXPECT_TRUE(Gone("dialog.htm"));
  EXPECT_TRUE(Called(std::string("Hangup(") + kPeer + ",2)"));
  for (const std::string& c : backend_->calls())
    EXPECT_EQ(c.find("VerifyPassword"), std::string::npos) << c;
}

TEST_F(CallWindowsTest, OfflineIdShowsItsInformationAndClosesQuietly) {
  State(kPeer, -1);
  sciter::om::hasset<sciter::window> d = DialogShowing("对方ID不存在或不在线!");
  ASSERT_NE(d.get(), nullptr);
  testing::Screenshot("ui_dialog_offline");
  ClickButtonText(*d, "确定");
  EXPECT_TRUE(Gone("dialog.htm"));
  testing::Pump(300ms);
  EXPECT_TRUE(backend_->calls().empty()) << ::testing::PrintToString(backend_->calls());
}

TEST_F(CallWindowsTest, AcceptedRequestOpensOneBeingControlledWindowAndDisconnectHangsUp) {
  State(kOther, 1);
  sciter::om::hasset<sciter::window> d = DialogShowing("对方正在向您发起远程控制请求...");
  ASSERT_NE(d.get(), nullptr);
  EXPECT_EQ(Text(*d, ".title"), kOther);
  ASSERT_TRUE(WaitFor(
      [&] {
        return Eval(*d, "document.querySelectorAll('#body button')[1].textContent")
                   .find("拒绝（5") == 0;
      },
      3s));
  testing::Screenshot("ui_dialog_request");
  ClickButtonText(*d, "接受");
  EXPECT_TRUE(Called("AcceptConnect(" + self_ + ",0," + kOther + ")"));
  EXPECT_TRUE(Gone("dialog.htm"));
  sciter::om::hasset<sciter::window> c = testing::WaitWindow("connectTime.htm", 10s);
  ASSERT_NE(c.get(), nullptr);
  ASSERT_TRUE(WaitFor([&] { return Text(*c, "#peer") == "对方ID: 777 888 999"; }, 15s))
      << Text(*c, "#peer");
  EXPECT_EQ(Eval(*c, "document.title"), "正在被远控中");
  // Top right of the work area.
  int x, y, w, h;
  ASSERT_TRUE(testing::WindowRect(*c, &x, &y, &w, &h));
  GdkRectangle area;
  gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
  EXPECT_EQ(x + w, area.x + area.width);
  EXPECT_EQ(y, area.y);
  ASSERT_TRUE(WaitFor([&] { return Text(*c, "#elapsed") == "00:00:01"; }, 5s));
  // The caller switched displays and sent the password again: still one window.
  const std::string password = Eval(*window_, "document.getElementById('password').value");
  window_->CallFunction("onRequestVerifyPassword", sciter::value(kOther), sciter::value(password));
  testing::Pump(500ms);
  int windows = 0;
  for (sciter::engine::WindowHost* host : sciter::engine::WindowHost::All())
    windows += host->view() &&
               std::string(webkit_web_view_get_uri(host->view()) ?: "").find("connectTime.htm") !=
                   std::string::npos;
  EXPECT_EQ(windows, 1);
  testing::Screenshot("ui_being_controlled");

  ClickButtonText(*c, "断开");
  EXPECT_TRUE(Gone("connectTime.htm"));
  EXPECT_TRUE(Called("Hangup(" + self_ + ",1)"));
  int hangups = 0;
  for (const std::string& call : backend_->calls())
    hangups += call.rfind("Hangup(", 0) == 0;
  EXPECT_EQ(hangups, 1) << ::testing::PrintToString(backend_->calls());
}

TEST_F(CallWindowsTest, PasswordCheckOpensTheWindowAndTheCallersEndClosesItWithoutHangUp) {
  const std::string password = Eval(*window_, "document.getElementById('password').value");
  ASSERT_EQ(password.size(), 6u);
  for (const std::string& wrong : {std::string(""), password + " ", std::string("zzzzzz")}) {
    window_->CallFunction("onRequestVerifyPassword", sciter::value(kPeer), sciter::value(wrong));
    EXPECT_TRUE(Called("RejectConnect(" + self_ + ",1," + kPeer + ")"));
  }
  EXPECT_EQ(testing::FindWindow("connectTime.htm").get(), nullptr);
  window_->CallFunction("onRequestVerifyPassword", sciter::value(kPeer), sciter::value(password));
  EXPECT_TRUE(Called("AcceptConnect(" + self_ + ",0," + kPeer + ")"));
  sciter::om::hasset<sciter::window> c = testing::WaitWindow("connectTime.htm", 10s);
  ASSERT_NE(c.get(), nullptr);
  ASSERT_TRUE(WaitFor([&] { return Text(*c, "#peer") == "对方ID: 444 555 666"; }, 15s));
  // Another call's end leaves it; its own closes it and shows the dialog.
  State(kOther, 7);
  ASSERT_NE(DialogShowing("对方退出协助!").get(), nullptr);
  EXPECT_NE(testing::FindWindow("connectTime.htm").get(), nullptr);
  testing::FindWindow("dialog.htm")->request_close();
  EXPECT_TRUE(Gone("dialog.htm"));
  State(kPeer, 7);
  EXPECT_TRUE(Gone("connectTime.htm"));
  ASSERT_NE(DialogShowing("对方退出协助!").get(), nullptr);
  testing::FindWindow("dialog.htm")->request_close();
  EXPECT_TRUE(Gone("dialog.htm"));
  testing::Pump(300ms);
  for (const std::string& call : backend_->calls())
    EXPECT_NE(call.rfind("Hangup(", 0), 0u) << call;
}

TEST_F(CallWindowsTest, StateTwoOpensTheVideoWindowDirectlyOrThroughTheDialog) {
  State(kPeer, 2);
  EXPECT_TRUE(Called(std::string("CreateVideoWindow(") + kPeer + ",0,0,0,0)"));
  State(kOther, 0);
  ASSERT_NE(DialogShowing("正在等待对方接受连接(").get(), nullptr);
  State(kOther, 2);
  EXPECT_TRUE(Gone("dialog.htm"));
  EXPECT_TRUE(Called(std::string("CreateVideoWindow(") + kOther + ",0,0,0,0)"));
}

TEST_F(CallWindowsTest, DarkThemeReachesAnOpenDialog) {
  State(kPeer, 1);
  sciter::om::hasset<sciter::window> d = DialogShowing("对方正在向您发起远程控制请求...");
  ASSERT_NE(d.get(), nullptr);
  EXPECT_EQ(Eval(*d, "document.documentElement.getAttribute('theme')"), "light");
  *dark_ = true;
  ASSERT_TRUE(WaitFor(
      [&] { return Eval(*d, "document.documentElement.getAttribute('theme')") == "dark"; }, 5s));
  testing::Screenshot("ui_dialog_request_dark");
  // Closing the request dialog refuses the caller.
  testing::CloseAsWindowManager(*d);
  EXPECT_TRUE(Called("RejectConnect(" + self_ + ",0," + kPeer + ")"));
}

// A cancel that comes right after the request, while the new dialog is still opening its
// settings store, closes it: the request view does not stay up for its 60 s.
TEST_F(CallWindowsTest, ACancelRightAfterTheRequestClosesTheDialog) {
  State(kPeer, 1);
  State(kPeer, 8);
  ASSERT_NE(testing::WaitWindow("dialog.htm", 10s).get(), nullptr);
  EXPECT_TRUE(Gone("dialog.htm"));
  testing::Pump(500ms);
  EXPECT_EQ(testing::FindWindow("dialog.htm").get(), nullptr);
  // State 8 closes it quietly: the caller gave up, nobody is refused or stopped.
  for (const std::string& c : backend_->calls())
    EXPECT_EQ(c.rfind("RejectConnect(", 0), std::string::npos) << c;
}

// A settings store that cannot be opened (its file replaced by a folder) still lets the
// dialog draw its view from the parameters, and closing it still refuses the caller.
TEST_F(CallWindowsTest, ADialogWhoseStoreCannotOpenStillShowsAndRefuses) {
  const std::filesystem::path db =
      std::filesystem::path(g_get_user_data_dir()) / "quorvale" / "config.db";
  const std::filesystem::path kept = db.string() + ".kept";
  ASSERT_TRUE(std::filesystem::exists(db)) << db;
  std::filesystem::rename(db, kept);
  std::filesystem::create_directory(db);
  State(kOther, 1);
  sciter::om::hasset<sciter::window> d = DialogShowing("对方正在向您发起远程控制请求...");
  std::filesystem::remove(db);
  std::filesystem::rename(kept, db);
  ASSERT_NE(d.get(), nullptr);
  EXPECT_EQ(Text(*d, ".title"), kOther);
  testing::CloseAsWindowManager(*d);
  EXPECT_TRUE(Gone("dialog.htm"));
  EXPECT_TRUE(Called("RejectConnect(" + self_ + ",0," + kOther + ")"));
}

// An older caller's request dialog still up when another caller asks (here with a
// password): its "接受" lets nobody in and closing it refuses nobody; a new request of
// its own caller is answered again.
TEST_F(CallWindowsTest, AStaleRequestDialogAnswersNobody) {
  State(kPeer, 1);
  sciter::om::hasset<sciter::window> d = DialogShowing("对方正在向您发起远程控制请求...");
  ASSERT_NE(d.get(), nullptr);
  State(kOther, 11);
  testing::Pump(300ms);
  ClickButtonText(*d, "接受");
  testing::Pump(1s);
  EXPECT_EQ(testing::FindWindow("connectTime.htm").get(), nullptr);
  ASSERT_NE(testing::FindWindow("dialog.htm").get(), nullptr) << "the view stays";
  testing::CloseAsWindowManager(*d);
  EXPECT_TRUE(Gone("dialog.htm"));
  testing::Pump(500ms);
  for (const std::string& c : backend_->calls()) {
    EXPECT_EQ(c.rfind("AcceptConnect(", 0), std::string::npos) << c;
    EXPECT_EQ(c.rfind("RejectConnect(", 0), std::string::npos) << c;
    EXPECT_EQ(c.rfind("Stop(", 0), std::string::npos) << c;
  }

  State(kPeer, 1);
  sciter::om::hasset<sciter::window> again = DialogShowing("对方正在向您发起远程控制请求...");
  ASSERT_NE(again.get(), nullptr);
  ClickButtonText(*again, "接受");
  EXPECT_TRUE(Called("AcceptConnect(" + self_ + ",0," + kPeer + ")"));
  EXPECT_TRUE(Gone("dialog.htm"));
  sciter::om::hasset<sciter::window> c = testing::WaitWindow("connectTime.htm", 10s);
  ASSERT_NE(c.get(), nullptr);
  ASSERT_TRUE(WaitFor([&] { return Text(*c, "#peer") == "对方ID: 444 555 666"; }, 15s));
}

// The caller went before the host's user answered: the native side accepts nothing.
class GoneCallerBackend : public testing::RecordingBackend {
 public:
  int AcceptConnect(const std::string& user, int value, const std::string& caller) override {
    RecordingBackend::AcceptConnect(user, value, caller);
    return -1;
  }
};

class GoneCallerTest : public CallWindowsTest {
 protected:
  void SetUp() override {
    backend_ = std::make_shared<GoneCallerBackend>();
    CallWindowsTest::SetUp();
  }
};

// Neither "接受" nor the right password opens the "being controlled" window for a caller
// whose request the native side no longer holds; the request dialog closes.
TEST_F(GoneCallerTest, NoBeingControlledWindowForACallerNotLetIn) {
  State(kPeer, 1);
  sciter::om::hasset<sciter::window> d = DialogShowing("对方正在向您发起远程控制请求...");
  ASSERT_NE(d.get(), nullptr);
  ClickButtonText(*d, "接受");
  EXPECT_TRUE(Called("AcceptConnect(" + self_ + ",0," + kPeer + ")"));
  EXPECT_TRUE(Gone("dialog.htm"));
  // Another caller with the right password, gone before the check ended.
  State(kOther, 11);
  const std::string password = Eval(*window_, "document.getElementById('password').value");
  window_->CallFunction("onRequestVerifyPassword", sciter::value(kOther), sciter::value(password));
  ASSERT_TRUE(WaitFor(
      [&] {
        int accepts = 0;
        for (const std::string& c : backend_->calls())
          accepts += c.rfind("AcceptConnect(", 0) == 0;
        return accepts == 2;
      },
      5s))
      << ::testing::PrintToString(backend_->calls());
  testing::Pump(1s);
  EXPECT_EQ(testing::FindWindow("connectTime.htm").get(), nullptr);
  EXPECT_EQ(testing::FindWindow("dialog.htm").get(), nullptr);
  for (const std::string& c : backend_->calls()) {
    EXPECT_EQ(c.rfind("RejectConnect(", 0), std::string::npos) << c;
    EXPECT_EQ(c.rfind("Stop(", 0), std::string::npos) << c;
  }
  testing::Screenshot("ui_gone_caller");
}

TEST_F(CallWindowsTest, CountdownRunsOutIntoTheRetryView) {
  State(kPeer, 0);
  sciter::om::hasset<sciter::window> d = DialogShowing("正在等待对方接受连接(");
  ASSERT_NE(d.get(), nullptr);
  // The real 60 s of the countdown's own clock.
  ASSERT_TRUE(
      WaitFor([&] { return Text(*d, "#body").find("连接请求已超时!") != std::string::npos; }, 70s))
      << Text(*d, "#body");
  EXPECT_TRUE(Called(std::string("Stop(") + kPeer + ")"));
  testing::Screenshot("ui_dialog_timeout");
}

}  // namespace
}  // namespace quorvale
