// Windows that documents open, in the real WebKitGTK under a private Xvfb:
// addresses relative to the opener, size and alignment on the work area,
// parameters with native objects, modal windows and their close values, and
// the close logic that every way of closing runs first.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/sciter_engine.h"
#include "platform/engine/sciter_window.h"
#include "platform/gcd_service.h"
#include "tests/platform/engine_test_support.h"
#include "tests/platform/xvfb_session.h"

namespace sciter {
namespace {

using namespace std::chrono_literals;
using quorvale::testing::EngineEnvironment;
using quorvale::testing::MemoryDocuments;

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new EngineEnvironment());

// The opener: its object is what documents pass on as a parameter.
class Opener : public window {
 public:
  // A resizable 640 x 480 window whose object documents can reach.
  Opener() : window(SW_TITLEBAR | SW_CONTROLS | SW_RESIZEABLE, RECT{0, 0, 640, 480}) {}

  std::string echo(std::string text) { return "echo:" + text; }

  // Documents see this window's object as `tester`, whose `echo` calls Opener::echo. The passport
  // is built once and shared by every Opener.
  const om::passport_t* asset_get_passport() const override {
    static const om::passport_t p =
        om::passport_builder<Opener>("tester").method("echo", &Opener::echo).build();
    return &p;
  }
};

// Runs the document's global function `name` with `args` and returns its value.
value Call(window& w, std::string_view name, std::vector<value> args = {}) {
  value r;
  w.call_function(name, args.data(), args.size(), &r);
  return r;
}

// Serves the main loop until `done` holds or the timeout expires, and returns whether it held.
bool Settle(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  return application::serve_until(done, timeout);
}

// Windows opened after `before` windows were open.
std::vector<om::hasset<window>> NewWindows(size_t before) {
  auto all = window::open_windows();
  // Relies on open_windows() listing windows in opening order. Windows that closed in the meantime
  // would shift the slice.
  if (all.size() <= before)
    return {};
  return std::vector<om::hasset<window>>(all.begin() + before, all.end());
}

// The web processes among this process's descendants (the sandbox may stand between).
int WebProcesses() {
  std::vector<std::pair<int, int>> parents;  // pid, ppid
  std::vector<std::string> names;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* e = readdir(proc)) {
      // Non-numeric /proc entries parse as 0 and are skipped, like processes whose stat cannot be
      // read.
      const int pid = atoi(e->d_name);
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string line;
      if (pid <= 0 || !std::getline(stat, line))
        continue;
      // The process name sits between the first '(' and the last ')'. Searching for the last ')'
      // keeps a name that itself holds ')' intact.
      const size_t open = line.find('('), close = line.rfind(')');
      int ppid = 0;
      if (open == std::string::npos || close == std::string::npos ||
          sscanf(line.c_str() + close + 1, " %*c %d", &ppid) != 1)
        continue;
      parents.emplace_back(pid, ppid);
      names.push_back(line.substr(open + 1, close - open - 1));
    }
    closedir(proc);
  }
  int count = 0;
  for (size_t i = 0; i < parents.size(); ++i) {
    // The kernel keeps only 15 characters of a process name, so "WebKitWebProcess" is matched by
    // its 15-character prefix.
    if (names[i].rfind("WebKitWebProces", 0) != 0)
      continue;
    // Walks up to 8 ancestors. It stops at init (pid 1), or at 0 when a parent is not in the
    // table. A web process counts once as soon as this process is found above it.
    for (int up = parents[i].second, hops = 0; up > 1 && hops < 8; ++hops) {
      if (up == getpid()) {
        ++count;
        break;
      }
      int next = 0;
      for (const auto& [pid, ppid] : parents)
        if (pid == up)
          next = ppid;
      up = next;
    }
  }
  return count;
}

struct Place {
  int x, y, width, height;
};

// Reads GTK's own position and size for the window.
Place PlaceOf(window& w) {
  Place p{};
  gtk_window_get_position(w.get_hwnd(), &p.x, &p.y);
  gtk_window_get_size(w.get_hwnd(), &p.width, &p.height);
  return p;
}

class ScriptWindowsTest : public ::testing::Test {
 protected:
  // Binds the service's main thread once for the suite, on the thread that runs the tests and
  // serves the main loop.
  static void SetUpTestSuite() { ASSERT_TRUE(quorvale::GCDService::Shared().BindMainThread()); }

  void TearDown() override {
    for (auto& w : window::open_windows()) {
      if (GtkWindow* g = w->get_hwnd())
        gtk_widget_destroy(GTK_WIDGET(g));
    }
    Settle([] { return false; }, 100ms);
  }

