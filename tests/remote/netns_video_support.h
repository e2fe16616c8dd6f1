// Shared by the two-namespace video-window tests: the host's desktop (an X client that
// paints windows, records the input it gets and can show a cursor of its own), the
// controller's screen read back from screenshots, and the controller's side with its X
// input and the engine.
#ifndef TESTS_REMOTE_NETNS_VIDEO_SUPPORT_H_
#define TESTS_REMOTE_NETNS_VIDEO_SUPPORT_H_

#include <gtk/gtk.h>
#include <lodepng.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "peer/call/peer_object.h"
#include "peer/call/video_window_factory.h"
#include "platform/engine/sciter_engine.h"
#include "platform/gcd_service.h"
#include "remote/video_window_host.h"
#include "tests/peer/fake_call_peer.h"
#include "tests/peer/netns_support.h"
#include "tests/platform/xvfb_server.h"
#include "tests/platform/xvfb_session.h"
#include "tests/remote/video_window_page.h"
// Xlib last: its macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace netns_video {

using namespace netns_support;

inline int Count(RecordingOwner& owner, int state) {
  std::lock_guard<std::mutex> lock(owner.mutex);
  return std::count_if(owner.states.begin(), owner.states.end(),
                       [&](const auto& s) { return s.second == state; });
}

inline bool Exists(const std::string& name) {
  return access((Dir() + "/" + name).c_str(), F_OK) == 0;
}

inline std::string Read(const std::string& name) {
  std::string text;
  if (FILE* f = fopen((Dir() + "/" + name).c_str(), "r")) {
    char buffer[512];
    size_t n = fread(buffer, 1, sizeof(buffer), f);
    text.assign(buffer, n);
    fclose(f);
  }
  return text;
}

inline std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v)
    out += s + " ";
  return out;
}

// The host's desktop: a black window over the whole screen, recording the buttons and
// keys that reach it, with a red window near the top left and a blue one near the bottom
// right above it. With `cursor_side` > 0 the desktop shows a green square cursor of that
// side, its hot spot in the middle.
class HostDesktop {
 public:
  static constexpr int kRedX = 100, kRedY = 80, kRedW = 300, kRedH = 200;
  static constexpr int kBlueW = 300, kBlueH = 200;
  HostDesktop(int width, int height, int cursor_side = 0) : width_(width), height_(height) {
    display_ = XOpenDisplay(nullptr);
    if (!display_)
      return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x000000;
    a.event_mask = ButtonPressMask | KeyPressMask | PointerMotionMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0,
                            CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    if (cursor_side > 0)
      DefineSquareCursor(cursor_side);
    XMapRaised(display_, window_);
    XSync(display_, False);
    Child(kRedX, kRedY, kRedW, kRedH, 0xFF0000);
    Child(BlueX(), BlueY(), kBlueW, kBlueH, 0x0000FF);
    XSync(display_, False);
  }
  ~HostDesktop() {
    if (display_)
      XCloseDisplay(display_);
  }
  int BlueX() const { return width_ - 400; }
  int BlueY() const { return height_ - 300; }
  bool ok() const { return display_ != nullptr; }
  // Reads what arrived; call it from the loop that serves the main queue.
  void Poll() {
    while (display_ && XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      std::lock_guard<std::mutex> lock(mutex_);
      if (e.type == ButtonPress) {
        // Positions in the desktop window, which starts at the screen's origin.
        int x = e.xbutton.x_root, y = e.xbutton.y_root;
        presses_.push_back(std::to_string(e.xbutton.button) + "@" + std::to_string(x) + "," +
                           std::to_string(y));
      } else if (e.type == KeyPress) {
        char text[8] = {};
        KeySym sym = 0;
        XLookupString(&e.xkey, text, sizeof(text) - 1, &sym, nullptr);
        const char* name = XKeysymToString(sym);
        keys_.push_back(name ? name : "?");
      }
    }
  }
  // Where the host's pointer is now.
  bool Pointer(int* x, int* y) {
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    return display_ && XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, x, y,
                                     &wx, &wy, &mask);
  }
  // Whether the X server holds the key of `keysym` down now.
  bool KeyDown(KeySym keysym) {
    if (!display_)
      return false;
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    return code != 0 && ((keys[code / 8] >> (code % 8)) & 1);
  }
  std::vector<std::string> presses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return presses_;
  }
  std::vector<std::string> keys() {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_;
  }

 private:
  void Child(int x, int y, int w, int h, unsigned long rgb) {
    XSetWindowAttributes a{};
    a.background_pixel = rgb;
    Window c = XCreateWindow(display_, window_, x, y, w, h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixel, &a);
    XMapWindow(display_, c);
  }
  // A solid square: every bit of the source and the mask set, drawn in the foreground.
  void DefineSquareCursor(int side) {
    std::vector<char> bits(static_cast<size_t>((side + 7) / 8) * side, static_cast<char>(0xFF));
    Pixmap source = XCreateBitmapFromData(display_, window_, bits.data(), side, side);
    Pixmap mask = XCreateBitmapFromData(display_, window_, bits.data(), side, side);
    XColor green{}, black{};
    green.red = 0;
    green.green = 0xFFFF;
    green.blue = 0;
    green.flags = DoRed | DoGreen | DoBlue;
    black.flags = DoRed | DoGreen | DoBlue;
    Cursor cursor = XCreatePixmapCursor(display_, source, mask, &green, &black, side / 2, side / 2);
    XDefineCursor(display_, window_, cursor);
    XFreePixmap(display_, source);
    XFreePixmap(display_, mask);
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  int width_ = 0, height_ = 0;
  std::mutex mutex_;
  std::vector<std::string> presses_;
  std::vector<std::string> keys_;
};

