// A window's geometry as its document sets it, in the real WebKitGTK under a
// private Xvfb: work area, place and size, limits, a fixed size, title, icon,
// and the caption area that drags the window (real pointer input by XTest).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/engine/sciter_engine.h"
#include "platform/engine/sciter_window.h"
#include "tests/platform/engine_test_support.h"

// Last: Xlib's macros clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#undef None
#undef Bool
#undef Status

namespace sciter {
namespace {

using namespace std::chrono_literals;
using quorvale::testing::EngineEnvironment;
using quorvale::testing::MemoryDocuments;

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new EngineEnvironment());

// Runs the document's global function `name` with `args` and returns its value.
value Call(window& w, std::string_view name, std::vector<value> args = {}) {
  value r;
  w.call_function(name, args.data(), args.size(), &r);
  return r;
}

// Serves the main loop until `done` holds or the timeout expires, and returns whether it held.
bool Settle(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  return application::serve_until(done, timeout);
}

// Serves the main loop for the whole of `t` unconditionally, so pending moves, resizes and input
// are processed.
void Pause(std::chrono::milliseconds t) {
  application::serve_until([] { return false; }, t);
}

// An on-screen rectangle. All zeros is what PlaceOf gives for a window that has no GdkWindow yet.
struct Place {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Place&) const = default;
};

// Prints as "x,y WxH" for failure messages.
std::ostream& operator<<(std::ostream& os, const Place& p) {
  return os << p.x << "," << p.y << " " << p.width << "x" << p.height;
}

// Where the window really is on the screen.
Place PlaceOf(window& w) {
  Place p;
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.get_hwnd()));
  if (!g)
    return p;
  // The origin is the GdkWindow's position in root coordinates, and width and height are its own
  // size.
  gdk_window_get_origin(g, &p.x, &p.y);
  p.width = gdk_window_get_width(g);
  p.height = gdk_window_get_height(g);
  return p;
}

// A 16 x 16 SVG square whose fill colour Square substitutes for %s.
constexpr char kSquareSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
    R"(<rect width="16" height="16" fill="%s"/></svg>)";

std::string Square(const char* colour) {
  char buf[256];
  // snprintf would truncate an overlong colour. The short colour codes used here fit easily in 256
  // bytes.
  snprintf(buf, sizeof buf, kSquareSvg, colour);
  return buf;
}

// The colour of the icon's pixel at (x, y) as 0xRRGGBB, or -1 without icon.
long IconPixel(window& w, int x, int y) {
  GdkPixbuf* icon = gtk_window_get_icon(w.get_hwnd());
  if (!icon)
    return -1;
  // Finds the pixel's first byte: row y times the row stride, plus column x times the channels per
  // pixel. Callers must keep (x, y) inside the icon, as the 4,4 and 100,100 reads do for a 128 x
  // 128 icon.
  const guchar* px = gdk_pixbuf_get_pixels(icon) + y * gdk_pixbuf_get_rowstride(icon) +
                     x * gdk_pixbuf_get_n_channels(icon);
  // Packs the first three bytes as R, G, B. Any alpha byte is ignored.
  return (px[0] << 16) | (px[1] << 8) | px[2];
}

class GeometryTest : public ::testing::Test {
 protected:
  // Wraps `body` in a UTF-8 doctype page served from memory. It opens a resizable window at
  // `frame` and waits for its document.
  om::hasset<window> Open(const std::string& name, const std::string& body, RECT frame) {
    docs_.Put(name, "<!doctype html><meta charset=utf-8>" + body);
    om::hasset<window> w(new window(SW_TITLEBAR | SW_CONTROLS | SW_RESIZEABLE, frame));
    EXPECT_TRUE(w->load_file("this://test/" + name));
    EXPECT_TRUE(w->wait_document_ready(20s)) << name;
    // expand() shows the window. The wait for mapping follows because PlaceOf and the X hints need
    // a realised, mapped window.
    w->expand();
    EXPECT_TRUE(Settle([&] { return gtk_widget_get_mapped(GTK_WIDGET(w->get_hwnd())); }));
    return w;
  }