  // Puts `body` in a UTF-8 page served from memory under `name`. It opens an Opener on it, waits
  // for the document and shows the window.
  om::hasset<Opener> OpenOpener(const std::string& name, const std::string& body) {
    docs_.Put(name, "<!doctype html><meta charset=utf-8><body>" + body + "</body>");
    om::hasset<Opener> w(new Opener());
    EXPECT_TRUE(w->load_file("this://test/" + name));
    EXPECT_TRUE(w->wait_document_ready(20s)) << name;
    w->expand();
    return w;
  }

  // Waits for `count` windows beyond `before` and for their documents.
  std::vector<om::hasset<window>> AwaitOpened(size_t before, size_t count) {
    // More than `count` windows may have appeared, so callers check the exact size themselves.
    EXPECT_TRUE(Settle([&] { return NewWindows(before).size() >= count; }));
    auto opened = NewWindows(before);
    for (auto& w : opened)
      EXPECT_TRUE(w->wait_document_ready(20s)) << w->document_address();
    return opened;
  }

  MemoryDocuments docs_;
};

TEST_F(ScriptWindowsTest, OpensRelativeAddressesWithSizeAlignmentAndParameters) {
  // The child sets its title from parameters.name. report() gathers what it received, including an
  // `echo` call back through the opener's object when one was passed.
  docs_.Put("app/sub/child.htm", R"(<!doctype html><meta charset=utf-8><script>
    const p = Window.this.parameters;
    document.title = p.name;
    async function report() {
      return {name: p.name, n: p.n, list: p.list, keys: Object.keys(p).join(','),
              echo: p.tester ? await p.tester.echo('hi') : null, where: location.href};
    }
  </script><body style="background:#cde">child)");
  auto opener = OpenOpener("app/main.htm", R"(<script>
    function openAll() {
      new Window({url: 'sub/child.htm', width: 300, height: 200, alignment: 5,
                  parameters: {name: 'centre', n: 3, list: [1, 'a'], tester: Window.this.tester}});
      new Window({url: 'sub/child.htm', width: 320, height: 180, alignment: 9,
                  parameters: {name: 'corner'}});
      new Window({url: './sub/../sub/child.htm', width: 5000, height: 5000, alignment: 5});
      return JSON.stringify(Window.this.parameters);
    }
  </script>)");
  const size_t before = window::open_windows().size();
  // A window nobody parameterised reads an empty object.
  EXPECT_EQ(Call(*opener, "openAll"), value("{}"));
  auto opened = AwaitOpened(before, 3);
  ASSERT_EQ(opened.size(), 3u);

  value centre = Call(*opened[0], "report");
  EXPECT_EQ(centre.get_item("name"), value("centre"));
  EXPECT_EQ(centre.get_item("n"), value(3));
  EXPECT_EQ(centre.get_item("list").get_item(1), value("a"));
  // All four keys arrive in the order they were given, `tester` included.
  EXPECT_EQ(centre.get_item("keys"), value("name,n,list,tester"));
  EXPECT_EQ(centre.get_item("echo"), value("echo:hi"));  // the opener's object works here
  // 'sub/child.htm' resolves against the opener's address app/main.htm. The third window's
  // './sub/../sub/child.htm' normalises to the same page.
  EXPECT_EQ(centre.get_item("where"), value("this://test/app/sub/child.htm"));
  // The 'corner' window received no tester, so report() gives null for echo.
  EXPECT_EQ(Call(*opened[1], "report").get_item("echo"), value::null());
  // The third window got no parameters at all and reads an empty object.
  EXPECT_EQ(Call(*opened[2], "report").get_item("keys"), value(""));

  // The work area is the whole 1280 x 1024 screen here (no panels).
  struct Expected {
    const char* what;
    Place place;
  };
  // Centred 300 x 200 (alignment 5) is at ((1280 - 300) / 2, (1024 - 200) / 2) = (490, 412). Top
  // right 320 x 180 (alignment 9) is at (1280 - 320, 0) = (960, 0). The 5000 x 5000 request is cut
  // to the work area.
  const Expected expected[] = {
      {"centred", {490, 412, 300, 200}},
      {"top right", {960, 0, 320, 180}},
      {"larger than the work area", {0, 0, 1280, 1024}},
  };
  for (size_t i = 0; i < 3; ++i) {
    Place p = PlaceOf(*opened[i]);
    const Place& e = expected[i].place;
    EXPECT_EQ(p.x, e.x) << expected[i].what;
    EXPECT_EQ(p.y, e.y) << expected[i].what;
    EXPECT_EQ(p.width, e.width) << expected[i].what;
    EXPECT_EQ(p.height, e.height) << expected[i].what;
  }
  // The window's title is the one the child document set from its parameters.
  EXPECT_STREQ(gtk_window_get_title(opened[0]->get_hwnd()), "centre");
  // A window opened with new Window is not modal.
  EXPECT_FALSE(gtk_window_get_modal(opened[0]->get_hwnd()));
}

