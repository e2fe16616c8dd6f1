// A small X driver for the end-to-end tests: it plays the user at one display (XTest
// keys and clicks), looks at it (top-level windows, screenshots, colour search) and
// provides a desktop client whose picture and received input the tests check.
// Every command works on $DISPLAY and every wait is bounded.
//
//   xdrive windows                        id x y w h "title" for each mapped top-level, bottom
//                                         to top (under a window manager: the program's
//                                         window inside each frame)
//   xdrive wait-window TITLE SECS         id x y w h of the topmost mapped top-level titled TITLE
//   xdrive wait-no-window TITLE SECS      until no mapped top-level is titled TITLE
//   xdrive close TITLE|0xID               a window manager's close for the topmost such window
//                                         (or the top-level with that X id)
//   xdrive shot FILE.png                  the root window as a PNG
//   xdrive move X Y | click X Y [BUTTON]  pointer motion, a press and release
//   xdrive key KEYSYM...                  one press and release each (XStringToKeysym names,
//                                         ctrl+NAME with Control held)
//   xdrive sum X Y W H                    a hash of a region's pixels
//   xdrive type TEXT                      printable ASCII, shift where needed
//   xdrive find RRGGBB TOL X Y W H        x y w h n: the box of pixels within TOL of the colour
//   xdrive wait-find RRGGBB TOL X Y W H MIN SECS   the same, once at least MIN pixels match
//   xdrive same-picture A.png B.png       whether two PNG files hold the same pixels
//   xdrive desktop LOG                    a full-screen client, green; each click turns it
//                                         blue and back and takes the keyboard; clicks and
//                                         keys go to LOG
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lodepng.h"

namespace {

using Clock = std::chrono::steady_clock;

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct TopLevel {
  Window id;
  int x, y, width, height;
  std::string title;
};

int Fail(const std::string& text) {
  std::fprintf(stderr, "xdrive: %s\n", text.c_str());
  return 1;
}

std::string Title(Display* d, Window w) {
  const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

bool HasWmState(Display* d, Window w) {
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool has = XGetWindowProperty(d, w, wm_state, 0, 1, False, AnyPropertyType, &type, &format,
                                      &count, &after, &data) == Success &&
                   type != None;
  if (data)
    XFree(data);
  return has;
}

// Under a window manager a top-level is its frame: the program's window (the one the
// manager gave WM_STATE) lies inside it. Without one, the window itself.
Window ClientIn(Display* d, Window frame, int depth) {
  if (HasWmState(d, frame))
    return frame;
  if (depth > 3)
    return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(d, frame, &root, &parent, &children, &count)) {
    for (unsigned int i = count; i-- > 0 && !found;)
      found = ClientIn(d, children[i], depth + 1);
  }
  if (children)
    XFree(children);
  return found;
}

// Bottom to top, as XQueryTree gives them.
std::vector<TopLevel> TopLevels(Display* d) {
  std::vector<TopLevel> result;
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &count))
    return result;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable ||
        a.c_class != InputOutput || a.width < 20 || a.height < 20)
      continue;
    Window w = children[i];
    if (Window client = a.override_redirect ? 0 : ClientIn(d, children[i], 0);
        client && client != w && XGetWindowAttributes(d, client, &a) && a.map_state == IsViewable)
      w = client;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
    result.push_back({w, x, y, a.width, a.height, Title(d, w)});
  }
  if (children)
    XFree(children);
  return result;
}

bool Poll(double seconds, const std::function<bool()>& done) {
  const auto end = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  for (;;) {
    if (done())
      return true;
    if (Clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // 3 bytes a pixel
};

bool Grab(Display* d, int x, int y, int width, int height, Image* out) {
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, width, height, AllPlanes, ZPixmap);
  if (!image)
    return false;
  out->width = width;
  out->height = height;
  out->rgb.resize(static_cast<size_t>(width) * height * 3);
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      const unsigned long p = XGetPixel(image, i, j);
      unsigned char* o = &out->rgb[(static_cast<size_t>(j) * width + i) * 3];
      o[0] = (p >> 16) & 0xff;
      o[1] = (p >> 8) & 0xff;
      o[2] = p & 0xff;
    }
  }
  XDestroyImage(image);
  return true;
}

bool ScreenSize(Display* d, int* width, int* height) {
  *width = DisplayWidth(d, DefaultScreen(d));
  *height = DisplayHeight(d, DefaultScreen(d));
  return *width > 0 && *height > 0;
}

struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  long count = 0;
};

Box Find(const Image& image, int ox, int oy, unsigned colour, int tolerance) {
  Box box;
  const int want[3] = {static_cast<int>((colour >> 16) & 0xff),
                       static_cast<int>((colour >> 8) & 0xff), static_cast<int>(colour & 0xff)};
  for (int j = 0; j < image.height; ++j) {
    for (int i = 0; i < image.width; ++i) {
      const unsigned char* p = &image.rgb[(static_cast<size_t>(j) * image.width + i) * 3];
      if (std::abs(p[0] - want[0]) > tolerance || std::abs(p[1] - want[1]) > tolerance ||
          std::abs(p[2] - want[2]) > tolerance)
        continue;
      ++box.count;
      box.x0 = std::min(box.x0, ox + i);
      box.y0 = std::min(box.y0, oy + j);
      box.x1 = std::max(box.x1, ox + i);
      box.y1 = std::max(box.y1, oy + j);
    }
  }
  return box;
}