  // Destroys every open window's GTK window. The pause lets those destroys finish before the next
  // test.
  void TearDown() override {
    for (auto& w : window::open_windows()) {
      if (GtkWindow* g = w->get_hwnd())
        gtk_widget_destroy(GTK_WIDGET(g));
    }
    Pause(100ms);
  }

  MemoryDocuments docs_;
};

// asTheMainWindow centres min(880, width) x min(600, height) on the work area, then pins both
// limits to 880 x 600 and turns resizing off.
constexpr char kGeometryDoc[] = R"(<body style="background:#468"><script>
  async function area() { return await Window.this.workArea(); }
  function place(x, y, w, h) { Window.this.move(x, y, w, h); return 1; }
  function limits(min, max) {
    Window.this.minSize = min;
    Window.this.maxSize = max;
    return [Window.this.minSize, Window.this.maxSize];
  }
  function fixed() { Window.this.isResizable = false; return Window.this.isResizable; }
  function badLimits() {
    try { Window.this.minSize = 'big'; return 'taken'; } catch (e) { return e.name; }
  }
  // What the main window does once its document is ready.
  async function asTheMainWindow() {
    const a = await Window.this.workArea();
    const w = Math.min(880, a.width), h = Math.min(600, a.height);
    Window.this.move(a.x + (a.width - w) / 2, a.y + (a.height - h) / 2, w, h);
    Window.this.minSize = [880, 600];
    Window.this.maxSize = [880, 600];
    Window.this.isResizable = false;
    return 1;
  }
</script>)";

TEST_F(GeometryTest, WorkAreaPlaceAndSizeLimits) {
  auto w = Open("geometry.htm", kGeometryDoc, RECT{10, 10, 410, 310});
  value a = Call(*w, "area");
  // The whole 1280 x 1024 screen: no panels here.
  EXPECT_EQ(a.get_item("x"), value(0));
  EXPECT_EQ(a.get_item("y"), value(0));
  EXPECT_EQ(a.get_item("width"), value(1280));
  EXPECT_EQ(a.get_item("height"), value(1024));

  Call(*w, "place", {value(100), value(50), value(400), value(300)});
  const Place moved{100, 50, 400, 300};
  // place() moves and sizes in one call. The position and size are checked together once the
  // window manager has applied them.
  EXPECT_TRUE(Settle([&] { return PlaceOf(*w) == moved; })) << PlaceOf(*w);

  value set = Call(
      *w, "limits",
      {value::make_array({value(300), value(200)}), value::make_array({value(500), value(400)})});
  // limits() returns [minSize, maxSize], and the nested arrays flatten to "300,200,500,400" in
  // to_string.
  EXPECT_EQ(set.to_string(), "300,200,500,400");
  // A string for minSize is refused with a TypeError instead of being taken.
  EXPECT_EQ(Call(*w, "badLimits"), value("TypeError"));
  // Gives the new limits time to reach the window before the resizes below are tried.
  Pause(200ms);
  struct Resize {
    int width, height;
    Place expected;
  };
  // 1000 x 1000 is clamped to the 500 x 400 maximum, 10 x 10 to the 300 x 200 minimum, and 450 x
  // 250 lies inside the limits and is kept. The position stays at 100,50 throughout.
  for (const Resize& r :
       {Resize{1000, 1000, {100, 50, 500, 400}}, Resize{10, 10, {100, 50, 300, 200}},
        Resize{450, 250, {100, 50, 450, 250}}}) {
    gtk_window_resize(w->get_hwnd(), r.width, r.height);
    EXPECT_TRUE(Settle([&] { return PlaceOf(*w) == r.expected; }))
        << r.width << "x" << r.height << " gave " << PlaceOf(*w);
  }
}

