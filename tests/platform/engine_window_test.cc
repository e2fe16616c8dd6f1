// The engine layer in the real WebKitGTK under a private Xvfb: documents from
// the "this" scheme, calls both ways, native objects, closing.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "platform/engine/sciter_engine.h"
#include "platform/engine/sciter_window.h"
#include "tests/platform/engine_test_support.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <gdk/gdkx.h>

namespace sciter {
namespace {

using namespace std::chrono_literals;
using quorvale::testing::EngineEnvironment;
using quorvale::testing::MemoryDocuments;

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new EngineEnvironment());

// A window whose object the page sees as Window.this.tester.
class TestWindow : public window {
 public:
  // Defaults to a resizable window with a title bar and controls. Tests pass other flags to change
  // decoration and main-window behaviour.
  explicit TestWindow(unsigned flags = SW_TITLEBAR | SW_CONTROLS | SW_RESIZEABLE) : window(flags) {}

  // Joins the three arguments with "|" and writes the flag as true or false, so ('x', 5, true)
  // gives "x|5|true". The page test expects "|0|false" from a call with no arguments, so omitted
  // arguments arrive as an empty string, 0 and false.
  std::string echo(std::string text, int number, bool flag) {
    return text + "|" + std::to_string(number) + "|" + (flag ? "true" : "false");
  }
  // Keeps what the page sent in last_raw, so the native side can check it after the call (for
  // example that a null member stays null). The value is returned unchanged so the page can also
  // see the round trip.
  value raw(value v) {
    last_raw = v;
    return v;
  }
  int count_args(value a, value b, value c) {
    // Counts the arguments that are not undefined. The page calls countArgs(1) and expects 1,
    // which shows that trailing arguments the page leaves out reach the method as undefined.
    return (a.is_undefined() ? 0 : 1) + (b.is_undefined() ? 0 : 1) + (c.is_undefined() ? 0 : 1);
  }
  // Returns an error value rather than throwing. The page sees a rejected promise whose e.message
  // is the text, e.g. "native says no".
  value fail(std::string text) { return value::make_error(text); }
  // The exception's text becomes the rejection message on the page ("native boom"), as the methods
  // test checks. The int result is never produced.
  int boom() { throw std::runtime_error("native boom"); }
  // Calls back into the page while the page awaits this method.
  value reenter(std::string name) {
    value r;
    value arg(21);
    // Calls the named page function with 21 while the page is still awaiting this method. With
    // 'double' the result is 42. If the call fails, r is returned as the error value call_function
    // left in it.
    call_function(name, &arg, 1, &r);
    return r;
  }
  std::string get_label() const { return label_; }
  // Takes a string, so the page's `t.label = 42` arrives as "42", as the methods test expects.
  void set_label(std::string s) { label_ = std::move(s); }
  // Has no setter in the passport, so the page's assignment to fixed is refused in strict mode.
  int get_fixed() const { return 7; }

  const om::passport_t* asset_get_passport() const override {
    // Built once on the first call and shared by every TestWindow. The names given here are what
    // the page uses: count_args is countArgs, and a property with only a getter is read-only.
    static const om::passport_t p =
        om::passport_builder<TestWindow>("tester")
            .method("echo", &TestWindow::echo)
            .method("raw", &TestWindow::raw)
            .method("countArgs", &TestWindow::count_args)
            .method("fail", &TestWindow::fail)
            .method("boom", &TestWindow::boom)
            .method("reenter", &TestWindow::reenter)
            .property("label", &TestWindow::get_label, &TestWindow::set_label)
            .property("fixed", &TestWindow::get_fixed)
            .build();
    return &p;
  }

  // Stays undefined until raw is called. The malformed-message test relies on this by accepting
  // either undefined or an array.
  value last_raw;