// The colour of one pixel on the screen, as 0xRRGGBB.
uint32_t ScreenPixel(int x, int y) {
  // Grabs one pixel of the root window. A failed grab returns 0, which callers read the same as
  // black: nothing shown yet.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (!shot)
    return 0;
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  const uint32_t rgb = (p[0] << 16) | (p[1] << 8) | p[2];
  g_object_unref(shot);
  return rgb;
}

// A window a document opens is mapped at its page's first paint, not as an empty box
// before: a page that loads is on the screen from its first picture on; one that never
// finishes loading (a picture it waits for never comes) shows all the same, after the limit.
TEST_F(ScriptWindowsTest, AnOpenedWindowShowsAtItsPagesFirstPaint) {
  // never.htm's picture is requested from this port. The test only expects the request to arrive
  // there, with the page never finishing its load.
  quorvale::testing::SilentPort silent;
  ASSERT_NE(silent.port(), 0);
  // The same colour as the pages' #c00020 background.
  constexpr uint32_t kPage = 0xc00020;
  const std::string page =
      "<!doctype html><meta charset=utf-8><body style='margin:0;background:#c00020'>";
  docs_.Put("paint/loads.htm", page);
  docs_.Put("paint/never.htm",
            page + "<img src='http://127.0.0.1:" + std::to_string(silent.port()) + "/never.png'>");
  auto opener = OpenOpener("paint/main.htm", R"(<script>
    function openOne(url) { new Window({url, width: 300, height: 200, alignment: 5}); }
  </script>)");
  struct Case {
    const char* url;
    bool loads;
    // Far beyond any load for the page that loads: a busy machine cannot make it show early.
    std::chrono::milliseconds limit;
    const char* screenshot;
  };
  // The 60 s limit for loads.htm is far longer than its load, so only its first paint can map it.
  // never.htm gets 500 ms, so the limit is what maps it.
  for (const Case& c : {Case{"loads.htm", true, 60s, "opened_window_first_paint.png"},
                        Case{"never.htm", false, 500ms, "opened_window_never_loads.png"}}) {
    SCOPED_TRACE(c.url);
    // Each case sets its own show limit; the default is restored after the loop.
    window::set_opened_window_show_limit(c.limit);
    const size_t before = window::open_windows().size();
    Call(*opener, "openOne", {value(c.url)});
    om::hasset<window> opened;
    bool loaded = false, mapped_while_loading = false;
    uint32_t first_picture = 0;
    // The unary + turns the capture-free lambda into a plain function pointer for G_CALLBACK. The
    // flag goes up at WEBKIT_LOAD_FINISHED.
    auto on_load = +[](WebKitWebView*, WebKitLoadEvent event, gpointer loaded) {
      if (event == WEBKIT_LOAD_FINISHED)
        *static_cast<bool*>(loaded) = true;
    };
    // Watched after every event of the main loop: the first time the window is mapped, and
    // the first thing other than the root's black that it shows.
    EXPECT_TRUE(Settle(
        [&] {
          // The first poll that finds the new window connects the load handler. Later polls go
          // straight to the checks.
          if (!opened) {
            auto added = NewWindows(before);
            if (added.empty())
              return false;
            opened = added[0];
            g_signal_connect(opened->get_web_view(), "load-changed", G_CALLBACK(on_load), &loaded);
          }
          GtkWidget* gtk = GTK_WIDGET(opened->get_hwnd());
          if (!gtk || !gtk_widget_get_mapped(gtk))
            return false;
          // Sticky: true once any poll found the window mapped before its load finished.
          mapped_while_loading = mapped_while_loading || !loaded;
          int x = 0, y = 0;
          gdk_window_get_origin(gtk_widget_get_window(gtk), &x, &y);
          // Samples the centre of the 300 x 200 window, in root coordinates.
          first_picture = ScreenPixel(x + 150, y + 100);
          return first_picture != 0;
        },
        c.limit + 15s));
    ASSERT_TRUE(opened);
    // `loaded` lives only in this iteration, so its handler must be disconnected before the window
    // can outlive it.
    g_signal_handlers_disconnect_by_data(opened->get_web_view(), &loaded);
    // The loading page must not be mapped while loading. The page that never loads must have been
    // mapped while still loading.
    EXPECT_EQ(mapped_while_loading, !c.loads);
    if (c.loads) {
      EXPECT_EQ(first_picture, kPage) << std::hex << first_picture;
    } else {
      // It was waiting for its picture, not refused.
      EXPECT_TRUE(Settle([&] { return silent.Reached(); }, 15s));
      EXPECT_FALSE(loaded);
    }
    // Lets the last frames draw before the screenshot is taken.
    Settle([] { return false; }, 300ms);
    EXPECT_TRUE(
        quorvale::testing::WriteScreenshot(quorvale::testing::ScreenshotPath(c.screenshot)));
    gtk_widget_destroy(GTK_WIDGET(opened->get_hwnd()));
  }
  // Restores the default show limit so later tests are not held by this test's 500 ms.
  window::set_opened_window_show_limit(window::kOpenedWindowShowLimit);
}