// Clamps a region to the screen; false when nothing is left.
bool Clamp(Display* d, int* x, int* y, int* w, int* h) {
  int sw = 0, sh = 0;
  ScreenSize(d, &sw, &sh);
  const int x1 = std::min(*x + *w, sw), y1 = std::min(*y + *h, sh);
  *x = std::max(*x, 0);
  *y = std::max(*y, 0);
  *w = x1 - *x;
  *h = y1 - *y;
  return *w > 0 && *h > 0;
}

int FindCommand(Display* d, char** argv, long minimum, double seconds) {
  const unsigned colour = static_cast<unsigned>(std::strtoul(argv[0], nullptr, 16));
  const int tolerance = std::atoi(argv[1]);
  int x = std::atoi(argv[2]), y = std::atoi(argv[3]), w = std::atoi(argv[4]),
      h = std::atoi(argv[5]);
  if (!Clamp(d, &x, &y, &w, &h))
    return Fail("region outside the screen");
  Box box;
  const bool found = Poll(seconds, [&] {
    Image image;
    if (!Grab(d, x, y, w, h, &image))
      return false;
    box = Find(image, x, y, colour, tolerance);
    return box.count >= minimum;
  });
  if (!found)
    return Fail("colour " + std::string(argv[0]) + " found " + std::to_string(box.count) +
                " times, wanted " + std::to_string(minimum));
  std::printf("%d %d %d %d %ld\n", box.x0, box.y0, box.x1 - box.x0 + 1, box.y1 - box.y0 + 1,
              box.count);
  return 0;
}

int Shot(Display* d, const char* file) {
  int w = 0, h = 0;
  ScreenSize(d, &w, &h);
  Image image;
  if (!Grab(d, 0, 0, w, h, &image))
    return Fail("XGetImage failed");
  if (lodepng::encode(file, image.rgb, w, h, LCT_RGB) != 0)
    return Fail(std::string("cannot write ") + file);
  return 0;
}

void Settle(Display* d, int ms) {
  XFlush(d);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int Key(Display* d, KeySym sym, bool shift) {
  const KeyCode code = XKeysymToKeycode(d, sym);
  if (code == 0)
    return Fail("no key for keysym " + std::to_string(sym));
  const KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
  if (shift)
    XTestFakeKeyEvent(d, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  Settle(d, 20);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  if (shift)
    XTestFakeKeyEvent(d, shift_code, False, CurrentTime);
  Settle(d, 60);
  return 0;
}

int Type(Display* d, const std::string& text) {
  // Xvfb's US layout: XKeysymToKeycode finds a shifted symbol's key, typed with Shift.
  static const char kShifted[] = "~!@#$%^&*()_+{}|:\"<>?";
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7e)
      return Fail("type: printable ASCII only");
    const bool shift = std::isupper(c) || std::strchr(kShifted, c) != nullptr;
    KeySym sym = c;  // Latin-1 keysyms are the characters themselves
    if (std::isupper(c))
      sym = std::tolower(c);
    if (Key(d, sym, shift))
      return 1;
  }
  return 0;
}

int Desktop(Display* d, const char* log_path) {
  int w = 0, h = 0;
  ScreenSize(d, &w, &h);
  const int screen = DefaultScreen(d);
  XSetWindowAttributes a{};
  const unsigned long green = 0x00c000, blue = 0x0000e0;
  a.background_pixel = green;
  a.event_mask = ButtonPressMask | KeyPressMask | ExposureMask;
  Window window = XCreateWindow(d, RootWindow(d, screen), 0, 0, w, h, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);
  XStoreName(d, window, "desktop");
  XMapWindow(d, window);
  XSync(d, False);
  std::ofstream log(log_path, std::ios::app);
  log << "ready\n" << std::flush;
  bool is_green = true;
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == ButtonPress) {
      log << "button " << e.xbutton.button << " " << e.xbutton.x_root << " " << e.xbutton.y_root
          << "\n"
          << std::flush;
      // There is no window manager: a click gives the keyboard, as one would.
      XSetInputFocus(d, window, RevertToParent, CurrentTime);
      if (e.xbutton.button == 1) {
        is_green = !is_green;
        XSetWindowBackground(d, window, is_green ? green : blue);
        XClearWindow(d, window);
        XFlush(d);
      }
    } else if (e.type == KeyPress) {
      const KeySym sym = XLookupKeysym(&e.xkey, 0);
      const char* name = XKeysymToString(sym);
      log << "key " << (name ? name : "?") << "\n" << std::flush;
    }
  }
}