 private:
  std::string label_;
};

// Copies the arguments into a vector so that data() and size() describe one contiguous block for
// the call. The result is returned even when call_function reports failure, because the tests then
// inspect the error string in it. ok is written only when asked for.
value Call(window& w, std::string_view name, std::vector<value> args, bool* ok = nullptr) {
  value r;
  bool done = w.call_function(name, args.data(), args.size(), &r);
  if (ok)
    *ok = done;
  return r;
}

class EngineWindowTest : public ::testing::Test {
 protected:
  om::hasset<TestWindow> Open(const std::string& name, const std::string& body) {
    // Wraps the body in a minimal document with a UTF-8 charset, so the page sees non-ASCII
    // literals correctly.
    docs_.Put(name, "<!doctype html><meta charset=utf-8><body>" + body + "</body>");
    om::hasset<TestWindow> w(new TestWindow());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void. A failed load still returns the window and the test reports on.
    EXPECT_TRUE(w->load_file("this://test/" + name));
    EXPECT_TRUE(w->wait_document_ready(20s)) << name;
    return w;
  }
  MemoryDocuments docs_;
};

TEST_F(EngineWindowTest, CallFunctionResultsErrorsAndMissingFunctions) {
  auto w = Open("calls.htm", R"(<script>
    function add(a, b) { return a + b; }
    function later(v) { return new Promise((r) => setTimeout(() => r(v * 2), 50)); }
    function thrower() { throw new Error('script boom'); }
    function rejecter() { return Promise.reject(new Error('rejected boom')); }
    function throwsText() { throw 'plain text'; }
    function kinds() { return [null, undefined, true, 2.5, 'zh \u4e2d\u6587', {k: [1, {n: 2}]},
                               new Uint8Array([1, 2, 255])]; }
    function echo(v) { return v; }
    var notAFunction = 3;
  </script>)");
  bool ok = false;
  EXPECT_EQ(Call(*w, "add", {value(2), value(3)}, &ok), value(5));
  EXPECT_TRUE(ok);
  EXPECT_EQ(Call(*w, "add", {value("a"), value("b")}), value("ab"));
  // later resolves only after a 50 ms timer. Call waits until the promise settles, so it gets 21 *
  // 2 = 42 rather than a pending promise.
  EXPECT_EQ(Call(*w, "later", {value(21)}, &ok), value(42));
  EXPECT_TRUE(ok);

  struct Failure {
    const char* name;
    const char* text;
  };
  // Covers a thrown Error, a rejected promise and a thrown plain string. Each gives ok false and
  // an error string holding the message, or the thrown text itself.
  for (const Failure& f : {Failure{"thrower", "script boom"}, Failure{"rejecter", "rejected boom"},
                           Failure{"throwsText", "plain text"}}) {
    value r = Call(*w, f.name, {}, &ok);
    EXPECT_FALSE(ok) << f.name;
    EXPECT_TRUE(r.is_error_string()) << f.name;
    EXPECT_EQ(r.get_chars(), f.text);
  }
  // A name that is not defined and a global that is a number both fail in the same way.
  for (const char* missing : {"noSuchFunction", "notAFunction"}) {
    value r = Call(*w, missing, {}, &ok);
    EXPECT_FALSE(ok);
    ASSERT_TRUE(r.is_error_string());
    EXPECT_NE(r.get_chars().find("no such function"), std::string::npos) << r.get_chars();
  }

  value k = Call(*w, "kinds", {});
  // The seven kinds are null, undefined, bool, double, non-ASCII string, nested object and byte
  // array. An undefined element keeps its place, so the length stays 7.
  ASSERT_EQ(k.length(), 7);
  EXPECT_TRUE(k.get_item(0).is_null());
  EXPECT_TRUE(k.get_item(1).is_undefined());
  EXPECT_EQ(k.get_item(2), value(true));
  EXPECT_EQ(k.get_item(3), value(2.5));
  EXPECT_EQ(k.get_item(4), value(u"zh \u4e2d\u6587"));
  EXPECT_EQ(k.get_item(5).get_item("k").get_item(1).get_item("n"), value(2));
  // The length is given explicitly, and the Uint8Array's 255 must come back as the byte 0xff.
  EXPECT_EQ(k.get_item(6), value::make_bytes("\x01\x02\xff", 3));

  // Native values survive the trip to the page and back.
  value m = value::make_map();
  // The explicit length 2 keeps the leading NUL byte, which would otherwise end the C string at
  // once.
  m.set_item("bytes", value::make_bytes("\0\x7f", 2));
  // The list mixes undefined, null, a negative number and a double near the top of the range. The
  // key "$q" below starts with a sign that must pass through as plain text.
  m.set_item("list", value::make_array({value(), value::null(), value(-1), value(1e300)}));
  m.set_item("$q", value("tag-like key"));
  value back = Call(*w, "echo", {m});
  // Compares the whole map, so any element that changes kind on the way through the page fails the
  // test.
  EXPECT_EQ(back, m) << back.to_string() << " vs " << m.to_string();
}

TEST_F(EngineWindowTest, NativeMethodsFromThePage) {
  auto w = Open("methods.htm", R"(<script>
    const t = Window.this.tester;
    async function run() {
      'use strict';
      const out = {};
      out.echo = await t.echo('x', 5, true);
      out.omitted = await t.echo();
      out.counted = await t.countArgs(1);
      out.raw = await t.raw({a: [1, 'b'], n: null});
      try { await t.fail('native says no'); } catch (e) { out.fail = e.message; }
      try { await t.boom(); } catch (e) { out.boom = e.message; }
      out.reenter = await t.reenter('double');
      t.label = 42;
      out.label = await t.label;
      out.fixed = await t.fixed;
      try { t.fixed = 1; out.setFixed = 'allowed'; } catch (e) { out.setFixed = 'refused'; }
      out.missing = t.nothing === undefined;
      out.awaitable = (await t) === t;
      return out;
    }
    function double(v) { return v * 2; }
  </script>)");
  bool ok = false;
  // run is async. The call waits for its promise and returns the object it resolves to.
  value out = Call(*w, "run", {}, &ok);
  ASSERT_TRUE(ok) << out.to_string();
  EXPECT_EQ(out.get_item("echo"), value("x|5|true"));
  EXPECT_EQ(out.get_item("omitted"), value("|0|false"));
  EXPECT_EQ(out.get_item("counted"), value(1));
  EXPECT_EQ(out.get_item("raw").get_item("a").get_item(1), value("b"));
  // Checks on the native side that the page's null reached raw as null, not as undefined.
  EXPECT_TRUE(w->last_raw.get_item("n").is_null());
  EXPECT_EQ(out.get_item("fail"), value("native says no"));
  EXPECT_EQ(out.get_item("boom"), value("native boom"));
  // double(21) on the page, reached through the native reenter while run was still awaiting it.
  EXPECT_EQ(out.get_item("reenter"), value(42));
  EXPECT_EQ(out.get_item("label"), value("42"));  // a number is stored as its decimal text
  EXPECT_EQ(w->get_label(), "42");
  EXPECT_EQ(out.get_item("fixed"), value(7));
  // The assignment throws because run is in strict mode and fixed has no setter.
  EXPECT_EQ(out.get_item("setFixed"), value("refused"));
  EXPECT_EQ(out.get_item("missing"), value(true));
  // Awaiting the native object itself gives back the same object.
  EXPECT_EQ(out.get_item("awaitable"), value(true));
}

TEST_F(EngineWindowTest, WaitsForTheLoadTimeScript) {
  // The label is set only after two awaited native calls, the second of which
  // calls back into the page before it answers.
  auto w = Open("ready.htm", R"(<script type=module>
    const t = Window.this.tester;
    globalThis.double = (v) => v * 2;
    const e = await t.echo('ready', 1, 1);
    const d = await t.reenter('double');
    t.label = e + '|' + d;
  </script>)");
  // Open's wait for document readiness returned only after the module's top-level awaits finished.
  // The label is echo('ready', 1, 1) = "ready|1|true" joined to double(21) = 42.
  EXPECT_EQ(w->get_label(), "ready|1|true|42");
}

TEST_F(EngineWindowTest, ClosedWindowFailsCallsCleanly) {
  auto w = Open("close.htm", R"(<script>
    function closeAndHang() { Window.this.close(); return new Promise(() => {}); }
  </script>)");
  bool ok = true;
  // The page closes its window and returns a promise that never settles. The call must return with
  // an error instead of waiting forever.
  value r = Call(*w, "closeAndHang", {}, &ok);
  EXPECT_FALSE(ok);
  ASSERT_TRUE(r.is_error_string());
  EXPECT_NE(r.get_chars().find("window is gone"), std::string::npos) << r.get_chars();
  // Once closed, the window has no native handle left.
  EXPECT_EQ(w->get_hwnd(), nullptr);
  // Every later call and load on the closed window fails at once with the same "window is gone"
  // text.
  r = Call(*w, "anything", {}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(r.get_chars().find("window is gone"), std::string::npos) << r.get_chars();
  EXPECT_FALSE(w->load_file("this://test/close.htm"));
  w->request_close();  // nothing left to close
}

// A global object that hands out native objects of its own.
class Row : public om::asset<Row> {
 public:
  explicit Row(int n) : n_(n) {}
  int number() const { return n_; }
  // Integer keys 0 to 2 give n * 10 + key (row 4, key 2 gives 42). Other integers are handled and
  // give undefined. The exact string "id" gives n. Any other key returns nullopt, leaving it
  // unhandled, so r.ID is undefined on the page.
  std::optional<value> item(const value& key) {
    if (key.is_int())
      return key.to_int() >= 0 && key.to_int() < 3
                 ? std::optional<value>(value(n_ * 10 + key.to_int()))
                 : std::optional<value>(value());
    if (key.is_string() && key.get_chars() == "id")
      return value(n_);
    return std::nullopt;
  }
  const om::passport_t* asset_get_passport() const override {
    static const om::passport_t p =
        om::passport_builder<Row>("Row").method("number", &Row::number).items(&Row::item).build();
    return &p;
  }

 private:
  int n_;
};

class Table : public om::asset<Table> {
 public:
  // Hands the page a new Row wrapped as a native object. The page can call number() on it and
  // index it.
  value row(int n) { return value::wrap_asset(new Row(n)); }
  int sum(value a, value b) {
    // Both arguments must be Row objects that went out through the page and came back. If either
    // is not a Row, sum returns -1. Rows 4 and 5 give 9.
    auto* ra = dynamic_cast<Row*>(a.get_asset());
    auto* rb = dynamic_cast<Row*>(b.get_asset());
    return ra && rb ? ra->number() + rb->number() : -1;
  }
  std::string get_version() const { return "1.0"; }
  const om::passport_t* asset_get_passport() const override {
    static const om::passport_t p = om::passport_builder<Table>("Table")
                                        .method("row", &Table::row)
                                        .method("sum", &Table::sum)
                                        .property("version", &Table::get_version)
                                        .build();
    return &p;
  }
};

TEST_F(EngineWindowTest, MalformedBridgeMessagesAreAnsweredAndDropped) {
  // Posts raw strings straight to the message handler, bypassing whatever normally builds the
  // messages. deep nests 5000 arrays to stress the parser.
  auto w = Open("bad.htm", R"(<script>
    async function run() {
      const ch = window.webkit.messageHandlers.quorvale;
      let deep = '1';
      for (let i = 0; i < 5000; ++i) deep = '[' + deep + ']';
      const sent = ['not json', '[]', '{"op":"bogus"}', '{"op":"call","h":424242,"m":"x","a":[]}',
                    '{"op":"call","h":1,"m":"nope","a":[]}', '{"op":"call","h":1,"m":"echo","a":5}',
                    '{"op":"get","h":"1","p":7}', '{"op":"release","h":1,"n":99}',
                    '{"op":"attach","n":"x","b":5}', '{"op":"call","h":1,"m":"raw","a":[' + deep + ']}',
                    42];
      const out = [];
      for (const m of sent) {
        try { out.push(JSON.parse(await ch.postMessage(m)).e || 'ok'); }
        catch (e) { out.push('threw ' + e.message); }
      }
      // The window's own object still works afterwards.
      out.push(await Window.this.tester.echo('still', 1, 1));
      return out;
    }
  </script>)");
  value out = Call(*w, "run", {});
  // Eleven raw messages plus the final echo. Entry 9, the deeply nested call, may end either way
  // and is not checked.
  ASSERT_EQ(out.length(), 12) << out.to_string();
  EXPECT_EQ(out.get_item(0), value("malformed message"));
  EXPECT_EQ(out.get_item(1), value("malformed message"));
  EXPECT_EQ(out.get_item(2), value("unknown request"));
  EXPECT_EQ(out.get_item(3), value("the native object is gone"));
  EXPECT_EQ(out.get_item(4), value("tester has no method nope"));
  EXPECT_EQ(out.get_item(5), value("ok"));  // arguments that are no array: none
  // The handle is the string "1", not a number, so it names no object.
  EXPECT_EQ(out.get_item(6), value("the native object is gone"));
  EXPECT_EQ(out.get_item(7), value("ok"));  // the window's own object is never released
  // An attach message with these members is answered without an error.
  EXPECT_EQ(out.get_item(8), value("ok"));
  EXPECT_EQ(out.get_item(10), value("malformed message"));
  EXPECT_EQ(out.get_item(11), value("still|1|true"));
  // The deep message may or may not have reached raw, so last_raw is either untouched or an array.
  EXPECT_TRUE(w->last_raw.is_undefined() || w->last_raw.is_array());
}

TEST_F(EngineWindowTest, GlobalObjectsAndTheObjectsTheyReturn) {
  // static, so the global is registered only once even when the test body runs more than once in
  // the same process.
  static bool registered = SciterSetGlobalAsset(new Table());
  ASSERT_TRUE(registered);
  EXPECT_FALSE(SciterSetGlobalAsset(new Table()));  // one global of a name
  auto w = Open("globals.htm", R"(<script>
    async function run() {
      'use strict';
      const r = await Table.row(4);
      const again = await Table.row(5);
      const out = [await Table.version, String(r), await r.number(), await r[0], await r[2],
                   await r[3], await r.id, await r.ID, await Table.sum(r, again)];
      try { Table.version = 'x'; out.push('allowed'); } catch (e) { out.push('refused'); }
      return out;
    }
  </script>)");
  value out = Call(*w, "run", {});
  // Traced: version 1.0, [object Row], number 4, r[0] 40, r[2] 42, r[3] undefined (empty), id 4,
  // ID undefined (empty), sum 4+5 = 9, then refused.
  EXPECT_EQ(out.to_string(), "1.0,[object Row],4,40,42,,4,,9,refused");
  EXPECT_TRUE(out.get_item(5).is_undefined());  // out of range
  EXPECT_TRUE(out.get_item(7).is_undefined());  // not handled: exact, case-sensitive keys
}

TEST_F(EngineWindowTest, ModulesAndEngineModules) {
  // Served with an explicit UTF-8 content type, so its non-ASCII literal arrives intact.
  docs_.Put("mod/helper.js", "export const greeting = '\u4f60\u597d';\n",
            "text/javascript; charset=utf-8");
  docs_.Put("mod/main.js", R"(
    import {greeting} from './helper.js';
    import * as env from '@env';
    import * as sys from '@sys';
    globalThis.report = () => [greeting, env.userName(), env.machineName(), env.OS,
                               typeof sys.cwd, env.path('USER_APPDATA')];
  )");
  docs_.Put("mod/index.htm", R"(<!doctype html><meta charset=utf-8>
    <script type="importmap">{"imports": {"@env": "this://engine/env.js",
                                          "@sys": "this://engine/sys.js"}}</script>
    <script type="module" src="main.js"></script>)");
  // Set before the window is made, so the page's runtime has the sysinfo features that @env's user
  // and machine names use.
  SciterSetOption(nullptr, SCITER_SET_SCRIPT_RUNTIME_FEATURES, ALLOW_SYSINFO);
  om::hasset<TestWindow> w(new TestWindow());
  ASSERT_TRUE(w->load_file("this://test/mod/index.htm"));
  ASSERT_TRUE(w->wait_document_ready(20s));
  value r = Call(*w, "report", {});
  ASSERT_EQ(r.length(), 6) << r.to_string();
  EXPECT_EQ(r.get_item(0), value(u"\u4f60\u597d"));
  EXPECT_EQ(r.get_item(1), value(g_get_user_name()));
  EXPECT_EQ(r.get_item(2), value(g_get_host_name()));
  EXPECT_EQ(r.get_item(3), value("Linux"));
  EXPECT_EQ(r.get_item(4), value("function"));
  // USER_APPDATA resolves to the user data folder with quorvale appended.
  EXPECT_EQ(r.get_item(5), value(std::string(g_get_user_data_dir()) + "/quorvale"));
}

TEST_F(EngineWindowTest, MissingDocumentsAndForeignNavigation) {
  om::hasset<TestWindow> w(new TestWindow());
  // The load is only started here. A missing document shows up in the wait below, not in
  // load_file.
  ASSERT_TRUE(w->load_file("this://test/none.htm"));
  EXPECT_FALSE(w->wait_document_ready(20s));  // the provider has no such document
  // An empty address is refused at once.
  EXPECT_FALSE(w->load_file(""));

  auto page = Open("stay.htm", R"(<script>
    function leave() { location.href = 'http://127.0.0.1:9/'; return 1; }
    function where() { return location.href; }
  </script>)");
  EXPECT_EQ(Call(*page, "leave", {}), value(1));
  // The predicate is never true, so the loop simply runs for 500 ms, giving the navigation time to
  // happen or be refused.
  application::serve_until([] { return false; }, 500ms);
  // Only our own documents get the bridge: the navigation was refused.
  EXPECT_EQ(Call(*page, "where", {}), value("this://test/stay.htm"));
}

TEST_F(EngineWindowTest, ClosingTheMainWindowEndsTheLoop) {
  docs_.Put("main.htm", "<!doctype html><p>main");
  om::hasset<TestWindow> other(new TestWindow());
  // Closing a window that lacks SW_MAIN leaves the application running.
  other->request_close();
  EXPECT_FALSE(application::quit_requested());  // an ordinary window does not end it
  om::hasset<TestWindow> w(new TestWindow(SW_MAIN | SW_CONTROLS | SW_TITLEBAR));
  ASSERT_TRUE(w->load_file("this://test/main.htm"));
  ASSERT_TRUE(w->wait_document_ready(20s));
  // Shows the main window. Showing alone requests no quit.
  w->expand();
  EXPECT_FALSE(application::quit_requested());
  w->request_close();
  EXPECT_TRUE(application::quit_requested());
  EXPECT_EQ(application::run(), 0);  // returns at once: the quit came first
}

// A document with an extended frame draws its own caption: its window loses the window
// manager's title bar. A plain document keeps it, and a window made without one gets none.
TEST_F(EngineWindowTest, AnExtendedFrameTakesTheTitleBarAway) {
  docs_.Put("extended.htm",
            "<!doctype html><html window-frame=extended><meta charset=utf-8><p>own caption");
  docs_.Put("plain.htm", "<!doctype html><meta charset=utf-8><p>plain");
  // Upper-case tag and attribute names, spaces around the equals sign and single quotes must still
  // be recognised as an extended frame.
  docs_.Put("quoted.htm",
            "<!doctype html>\n<HTML lang=zh Window-Frame = 'extended'>\n<p>own caption");
  struct Case {
    const char* doc;
    unsigned flags;
    bool decorated;
  } cases[] = {
      {"extended.htm", SW_TITLEBAR | SW_CONTROLS, false},
      {"quoted.htm", SW_TITLEBAR | SW_CONTROLS, false},
      {"plain.htm", SW_TITLEBAR | SW_CONTROLS, true},
      {"plain.htm", SW_CONTROLS, false},
  };
  for (const Case& c : cases) {
    om::hasset<TestWindow> w(new TestWindow(c.flags));
    ASSERT_TRUE(w->load_file(std::string("this://test/") + c.doc));
    // The native window already exists after load_file, so decoration can be checked before the
    // document is ready.
    GtkWindow* gtk = w->get_hwnd();
    ASSERT_NE(gtk, nullptr);
    // Settled before the window is first shown, so that no title bar comes and goes.
    EXPECT_EQ(gtk_window_get_decorated(gtk), c.decorated) << c.doc << " before the load";
    ASSERT_TRUE(w->wait_document_ready(20s)) << c.doc;
    w->expand();
    // The bridge tells the frame when the document's content has loaded.
    application::serve_until([&] { return gtk_window_get_decorated(gtk) == c.decorated; }, 5s);
    EXPECT_EQ(gtk_window_get_decorated(gtk), c.decorated) << c.doc << " flags " << c.flags;
    // The last case shows that a plain document in a window made without SW_TITLEBAR stays
    // undecorated.
    w->request_close();
  }
}

// GTK's own choice for its windows is a GLX visual; a capture that follows each window's
// visual then showed a window over another of ours black. Every window takes the screen's.
TEST_F(EngineWindowTest, WindowsTakeTheScreensDefaultVisual) {
  om::hasset<TestWindow> w = Open("visual.htm", "<p>visual");
  w->expand();
  GtkWindow* gtk = w->get_hwnd();
  ASSERT_NE(gtk, nullptr);
  // The window must be mapped before it has a GdkWindow whose visual can be read.
  ASSERT_TRUE(application::serve_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk)); }, 5s));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
  ASSERT_TRUE(GDK_IS_X11_WINDOW(gdk));
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  // The screen's default visual, which each window's visual must equal.
  const VisualID own = XVisualIDFromVisual(DefaultVisual(display, DefaultScreen(display)));
  EXPECT_EQ(XVisualIDFromVisual(gdk_x11_visual_get_xvisual(gdk_window_get_visual(gdk))), own);
  w->request_close();
}