// A web process of its own would cost each such window 50-60 MB.
TEST_F(ScriptWindowsTest, OpenedWindowsRunInTheirOpenersWebProcess) {
  docs_.Put("shared/child.htm", "<!doctype html><meta charset=utf-8><body>child");
  auto opener = OpenOpener("shared/main.htm", R"(<script>
    function openTwo() {
      new Window({url: 'child.htm', width: 200, height: 100});
      Window.this.modal({url: 'child.htm', width: 200, height: 100});
    }
  </script>)");
  // Before opening anything, at least the opener's own web process is present.
  const int before = WebProcesses();
  ASSERT_GE(before, 1);
  const size_t windows = window::open_windows().size();
  // Opens one plain window and one modal window, both from the same opener.
  Call(*opener, "openTwo");
  auto opened = AwaitOpened(windows, 2);
  ASSERT_EQ(opened.size(), 2u);
  // A process that was coming would be there by the time both documents ran.
  Settle([] { return false; }, 300ms);
  // Neither opened window added a web process.
  EXPECT_EQ(WebProcesses(), before);
}

TEST_F(ScriptWindowsTest, OnlyOurOwnDocumentsOpen) {
  auto opener = OpenOpener("refuse.htm", R"(<script>
    async function tryOpen(url) {
      try { await Window.this.modal({url}); return 'opened'; } catch (e) { return e.message; }
    }
  </script>)");
  const size_t before = window::open_windows().size();
  // A foreign http address, a local file and an empty address must each be refused.
  for (const char* url : {"http://127.0.0.1:9/x.htm", "file:///etc/passwd", ""}) {
    value r = Call(*opener, "tryOpen", {value(url)});
    // rfind at position 0 is a starts-with check: every refusal's message begins with "Window:
    // cannot open".
    EXPECT_EQ(r.to_string().rfind("Window: cannot open", 0), 0u)
        << url << ": [" << r.to_string() << "]";
  }
  // No window appeared for any of the refused addresses.
  EXPECT_EQ(window::open_windows().size(), before);
}

