// The main window's documents from the program's archive in the real engine, driven by
// real XTest input: the home pane in both themes, the remote-id field's grouping as a
// person types, the connect decision and the network banner.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <X11/keysym.h>

#include <memory>
#include <string>

#include "shell/frame.h"
#include "tests/ui/ui_window_support.h"

namespace quorvale {
namespace {

using namespace std::chrono_literals;
using testing::EvalText;
using testing::WaitFor;

::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new testing::UiEnvironment());

class MainWindowTest : public testing::MainWindowFixture {
 protected:
  // `download_url` as start-up hands it in from the settings.
  // `session_notice` likewise, from the desktop session.
  void Open(bool dark, const char* download_url = nullptr, const char* session_notice = nullptr) {
    *dark_ = dark;
    sciter::value parameters;
    if (download_url || session_notice)
      parameters = sciter::value::make_map();
    if (download_url)
      parameters.set_item("downloadUrl", sciter::value(download_url));
    if (session_notice)
      parameters.set_item("sessionNotice", sciter::value(session_notice));
    ASSERT_NO_FATAL_FAILURE(OpenMainWindow(std::move(parameters)));
    testing::Pump(300ms);
  }

  std::string Field(const std::string& id) {
    return EvalText(*window_, "document.getElementById('" + id + "').value");
  }
  std::string Eval(const std::string& js) { return EvalText(*window_, js); }
  bool Shown(const std::string& id) {
    return Eval("!document.getElementById('" + id + "').hidden") == "true";
  }
  void ClickField() {
    ASSERT_NO_FATAL_FAILURE(GiveKeyboard(*window_, "#remote-id"));
    ASSERT_TRUE(WaitFor([&] { return Eval("document.activeElement.id") == "remote-id"; }, 3s));
  }
};

TEST_F(MainWindowTest, HomePaneInTheLightTheme) {
  Open(false);
  EXPECT_EQ(Eval("document.documentElement.getAttribute('theme')"), "light");
  EXPECT_EQ(Eval("document.title"), "quorvale");
  EXPECT_EQ(Eval("document.querySelector('.id-title').textContent"), "本机协助 ID");
  EXPECT_EQ(Eval("document.getElementById('welcome').textContent"),
            "将协助 ID 发送给朋友，对方即可发起协助请求");
  // The id is shown grouped.
  const std::string id = window_->id();
  ASSERT_GE(id.size(), 8u);
  EXPECT_EQ(Field("self-id"), id.substr(0, 3) + " " + id.substr(3, 3) + " " + id.substr(6));
  testing::Screenshot("ui_main_home_light");
}

TEST_F(MainWindowTest, DarkSystemThemeShowsAtOnce) {
  Open(true);
  EXPECT_EQ(Eval("document.documentElement.getAttribute('theme')"), "dark");
  EXPECT_EQ(Eval("getComputedStyle(document.body).backgroundColor"), "rgb(28, 28, 28)");
  testing::Screenshot("ui_main_home_dark");
}

TEST_F(MainWindowTest, TypedDigitsAreRegroupedAndReturnConnects) {
  Open(false);
  ClickField();
  const char* expected[] = {"1",       "12",        "123 ",       "123 4",       "123 45",
                            "123 456", "123 456 7", "123 456 78", "123 456 789", "123 456 7890"};
  const std::string digits = "1234567890";
  for (size_t i = 0; i < digits.size(); ++i) {
    input_.Type(digits.substr(i, 1));
    EXPECT_TRUE(WaitFor([&] { return Field("remote-id") == expected[i]; }, 10s))
        << "after digit " << i + 1 << ": \"" << Field("remote-id") << "\"";
    // The button shows from 8 characters on.
    EXPECT_EQ(Shown("connect"), std::string(expected[i]).size() >= 8) << expected[i];
  }
  input_.Type("\n");
  EXPECT_TRUE(WaitFor([&] { return backend_->Has("Start(1234567890,,0)"); }, 5s))
      << ::testing::PrintToString(backend_->calls());
  EXPECT_EQ(backend_->calls().size(), 1u) << ::testing::PrintToString(backend_->calls());
  testing::Screenshot("ui_main_typed_id");
}

TEST_F(MainWindowTest, SevenDigitsShowTheButtonButDoNotConnect) {
  Open(false);
  ClickField();
  input_.Type("1234567");
  ASSERT_TRUE(WaitFor([&] { return Field("remote-id") == "123 456 7"; }, 10s));
  ASSERT_TRUE(Shown("connect"));
  // Disabled: the page takes the click but no click event comes of it.
  ASSERT_NO_FATAL_FAILURE(input_.Point(*window_, "#connect"));
  input_.Press();
  input_.Release();
  input_.Type("\n");
  testing::Pump(300ms);
  EXPECT_TRUE(backend_->calls().empty());
  // The eighth digit makes the button work.
  ClickField();
  input_.Key(XK_End);  // the click put the caret where it landed
  input_.Type("8");
  ASSERT_TRUE(WaitFor([&] { return Field("remote-id") == "123 456 78"; }, 10s));
  ASSERT_NO_FATAL_FAILURE(input_.Click(*window_, "#connect"));
  EXPECT_TRUE(WaitFor([&] { return backend_->Has("Start(12345678,,0)"); }, 5s));
}

TEST_F(MainWindowTest, TheOwnIdAndTheNetworkAreShownInTheBanner) {
  Open(false);
  ClickField();
  input_.Type(window_->id() + "\n");
  EXPECT_TRUE(WaitFor([&] { return Shown("banner"); }, 10s));
  EXPECT_EQ(Eval("document.getElementById('banner').textContent"),
            "请检查 ID 输入, 不能连接自己的 ID!");
  EXPECT_TRUE(backend_->calls().empty());
  // Typing hides it; a lost network shows its own text until the next state.
  input_.Key(XK_BackSpace);
  EXPECT_TRUE(WaitFor([&] { return !Shown("banner"); }, 10s));
  window_->CallFunction("onConnect", sciter::value(window_->id()), sciter::value(-2));
  EXPECT_TRUE(WaitFor([&] { return Shown("banner"); }, 10s));
  EXPECT_EQ(Eval("document.getElementById('banner').textContent"),
            "当前网络不可用，请检查网络设置！");
  testing::Screenshot("ui_main_network_banner");
  window_->CallFunction("onConnect", sciter::value(window_->id()), sciter::value(-3));
  EXPECT_TRUE(WaitFor([&] { return !Shown("banner"); }, 10s));
  // The own id refused as bound to another installation: the network is fine.
  window_->CallFunction("onConnect", sciter::value(window_->id()), sciter::value(-4));
  EXPECT_TRUE(WaitFor([&] { return Shown("banner"); }, 10s));
  EXPECT_EQ(Eval("document.getElementById('banner').textContent"),
            "当前 ID 已被其他设备占用，请联系服务器管理员！");
  testing::Screenshot("ui_main_id_held_banner");
}

// A call's video window that cannot be opened: the call is over natively, and the banner
// says why, where the user would otherwise see nothing.
TEST_F(MainWindowTest, AVideoWindowThatCannotBeOpenedIsSaid) {
  Open(false);
  backend_->set_video_window_result(-1);
  window_->CallFunction("onConnect", sciter::value("444555666"), sciter::value(2));
  EXPECT_TRUE(WaitFor([&] { return Shown("banner"); }, 10s));
  EXPECT_TRUE(backend_->Has("CreateVideoWindow(444555666,0,0,0,0)"));
  EXPECT_EQ(Eval("document.getElementById('banner').textContent"),
            "远程桌面窗口无法打开，请重新连接！");
  testing::Screenshot("ui_main_video_window_failed");
}

// Started under Xwayland: the main window says at once, in Chinese, what is served.
TEST_F(MainWindowTest, AStartUnderXwaylandSaysWhatIsServed) {
  Open(false, nullptr, "xwayland");
  EXPECT_TRUE(WaitFor([&] { return Shown("banner"); }, 10s));
  EXPECT_EQ(Eval("document.getElementById('banner').textContent"),
            "Wayland 会话中仅能共享和控制 X11 窗口！");
  testing::Screenshot("ui_main_xwayland_banner");
}

TEST_F(MainWindowTest, DeviceCardsFromDeviceInformationRenameAndDelete) {
  Open(false);
  EXPECT_EQ(Eval("document.querySelector('.empty .line').textContent"),
            "目前还未访问过任何设备，可以尝试一下喔!");
  // Device information only counts for a call this side started.
  const std::string info = R"({"type":"device-info","id":"444555666","display":[],)"
                           R"("system":{"platform":"Windows","userName":"<b>lin</b>"}})";
  window_->CallFunction("onDeviceInfo", sciter::value(info));
  testing::Pump(300ms);
  EXPECT_EQ(Eval("document.querySelectorAll('.device').length"), "0");
  ClickField();
  input_.Type("444555666\n");
  ASSERT_TRUE(WaitFor([&] { return backend_->Has("Start(444555666,,0)"); }, 5s));
  window_->CallFunction("onDeviceInfo", sciter::value(info));
  ASSERT_TRUE(
      WaitFor([&] { return Eval("document.querySelectorAll('.device').length") == "1"; }, 5s));
  EXPECT_EQ(Eval("document.querySelector('.device .name').value"), "444 555 666");
  EXPECT_EQ(Eval("document.querySelector('.device').className"), "device platform-Windows");
  EXPECT_EQ(Eval("document.querySelectorAll('.device b').length"), "0");
  testing::Screenshot("ui_main_device_card");

  // Rename through the card's menu, with the pointer and the keyboard.
  ASSERT_NO_FATAL_FAILURE(input_.Point(*window_, ".device .background"));
  ASSERT_TRUE(WaitFor(
      [&] {
        return Eval(
                   "getComputedStyle(document.querySelector('.device .more'))"
                   ".display") != "none";
      },
      3s));
  ASSERT_NO_FATAL_FAILURE(input_.Click(*window_, ".device .more"));
  ASSERT_TRUE(WaitFor(
      [&] { return Eval("document.querySelectorAll('.device .menu div').length") == "2"; }, 10s));
  ASSERT_NO_FATAL_FAILURE(input_.Click(*window_, ".device .menu div:first-child"));
  ASSERT_TRUE(
      WaitFor([&] { return Eval("document.activeElement.className") == "name editing"; }, 10s));
  input_.Key(XK_Shift_L);
  for (int i = 0; i < 11; ++i)
    input_.Key(XK_BackSpace);
  input_.Type("office\n");
  ASSERT_TRUE(WaitFor(
      [&] { return Eval("document.querySelector('.device .name').value") == "office"; }, 5s))
      << Eval("document.querySelector('.device .name').value");
  EXPECT_EQ(Eval("document.querySelector('.device .name').readOnly"), "true");

  // The card's connect button, held down while newer device information (another
  // platform now) refreshes the list: the card under the pointer is updated, not replaced,
  // so the click still lands. Then delete.
  ASSERT_NO_FATAL_FAILURE(input_.Point(*window_, ".device .background"));
  ASSERT_TRUE(WaitFor(
      [&] {
        return Eval(
                   "getComputedStyle(document.querySelector('.device .go'))"
                   ".display") != "none";
      },
      3s));
  ASSERT_NO_FATAL_FAILURE(input_.Point(*window_, ".device .go"));
  input_.Press();
  const std::string newer = R"({"type":"device-info","id":"444555666","display":[],)"
                            R"("system":{"platform":"OSX","userName":"lin"}})";
  window_->CallFunction("onDeviceInfo", sciter::value(newer));
  EXPECT_TRUE(WaitFor(
      [&] { return Eval("document.querySelector('.device').className") == "device platform-OSX"; },
      5s));
  EXPECT_EQ(Eval("document.querySelector('.device .name').value"), "office");
  input_.Release();
  EXPECT_TRUE(WaitFor(
      [&] {
        int starts = 0;
        for (const std::string& c : backend_->calls())
          starts += c == "Start(444555666,,0)";
        return starts == 2;
      },
      5s))
      << ::testing::PrintToString(backend_->calls());
  ASSERT_TRUE(
      WaitFor([&] { return Eval("document.querySelectorAll('.device').length") == "1"; }, 5s));
  ASSERT_NO_FATAL_FAILURE(input_.Point(*window_, ".device .background"));
  // The button shows while the pointer is over the card: a click before that misses it.
  ASSERT_TRUE(WaitFor(
      [&] {
        return Eval(
                   "getComputedStyle(document.querySelector('.device .more'))"
                   ".display") != "none";
      },
      5s));
  ASSERT_NO_FATAL_FAILURE(input_.Click(*window_, ".device .more"));
  ASSERT_TRUE(WaitFor(
      [&] { return Eval("document.querySelectorAll('.device .menu div').length") == "2"; }, 10s));
  ASSERT_NO_FATAL_FAILURE(input_.Click(*window_, ".device .menu div:last-child"));
  EXPECT_TRUE(
      WaitFor([&] { return Eval("document.querySelectorAll('.device').length") == "0"; }, 5s));
}

// The copy button puts the id card's text on the system clipboard: the download line
// only when a download site is set, never a made-up address.
TEST_F(MainWindowTest, CopyTextHasTheDownloadLineOnlyWithADownloadSite) {
  for (const char* site : {"https://dl.example.org", ""}) {
    Open(false, site);
    const std::string id = window_->id();
    const std::string password = Field("password");
    ASSERT_EQ(password.size(), 6u);
    ASSERT_NO_FATAL_FAILURE(input_.Click(*window_, "#copy"));
    ASSERT_TRUE(
        WaitFor([&] { return Eval("document.getElementById('toast').hidden") == "false"; }, 5s));
    EXPECT_EQ(Eval("document.getElementById('toast').textContent"), "已复制设备协助ID和密码");
    std::string expected = "澄屿协助ID：" + Field("self-id") + "\n访问密码：" + password;
    if (*site)
      expected += std::string("\n软件下载地址：") + site + "/softwaredownload.html";
    std::string copied;
    ASSERT_TRUE(WaitFor(
        [&] {
          gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
          copied = text ? text : "";
          g_free(text);
          return copied == expected;
        },
        5s))
        << copied;
    EXPECT_EQ(copied.find("invalid"), std::string::npos);
    window_->request_close();
    window_ = sciter::om::hasset<frame>();
    testing::Pump(300ms);
  }
}

}  // namespace
}  // namespace quorvale