// A window that comes while none of ours has the keyboard asks for attention; one that
// comes while the user works in ours does not.
TEST_F(EngineWindowTest, AWindowShownUnaskedAsksForAttention) {
  om::hasset<TestWindow> first(new TestWindow(SW_TITLEBAR | SW_CONTROLS));
  docs_.Put("first.htm", "<!doctype html><meta charset=utf-8><p>first");
  ASSERT_TRUE(first->load_file("this://test/first.htm"));
  ASSERT_TRUE(first->wait_document_ready(20s));
  first->expand();
  GtkWindow* gtk = first->get_hwnd();
  // None of ours had the keyboard when the first window was shown, so it asks for attention.
  EXPECT_TRUE(gtk_window_get_urgency_hint(gtk));
  // Without a window manager the present itself gives the keyboard.
  ASSERT_TRUE(application::serve_until([&] { return gtk_window_is_active(gtk); }, 5s));
  om::hasset<TestWindow> second(new TestWindow(SW_TITLEBAR | SW_CONTROLS));
  ASSERT_TRUE(second->load_file("this://test/first.htm"));
  ASSERT_TRUE(second->wait_document_ready(20s));
  second->expand();
  // The first window is now active, so the second one comes without the hint.
  EXPECT_FALSE(gtk_window_get_urgency_hint(second->get_hwnd()));
  second->request_close();
  first->request_close();
}

}  // namespace
}  // namespace sciter