TEST_F(ScriptWindowsTest, ModalCloseValueWhileTheOpenerKeepsRunning) {
  docs_.Put("dialog.htm", R"(<!doctype html><meta charset=utf-8>
    <body style="margin:0;background:#2a6;color:#fff;font:24px sans-serif">
    <p style="padding:20px">对话框 dialog</p><script>
    function finish(v) { Window.this.close(v); return 1; }
    function ping() { Window.post('ping', {from: 'dialog'}); return 1; }
    function question() { return Window.this.parameters.q; }
  </script>)");
  auto opener = OpenOpener("opener.htm", R"(
    <div style="position:absolute;inset:0;background:#36c;color:#fff;font:32px sans-serif">
    opener 主窗口</div><script>
    let ticks = 0, pings = 0, result = 'pending';
    setInterval(() => ticks++, 20);
    document.addEventListener('ping', () => pings++);
    function openModal() {
      Window.this.modal({url: 'dialog.htm', width: 380, height: 210, alignment: 5,
                         parameters: {q: 'why?'}})
          .then((v) => { result = v === undefined ? 'undefined' : JSON.stringify(v); },
                (e) => { result = 'error ' + e.message; });
      return 1;
    }
    function state() { return [ticks, pings, result]; }
    function fromThread(x) { return x * 2; }
  </script>)");
  const size_t before = window::open_windows().size();
  ASSERT_EQ(Call(*opener, "openModal"), value(1));
  auto dialog = AwaitOpened(before, 1);
  ASSERT_EQ(dialog.size(), 1u);
  GtkWindow* d = dialog[0]->get_hwnd();
  EXPECT_TRUE(gtk_window_get_modal(d));
  // The dialog is modal and transient for its opener, and it reads the parameters it was given.
  EXPECT_EQ(gtk_window_get_transient_for(d), opener->get_hwnd());
  EXPECT_EQ(Call(*dialog[0], "question"), value("why?"));

  // The opener's timers, event handlers and global functions keep running.
  const int ticks = Call(*opener, "state").get_item(0).to_int();
  Settle([] { return false; }, 300ms);
  EXPECT_GT(Call(*opener, "state").get_item(0).to_int(), ticks + 3);
  // The dialog's posted 'ping' reaches the opener's own listener.
  Call(*dialog[0], "ping");
  EXPECT_TRUE(Settle([&] { return Call(*opener, "state").get_item(1).to_int() == 1; }));
  // Native code on another thread reaches the opener while the dialog is open.
  std::atomic<bool> done{false};
  value from_thread;
  // `done` is set only after InvokeToMainQueue returns. Meanwhile this thread keeps serving the
  // main loop through Settle, and that is where the queued call can run.
  std::thread caller([&] {
    quorvale::GCDService::Shared().InvokeToMainQueue(
        [&] { from_thread = Call(*opener, "fromThread", {value(21)}); });
    done = true;
  });
  EXPECT_TRUE(Settle([&] { return done.load(); }));
  caller.join();
  EXPECT_EQ(from_thread, value(42));
  // The modal's promise is still unresolved while the dialog is open.
  EXPECT_EQ(Call(*opener, "state").get_item(2), value("pending"));

  Settle([] { return false; }, 200ms);
  EXPECT_TRUE(quorvale::testing::WriteScreenshot(
      quorvale::testing::ScreenshotPath("engine_modal_over_opener.png")));

  // The close value is a map, which the opener receives as {"ok":"yes","n":2} after
  // JSON.stringify.
  value v = value::make_map();
  v.set_item("ok", value("yes"));
  v.set_item("n", value(2));
  Call(*dialog[0], "finish", {v});
  EXPECT_TRUE(Settle([&] { return Call(*opener, "state").get_item(2) != value("pending"); }));
  EXPECT_EQ(Call(*opener, "state").get_item(2), value(R"({"ok":"yes","n":2})"));
  // A closed window no longer has a GTK window.
  EXPECT_EQ(dialog[0]->get_hwnd(), nullptr);

  // Closed by the window manager: no close value.
  Call(*opener, "openModal");
  // The first dialog is closed, so the single window after `before` is the new one.
  auto second = AwaitOpened(before, 1);
  ASSERT_EQ(second.size(), 1u);
  // Closing through GTK passes no close value, so the promise resolves to undefined.
  gtk_window_close(second[0]->get_hwnd());
  EXPECT_TRUE(Settle([&] { return Call(*opener, "state").get_item(2) == value("undefined"); }));
}

