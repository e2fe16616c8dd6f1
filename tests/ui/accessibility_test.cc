// The main window and the connection dialog as a screen reader and a keyboard user meet
// them: their buttons read over the accessibility bus (AT-SPI) by name, reached with Tab
// and pressed with Return or Space (real XTest keys).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/frame.h"
#include "tests/ui/ui_window_support.h"

namespace quorvale {
namespace {

using namespace std::chrono_literals;
using testing::EvalText;
using testing::WaitFor;

::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new testing::UiEnvironment(/*accessibility=*/true));

// The peer id is passed to onConnect and expected again in the AcceptConnect call that the backend
// records.
constexpr char kPeer[] = "444555666";

// What the accessibility bus shows of this process's windows: title -> buttons.
Json::Value ReadButtons(const std::vector<std::string>& wanted) {
  // The reader script is looked up under QUORVALE_SOURCE_DIR, or relative to the working directory
  // when that is unset; each wanted entry is appended as its own argument after the process id.
  const char* source = getenv("QUORVALE_SOURCE_DIR");
  std::vector<std::string> args = {
      "/usr/bin/python3", std::string(source ? source : ".") + "/tests/ui/support/atspi_buttons.py",
      std::to_string(getpid()), "30"};
  args.insert(args.end(), wanted.begin(), wanted.end());
  std::vector<const char*> argv;
  for (const std::string& a : args)
    argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  // Only stdout is piped, and it is collected as one UTF-8 string.
  GSubprocess* child = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
  if (!child) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return Json::Value();
  }
  struct Out {
    bool done = false;
    std::string text;
  } out;
  // The callback sets done even when finishing fails, leaving text empty, so the wait below ends
  // in either case.
  g_subprocess_communicate_utf8_async(
      child, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        char* text = nullptr;
        if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), res, &text, nullptr,
                                                 nullptr))
          o->text = text ? text : "";
        g_free(text);
        o->done = true;
      },
      &out);
  // This process answers the reader's questions about its own windows meanwhile.
  if (!WaitFor([&] { return out.done; }, 60s)) {
    // After 60 s the reader is killed, and up to 5 s more lets the callback run; the empty text
    // then also fails to parse and adds a second failure.
    g_subprocess_force_exit(child);
    WaitFor([&] { return out.done; }, 5s);
    ADD_FAILURE() << "the accessibility reader did not finish";
  }
  g_object_unref(child);
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // On bad output v stays null, so every Button lookup finds nothing and the test's own assertion
  // prints the whole result.
  if (!reader->parse(out.text.data(), out.text.data() + out.text.size(), &v, &errors))
    ADD_FAILURE() << "reader output: " << out.text;
  return v;
}

// The button named `name` (or starting so) in `window` of what ReadButtons found.
Json::Value Button(const Json::Value& found, const std::string& window, const std::string& name) {
  // A missing window key yields a null value that iterates nothing. rfind(name, 0) == 0 is a
  // prefix test, so "拒绝（" matches a button whose name continues after it.
  for (const Json::Value& b : found[window])
    if (b["name"].asString().rfind(name, 0) == 0)
      return b;
  return Json::Value();
}

class AccessibilityTest : public testing::MainWindowFixture {
 protected:
  // The 300 ms pump lets the opened window run its events before a test reads the bus.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenMainWindow());
    testing::Pump(300ms);
  }
  // The element is named by its aria-label, then its text, then its id, then its tag; the result
  // is empty when nothing has focus.
  static std::string Focused(sciter::window& w) {
    return Eval(
        w,
        "(() => { const e = document.activeElement; return e ? (e.getAttribute('aria-label') "
        "|| e.textContent || e.id || e.tagName) : ''; })()");
  }
  // Presses Tab (at most 12 times) until the focused element is named `name`.
  bool TabTo(sciter::window& w, const std::string& name) {
    // The focus is checked before each press, so an element that already has focus needs no Tab.
    // The 150 ms wait with a never-true condition only lets events run, and one last check follows
    // the twelfth press.
    for (int i = 0; i < 12; ++i) {
      if (Focused(w).rfind(name, 0) == 0)
        return true;
      input_.Key(XK_Tab);
      WaitFor([] { return false; }, 150ms);
    }
    return Focused(w).rfind(name, 0) == 0;
  }
};