// The controller's screen, read back from a screenshot.
struct Screenshot {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgb;
  bool Take(const std::string& name) {
    const std::string path = quorvale::testing::ScreenshotPath(name);
    if (!quorvale::testing::WriteScreenshot(path))
      return false;
    unsigned char* px = nullptr;
    if (lodepng_decode24_file(&px, &width, &height, path.c_str()) != 0 || !px)
      return false;
    rgb.assign(px, px + size_t{width} * height * 3);
    free(px);
    return true;
  }
  // Whether the pixel is mostly of the one primary colour `channel` (0 red, 1 green,
  // 2 blue); false outside the screen.
  bool Is(int x, int y, int channel) const {
    if (x < 0 || y < 0 || x >= static_cast<int>(width) || y >= static_cast<int>(height))
      return false;
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    for (int c = 0; c < 3; ++c) {
      if (c == channel ? p[c] < 180 : p[c] > 80)
        return false;
    }
    return true;
  }
  bool Red(int x, int y) const { return Is(x, y, 0); }
  bool Green(int x, int y) const { return Is(x, y, 1); }
  bool Blue(int x, int y) const { return Is(x, y, 2); }
};

// The controller's side: its own Xvfb, the engine, the video window's document from the
// source tree, and XTest input on its screen.
class Controller {
 public:
  Controller(int width, int height) {
    EXPECT_TRUE(server_.Start(width, height));
    Mark("ctl-display", server_.display());
    EXPECT_TRUE(sciter::application::init());
    EXPECT_TRUE(quorvale::GCDService::Shared().BindMainThread());
    const char* src = getenv("QUORVALE_SOURCE_DIR");
    SetVideoWindowDocumentForTesting(std::string(src ? src : ".") + "/ui/video_window.htm");
    display_ = XOpenDisplay(nullptr);
  }
  ~Controller() {
    // After a failure midway the window and the call go first, while the engine runs.
    if (peer && peer->GetVideoWindow()) {
      if (quorvale::VideoWindowHost* host = Host(); host && host->get_hwnd())
        host->request_close();
      peer->UnBind();
      Pause(std::chrono::milliseconds(500));
    }
    relay.Close();
    if (display_)
      XCloseDisplay(display_);
  }
  bool Serve(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return sciter::application::serve_until(done, limit);
  }
  void Pause(std::chrono::milliseconds how_long) {
    Serve([] { return false; }, how_long);
  }
  quorvale::VideoWindowHost* Host() {
    auto window = peer ? peer->GetVideoWindow() : nullptr;
    return window ? VideoWindowHostOf(window.get()) : nullptr;
  }
  // The picture area on the screen, once it is shown wider than `min_width`.
  bool Area(GdkRectangle* out, int min_width = 400) {
    quorvale::VideoWindowHost* host = Host();
    if (!host || !host->area())
      return false;
    GtkWidget* a = host->area()->widget();
    if (!a || !gtk_widget_get_visible(a) || !gtk_widget_get_window(a))
      return false;
    gtk_widget_get_allocation(a, out);
    gdk_window_get_origin(gtk_widget_get_window(a), &out->x, &out->y);
    return out->width > min_width;
  }
  // The video window's place and size on the screen.
  bool WindowRect(GdkRectangle* out) {
    quorvale::VideoWindowHost* host = Host();
    return host && quorvale::testing::WindowOnScreen(*host, out);
  }
  // The text of a script expression in the video window's document; "" when it throws.
  std::string Eval(const std::string& expression) {
    quorvale::VideoWindowHost* host = Host();
    return host ? quorvale::testing::EvalInPage(*host, expression) : "";
  }
  // Clicks the middle of the element that `selector` finds in the document, with real
  // input; false when there is no such element on the screen.
  bool ClickElement(const std::string& selector) {
    quorvale::VideoWindowHost* host = Host();
    int x = 0, y = 0;
    // The element may be drawn by the click before this one: wait for it a while.
    if (!host || !Serve([&] { return quorvale::testing::ElementOnScreen(*host, selector, &x, &y); },
                        std::chrono::seconds(5)))
      return false;
    Move(x, y);
    Pause(std::chrono::milliseconds(100));
    Click(1);
    Pause(std::chrono::milliseconds(200));
    return true;
  }
  void Move(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
  }
  void Click(unsigned button) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XFlush(display_);
  }
  // Gives the keyboard focus to a small window of this X client, away from the video
  // window, as another application taking it would.
  void FocusElsewhere() {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    Window w = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 8, 8, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect, &a);
    XMapRaised(display_, w);
    XSync(display_, False);
    XSetInputFocus(display_, w, RevertToPointerRoot, CurrentTime);
    XFlush(display_);
  }
  void Key(unsigned keycode, bool down) {
    XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
    XFlush(display_);
  }

  quorvale::test::XvfbServer server_;
  Display* display_ = nullptr;
  SocketSignaling relay;
  RecordingOwner owner;
  rtc::scoped_refptr<peer_object> peer;
};

}  // namespace netns_video

#endif  // TESTS_REMOTE_NETNS_VIDEO_SUPPORT_H_
