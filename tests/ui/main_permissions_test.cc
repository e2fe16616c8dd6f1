// The permission window on the program's own road: with the "not granted" setting the
// main window's welcome line shows the hint and its settings button, and the button,
// pressed with the pointer or the keyboard, opens the permission window.
#include <gtest/gtest.h>

#include <X11/keysym.h>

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

constexpr char kHint[] = "如需远程控制本机，需要授予澄屿\"屏幕录制\"和\"辅助功能\"权限";

class MainPermissionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program's own checks: this binary runs with QUORVALE_FORCE_PERMISSIONS_DENIED=1.
    window_ = sciter::om::hasset<frame>(
        new frame(std::make_shared<testing::RecordingBackend>(), CreateHostSystemQueries()));
    ASSERT_TRUE(window_->load_file("this://app/index.htm"));
    ASSERT_TRUE(window_->wait_document_ready(30s));
    window_->expand();
    ASSERT_TRUE(WaitFor(
        [&] { return Eval(*window_, "document.querySelector('.hint') !== null") == "true"; }, 20s))
        << Eval(*window_, "document.getElementById('welcome').textContent");
  }
  void TearDown() override {
    testing::CloseWindowsOf({"setAuth.htm"});
    if (window_)
      window_->request_close();
  }
  static std::string Eval(sciter::window& w, const std::string& js) { return EvalText(w, js); }
  int PermissionWindows() {
    int n = 0;
    for (sciter::engine::WindowHost* host : sciter::engine::WindowHost::All())
      n += host->view() &&
           std::string(webkit_web_view_get_uri(host->view()) ?: "").find("setAuth.htm") !=
               std::string::npos;
    return n;
  }

  sciter::om::hasset<frame> window_;
  testing::XInput input_;
};

TEST_F(MainPermissionsTest, TheSettingsButtonOpensThePermissionWindow) {
  EXPECT_EQ(Eval(*window_, "document.querySelector('#welcome .hint').textContent"), kHint);
  EXPECT_EQ(Eval(*window_, "getComputedStyle(document.querySelector('#welcome .hint')).color"),
            "rgb(236, 128, 141)");
  ASSERT_EQ(Eval(*window_, "document.querySelector('#welcome button.settings') !== null"), "true");
  testing::Screenshot("ui_main_permission_hint");

  ASSERT_NO_FATAL_FAILURE(input_.Click(*window_, "#welcome button.settings"));
  sciter::om::hasset<sciter::window> auth = testing::WaitWindow("setAuth.htm", 10s);
  ASSERT_NE(auth.get(), nullptr);
  const char kRows[] =
      "[...document.querySelectorAll('.perm-row')].map(r => r.dataset.key + ':' + "
      "r.querySelector('.perm-word').textContent).join(',')";
  ASSERT_TRUE(
      WaitFor([&] { return Eval(*auth, kRows) == "accessibility:未授权,screen:未授权"; }, 10s))
      << Eval(*auth, kRows);
  int ax, ay, aw, ah;
  ASSERT_TRUE(testing::WindowRect(*auth, &ax, &ay, &aw, &ah));
  EXPECT_EQ(aw, 400);
  EXPECT_EQ(ah, 300);
  testing::Screenshot("ui_main_permission_window");

  // From the keyboard: the button has the focus, Return opens another window (nothing
  // keeps track of an open one).
  window_->expand();
  ASSERT_TRUE(WaitFor([&] { return Eval(*window_, "document.hasFocus()") == "true"; }, 10s));
  Eval(*window_, "document.querySelector('#welcome button.settings').focus()");
  ASSERT_TRUE(WaitFor(
      [&] { return Eval(*window_, "document.activeElement.className") == "icon-button settings"; },
      5s));
  input_.Key(XK_Shift_L);
  input_.Key(XK_Return);
  EXPECT_TRUE(WaitFor([&] { return PermissionWindows() == 2; }, 10s)) << PermissionWindows();
}

}  // namespace
}  // namespace quorvale