TEST_F(GeometryTest, TheMainWindowsFixedCentredSize) {
  auto w = Open("main-geometry.htm", kGeometryDoc, RECT{0, 0, 300, 200});
  EXPECT_EQ(Call(*w, "asTheMainWindow"), value(1));
  // On the 1280 x 1024 work area, 880 x 600 is centred at ((1280 - 880) / 2, (1024 - 600) / 2) =
  // (200, 212).
  const Place centred{200, 212, 880, 600};
  EXPECT_TRUE(Settle([&] { return PlaceOf(*w) == centred; })) << PlaceOf(*w);
  EXPECT_FALSE(gtk_window_get_resizable(w->get_hwnd()));
  // What a window manager reads: the size cannot change.
  Display* x = XOpenDisplay(getenv("DISPLAY"));
  ASSERT_NE(x, nullptr);
  const Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w->get_hwnd())));
  XSizeHints hints = {};
  // The hints are reset on each poll, so a failure message shows the latest read. Both the
  // PMinSize and PMaxSize flags must be set, with min and max both 880 x 600.
  auto fixed_hints = [&] {
    long supplied = 0;
    hints = {};
    return XGetWMNormalHints(x, xid, &hints, &supplied) && (hints.flags & PMinSize) &&
           (hints.flags & PMaxSize) && hints.min_width == 880 && hints.min_height == 600 &&
           hints.max_width == 880 && hints.max_height == 600;
  };
  EXPECT_TRUE(Settle(fixed_hints))
      << "flags " << hints.flags << ", min " << hints.min_width << "x" << hints.min_height
      << ", max " << hints.max_width << "x" << hints.max_height;
  XCloseDisplay(x);
  // fixed() sets isResizable to false and reads it back, so the property reports what was set.
  EXPECT_EQ(Call(*w, "fixed"), value(false));
}

TEST_F(GeometryTest, TitleFollowsTheDocument) {
  auto w = Open("title.htm", R"(<title>澄屿 quorvale</title><script>
    function retitle(t) { document.title = t; return 1; }
  </script>)",
                RECT{0, 0, 300, 200});
  // The window title follows <title>, non-ASCII text included, and later follows document.title
  // changes.
  EXPECT_TRUE(
      Settle([&] { return gtk_window_get_title(w->get_hwnd()) == std::string("澄屿 quorvale"); }));
  Call(*w, "retitle", {value("second")});
  EXPECT_TRUE(Settle([&] { return gtk_window_get_title(w->get_hwnd()) == std::string("second"); }));
}

TEST_F(GeometryTest, IconFromTheDocumentsSvg) {
  docs_.Put("images/red.svg", Square("#ff0000"));
  docs_.Put("images/green.svg", Square("#00ff00"));
  docs_.Put("images/broken.svg", "<svg this is not");
  auto w = Open("icon.htm", R"(<link rel="icon" href="images/red.svg"><script>
    function iconTo(href) { document.querySelector('link[rel=icon]').href = href; return 1; }
  </script>)",
                RECT{0, 0, 300, 200});
  // The red icon is checked at (4, 4). The size checks below then show it was drawn at 128 x 128.
  ASSERT_TRUE(Settle([&] { return IconPixel(*w, 4, 4) == 0xff0000; })) << IconPixel(*w, 4, 4);
  GdkPixbuf* icon = gtk_window_get_icon(w->get_hwnd());
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 128);  // drawn at the icon size, not its own 16
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 128);

  Call(*w, "iconTo", {value("images/green.svg")});
  // (100, 100) lies inside the 128 x 128 icon and would be outside a 16 x 16 one, so this read
  // also relies on the icon's drawn size.
  EXPECT_TRUE(Settle([&] { return IconPixel(*w, 100, 100) == 0x00ff00; }));
  // Neither a broken picture, a missing one nor a foreign address replaces it.
  for (const char* href : {"images/broken.svg", "images/none.svg", "http://127.0.0.1:9/x.svg"}) {
    Call(*w, "iconTo", {value(href)});
    // The pause gives each refused address time to be tried before the icon is checked again.
    Pause(300ms);
    EXPECT_EQ(IconPixel(*w, 100, 100), 0x00ff00) << href;
  }
}