// A window may be destroyed between the tree query and the questions about it; Xlib's
// default handler would end the driver for that.
int IgnoreVanishedWindow(Display*, XErrorEvent* e) {
  if (e->error_code == BadWindow || e->error_code == BadDrawable || e->error_code == BadMatch)
    return 0;
  std::fprintf(stderr, "xdrive: X error %d (request %d)\n", e->error_code, e->request_code);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  XSetErrorHandler(IgnoreVanishedWindow);
  if (argc < 2)
    return Fail("usage: see the comment at the top of xdrive.cc");
  const std::string command = argv[1];
  const int n = argc - 2;
  char** args = argv + 2;
  DisplayPtr display(command == "same-picture" ? nullptr : XOpenDisplay(nullptr));
  if (!display && command != "same-picture")
    return Fail("cannot open the display");
  Display* d = display.get();

  if (command == "windows") {
    for (const TopLevel& t : TopLevels(d))
      std::printf("0x%lx %d %d %d %d \"%s\"\n", t.id, t.x, t.y, t.width, t.height, t.title.c_str());
    return 0;
  }
  if ((command == "wait-window" || command == "wait-no-window") && n == 2) {
    const std::string title = args[0];
    const bool want = command == "wait-window";
    TopLevel found{};
    const bool ok = Poll(std::atof(args[1]), [&] {
      bool any = false;
      for (const TopLevel& t : TopLevels(d)) {
        if (t.title == title) {
          any = true;
          found = t;
        }
      }
      return any == want;
    });
    if (!ok)
      return Fail("window \"" + title + (want ? "\" did not appear" : "\" did not go"));
    if (want)
      std::printf("0x%lx %d %d %d %d\n", found.id, found.x, found.y, found.width, found.height);
    return 0;
  }
  if (command == "close" && n == 1) {
    // What a window manager sends when its close button is clicked.
    Window target = 0;
    const bool by_id = std::strncmp(args[0], "0x", 2) == 0;
    for (const TopLevel& t : TopLevels(d)) {
      if (by_id ? t.id == std::strtoul(args[0], nullptr, 16) : t.title == args[0])
        target = t.id;
    }
    if (!target)
      return Fail(std::string("no window \"") + args[0] + "\" to close");
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, target, False, NoEventMask, &e);
    Settle(d, 50);
    return 0;
  }
  if (command == "shot" && n == 1)
    return Shot(d, args[0]);
  if ((command == "move" || command == "click") && n >= 2) {
    XTestFakeMotionEvent(d, -1, std::atoi(args[0]), std::atoi(args[1]), CurrentTime);
    Settle(d, 80);
    if (command == "click") {
      const unsigned button = n >= 3 ? static_cast<unsigned>(std::atoi(args[2])) : 1;
      XTestFakeButtonEvent(d, button, True, CurrentTime);
      Settle(d, 40);
      XTestFakeButtonEvent(d, button, False, CurrentTime);
      Settle(d, 100);
    }
    return 0;
  }
  if (command == "key" && n >= 1) {
    for (int i = 0; i < n; ++i) {
      std::string name = args[i];
      KeyCode modifier = 0;
      if (name.rfind("ctrl+", 0) == 0) {
        modifier = XKeysymToKeycode(d, XK_Control_L);
        name = name.substr(5);
      }
      const KeySym sym = XStringToKeysym(name.c_str());
      if (sym == NoSymbol)
        return Fail("unknown keysym " + name);
      if (modifier)
        XTestFakeKeyEvent(d, modifier, True, CurrentTime);
      const int failed = Key(d, sym, false);
      if (modifier) {
        XTestFakeKeyEvent(d, modifier, False, CurrentTime);
        Settle(d, 40);
      }
      if (failed)
        return 1;
    }
    return 0;
  }
  if (command == "sum" && n == 4) {
    int x = std::atoi(args[0]), y = std::atoi(args[1]), w = std::atoi(args[2]),
        h = std::atoi(args[3]);
    Image image;
    if (!Clamp(d, &x, &y, &w, &h) || !Grab(d, x, y, w, h, &image))
      return Fail("sum: region outside the screen");
    unsigned long long hash = 1469598103934665603ull;
    for (unsigned char c : image.rgb)
      hash = (hash ^ c) * 1099511628211ull;
    std::printf("%016llx\n", hash);
    return 0;
  }
  if (command == "type" && n == 1)
    return Type(d, args[0]);
  if (command == "find" && n == 6)
    return FindCommand(d, args, 1, 0);
  if (command == "wait-find" && n == 8)
    return FindCommand(d, args, std::atol(args[6]), std::atof(args[7]));
  if (command == "same-picture" && n == 2) {
    std::vector<unsigned char> a, b;
    unsigned aw = 0, ah = 0, bw = 0, bh = 0;
    if (lodepng::decode(a, aw, ah, args[0], LCT_RGB) ||
        lodepng::decode(b, bw, bh, args[1], LCT_RGB))
      return Fail("same-picture: not two PNG files");
    if (aw != bw || ah != bh || a != b)
      return Fail("the pictures differ: " + std::to_string(aw) + "x" + std::to_string(ah) +
                  " and " + std::to_string(bw) + "x" + std::to_string(bh));
    return 0;
  }
  if (command == "desktop" && n == 1)
    return Desktop(d, args[0]);
  return Fail("unknown command or wrong arguments: " + command);
}