TEST_F(AccessibilityTest, TheMainWindowsPictureButtonsAreNamedReachedAndPressedByKeys) {
  // All three picture buttons must be on the bus and focusable, and the show/hide one must be
  // exposed as a toggle button.
  const Json::Value found = ReadButtons({"quorvale=复制|显示/隐藏|首页"});
  for (const char* name : {"复制", "显示/隐藏", "首页"}) {
    const Json::Value b = Button(found, "quorvale", name);
    ASSERT_FALSE(b.isNull()) << name << " not on the accessibility bus: " << found.toStyledString();
    EXPECT_TRUE(b["focusable"].asBool()) << name;
  }
  EXPECT_EQ(Button(found, "quorvale", "显示/隐藏")["role"].asString(), "toggle button");

  // Keyboard focus starts on the title, so the Tab order begins from a known element.
  GiveKeyboard(*window_, ".id-title");
  ASSERT_TRUE(TabTo(*window_, "复制")) << Focused(*window_);
  testing::Screenshot("ui_main_copy_focused");
  // Return on the copy button must show the toast. Then Space and Return each toggle the show/hide
  // button: the password type goes to text with aria-pressed true, and back again.
  input_.Key(XK_Return);
  EXPECT_TRUE(WaitFor(
      [&] { return Eval(*window_, "document.getElementById('toast').hidden") == "false"; }, 5s));
  ASSERT_TRUE(TabTo(*window_, "显示/隐藏")) << Focused(*window_);
  EXPECT_EQ(Eval(*window_, "document.getElementById('password').type"), "password");
  input_.Key(XK_space);
  EXPECT_TRUE(WaitFor(
      [&] { return Eval(*window_, "document.getElementById('password').type") == "text"; }, 5s));
  EXPECT_EQ(Eval(*window_, "document.getElementById('eye').getAttribute('aria-pressed')"), "true");
  input_.Key(XK_Return);
  EXPECT_TRUE(WaitFor(
      [&] { return Eval(*window_, "document.getElementById('password').type") == "password"; },
      5s));
}

TEST_F(AccessibilityTest, TheRequestDialogsButtonsAreNamedAndTheKeyboardAccepts) {
  // State 1 opens the request dialog. Waiting for its two body buttons makes sure the request view
  // is drawn before the bus is read.
  window_->CallFunction("onConnect", sciter::value(kPeer), sciter::value(1));
  sciter::om::hasset<sciter::window> d = testing::WaitWindow("dialog.htm", 10s);
  ASSERT_NE(d.get(), nullptr);
  ASSERT_TRUE(WaitFor(
      [&] { return Eval(*d, "document.querySelectorAll('#body button').length") == "2"; }, 10s));
  // The dialog is looked up under its title "连接", and the main window's copy button is requested
  // in the same run.
  const Json::Value found = ReadButtons({"连接=接受|拒绝（", "quorvale=复制"});
  for (const char* name : {"接受", "拒绝（"}) {
    const Json::Value b = Button(found, "连接", name);
    ASSERT_FALSE(b.isNull()) << name << " not on the accessibility bus: " << found.toStyledString();
    EXPECT_TRUE(b["focusable"].asBool()) << name;
    EXPECT_EQ(b["role"].asString(), "push button") << name;
  }

  GiveKeyboard(*d, ".title");
  ASSERT_TRUE(TabTo(*d, "接受")) << Focused(*d);
  testing::Screenshot("ui_dialog_accept_focused");
  // Space on "接受" must reach the backend as AcceptConnect with the main window's id, 0 and the
  // peer, and the dialog must then close.
  input_.Key(XK_space);
  EXPECT_TRUE(WaitFor(
      [&] { return backend_->Has("AcceptConnect(" + window_->id() + ",0," + kPeer + ")"); }, 5s))
      << ::testing::PrintToString(backend_->calls());
  EXPECT_TRUE(WaitFor([&] { return testing::FindWindow("dialog.htm").get() == nullptr; }, 10s));
}

}  // namespace
}  // namespace quorvale