// Sends real pointer input through XTest on its own X connection. The page sees the events just as
// it would see a user's.
class Pointer {
 public:
  Pointer() : display_(XOpenDisplay(getenv("DISPLAY"))) {}
  ~Pointer() {
    if (display_)
      XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  void MoveTo(int x, int y) {
    // Screen -1 means the pointer's current screen. The flush sends the event now instead of
    // leaving it buffered.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
  }
  void Button(bool down) {
    // Button 1, pressed or released according to `down`.
    XTestFakeButtonEvent(display_, 1, down, CurrentTime);
    XFlush(display_);
  }
  // Presses at (x, y), drags by (dx, dy) in steps, releases.
  void Drag(int x, int y, int dx, int dy) {
    MoveTo(x, y);
    Pause(100ms);
    Button(true);
    Pause(400ms);  // the page asks for the drag a little after the press
    // Ten equal steps. For dx = 120 and dy = 80, the pointer passes (12, 8), (24, 16) and so on,
    // and the tenth step lands exactly on the full offset.
    for (int i = 1; i <= 10; ++i) {
      MoveTo(x + dx * i / 10, y + dy * i / 10);
      Pause(30ms);
    }
    Pause(100ms);
    Button(false);
    Pause(200ms);
  }

 private:
  Display* display_;
};

TEST_F(GeometryTest, CaptionDragsTheWindowAndSwallowsDoubleClicks) {
  auto w = Open("caption.htm", R"(<body style="margin:0">
    <header role="window-caption" style="height:60px;background:#272b2f;color:#fff">
      <span id="name">caption</span>
      <button id="btn" style="margin-left:200px;width:80px;height:40px">x</button>
    </header>
    <main id="main" style="height:200px;background:#ddd">content</main>
    <script>
      let doubles = 0;
      document.addEventListener('dblclick', () => doubles++);
      function centreOf(id) {
        const r = document.getElementById(id).getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
      }
      function dbl(id) {
        document.getElementById(id).dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));
        return doubles;
      }
    </script>)",
                RECT{200, 200, 600, 500});
  Pause(300ms);
  const Place start = PlaceOf(*w);
  // The window must be at its frame origin. The pointer positions below are computed as window
  // origin plus the element's centre in page coordinates.
  ASSERT_EQ(start.x, 200);
  ASSERT_EQ(start.y, 200);
  Pointer pointer;
  ASSERT_TRUE(pointer.ok());

  struct Case {
    const char* what;
    const char* element;  // pressed at its centre
    bool moves;
  };
  // The expected origin advances only after a case that moves the window. Later presses are
  // therefore aimed at where the window now is.
  int expected_x = start.x, expected_y = start.y;
  for (const Case& c : {Case{"the caption", "name", true}, Case{"a button in it", "btn", false},
                        Case{"the content", "main", false}}) {
    SCOPED_TRACE(c.what);
    value centre = Call(*w, "centreOf", {value(c.element)});
    ASSERT_EQ(centre.length(), 2) << centre.to_string();
    // centreOf gives the element's centre in page pixels, which becomes a screen point once the
    // window origin is added. Each case drags by (120, 80).
    pointer.Drag(expected_x + centre.get_item(0).to_int(), expected_y + centre.get_item(1).to_int(),
                 120, 80);
    // Only a press on the caption's own text drags. The button inside the caption and the content
    // below must leave the window where it was.
    if (c.moves) {
      expected_x += 120;
      expected_y += 80;
    }
    // Polls for the expected origin for up to 3 s. For a case that must not move, this checks that
    // the window stayed put.
    EXPECT_TRUE(Settle(
        [&] {
          Place p = PlaceOf(*w);
          return p.x == expected_x && p.y == expected_y;
        },
        3s))
        << PlaceOf(*w);
  }
  // A double click on the caption is swallowed (it must not maximise).
  EXPECT_EQ(Call(*w, "dbl", {value("name")}), value(0));
  // The same synthetic double click on the content still reaches the document's listener, so
  // `doubles` rises from 0 to 1.
  EXPECT_EQ(Call(*w, "dbl", {value("main")}), value(1));
}

}  // namespace
}  // namespace sciter