TEST_F(ScriptWindowsTest, EveryWayOfClosingRunsTheCloseLogicFirst) {
  docs_.Put("guarded.htm", R"(<!doctype html><meta charset=utf-8><script>
    let asked = [], keep = true;
    window.addEventListener('closerequest', (e) => {
      asked.push(e.detail.value === undefined ? 'none' : e.detail.value);
      if (keep)
        e.preventDefault();
    });
    function closeSelf() { Window.this.close('by script'); return 1; }
    function askedSoFar() { return asked.join('|'); }
    function allow() { keep = false; return 1; }
    function flag() { Window.this.DisableAutoClose = 1; return Window.this.DisableAutoClose; }
  </script>)");
  auto opener = OpenOpener("closer.htm", R"(<script>
    let w = null;
    function openGuarded() { w = new Window({url: 'guarded.htm', width: 200, height: 100}); return 1; }
    function closeIt() { w.close(); return 1; }
  </script>)");

  struct Way {
    const char* name;
    const char* first_ask;  // what the handler sees
    // `close` closes the opened window in one particular way. The opener's own close() reaches it
    // through the opener's `w` variable instead of through the window.
    std::function<void(window& opened)> close;
  };
  const Way ways[] = {
      {"script close()", "by script", [](window& w) { Call(w, "closeSelf"); }},
      {"window manager", "none", [](window& w) { gtk_window_close(w.get_hwnd()); }},
      {"native request_close", "none", [](window& w) { w.request_close(); }},
      {"the opener's close()", "none", [&](window&) { Call(*opener, "closeIt"); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const size_t before = window::open_windows().size();
    Call(*opener, "openGuarded");
    auto opened = AwaitOpened(before, 1);
    ASSERT_EQ(opened.size(), 1u);
    window& w = *opened[0];
    EXPECT_EQ(Call(w, "flag"), value(1));  // plain fields may be set on Window.this

    // The first attempt is prevented by the handler. The window must stay open, and the handler
    // must have been asked exactly once, seeing the value that way passed ("none" for no value).
    way.close(w);
    EXPECT_TRUE(Settle([&] { return Call(w, "askedSoFar") != value(""); }));
    Settle([] { return false; }, 200ms);
    ASSERT_NE(w.get_hwnd(), nullptr) << "the handler kept the window";
    EXPECT_EQ(Call(w, "askedSoFar"), value(way.first_ask));  // once per close

    // After allow() the handler no longer prevents, so repeating the same way of closing must
    // close the window.
    Call(w, "allow");
    way.close(w);
    EXPECT_TRUE(Settle([&] { return w.get_hwnd() == nullptr; }));
  }
}

TEST_F(ScriptWindowsTest, CloseInsideTheHandlerDecidesWithoutASecondRound) {
  // Both handlers run for each close request. The first prevents the close but then calls close()
  // itself, and the second throws.
  docs_.Put("inner.htm", R"(<!doctype html><meta charset=utf-8><script>
    let rounds = 0;
    window.addEventListener('closerequest', (e) => {
      rounds++;
      e.preventDefault();  // overruled by the close() below
      Window.this.close('inner ' + rounds);
    });
    window.addEventListener('closerequest', () => { throw new Error('a broken handler'); });
  </script>)");
  auto opener = OpenOpener("inner-opener.htm", R"(<script>
    let result = 'pending';
    function openModal() {
      Window.this.modal({url: 'inner.htm', width: 200, height: 100}).then((v) => { result = v; });
      return 1;
    }
    function state() { return result; }
  </script>)");
  for (bool by_script : {false, true}) {
    SCOPED_TRACE(by_script ? "script close()" : "window manager");
    const size_t before = window::open_windows().size();
    Call(*opener, "openModal");
    auto opened = AwaitOpened(before, 1);
    ASSERT_EQ(opened.size(), 1u);
    if (by_script) {
      // `eval` here is called like any other global function of the page.
      std::string body = "Window.this.close('outer')";
      Call(*opened[0], "eval", {value(body)});
    } else {
      gtk_window_close(opened[0]->get_hwnd());
    }
    // Either way, the close() inside the first handler decides. The window goes with the handler's
    // 'inner 1', not 'outer' and not undefined, and the throwing handler does not stop it.
    EXPECT_TRUE(Settle([&] { return opened[0]->get_hwnd() == nullptr; }));
    EXPECT_TRUE(Settle([&] { return Call(*opener, "state") != value("pending"); }));
    EXPECT_EQ(Call(*opener, "state"), value("inner 1"));
    // Resets the opener's result so the second round starts from 'pending'.
    Call(*opener, "eval", {value("result = 'pending'")});
  }
}

TEST_F(ScriptWindowsTest, ModalWindowsGoWithTheirOpener) {
  docs_.Put("child-of.htm", "<!doctype html><p>child");
  auto opener = OpenOpener("going.htm", R"(<script>
    function openModal() { Window.this.modal({url: 'child-of.htm', width: 200, height: 100}); return 1; }
    function openPlain() { new Window({url: 'child-of.htm', width: 200, height: 100}); return 1; }
  </script>)");
  const size_t before = window::open_windows().size();
  Call(*opener, "openModal");
  Call(*opener, "openPlain");
  auto opened = AwaitOpened(before, 2);
  ASSERT_EQ(opened.size(), 2u);
  // The opener has no close handler, so request_close removes its GTK window at once, as the next
  // line checks without waiting.
  opener->request_close();
  EXPECT_EQ(opener->get_hwnd(), nullptr);
  // The modal window closes together with its opener, while the plain window stays open.
  EXPECT_TRUE(Settle([&] { return opened[0]->get_hwnd() == nullptr; }));
  EXPECT_NE(opened[1]->get_hwnd(), nullptr);  // an ordinary window stays
}

}  // namespace
}  // namespace sciter
