// Injected input as a plain X client on the same Xvfb sees it, through the whole host path
// (ControlledInput, MacControlled, the main queue, XTest); and the small X11 layers.
// gtest before Xlib: X defines None, which gtest uses as a name.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/gcd_service.h"
#include "platform/x11/appearance.h"
#include "platform/x11/cursor_visibility.h"
#include "platform/x11/permissions.h"
#include "platform/x11/pointer_state.h"
#include "platform/x11/updater.h"
#include "platform/x11/x_connection.h"
#include "remote/controlled_input.h"
#include "remote/host_permissions.h"
#include "remote/virtual_key_code.h"
#include "tests/platform/xvfb_server.h"

namespace quorvale {
namespace {

// Created by the global environment and shared by every test in the program.
test::XvfbServer* server = nullptr;

// Before any test, starts one 1920×1080 Xvfb, binds the test thread as the shared main queue's
// thread, and creates the injector on that queue.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    server = new test::XvfbServer();
    ASSERT_TRUE(server->Start(1920, 1080));
    ASSERT_TRUE(GCDService::Shared().BindMainThread());
    input = ControlledInput::Create(GCDService::Shared());
    // Without an initialized injector no test below could inject anything, so setup stops here.
    ASSERT_TRUE(input->initialized());
  }
  void TearDown() override {
    // Released in the reverse order of creation: the injector goes before the server it was
    // created against.
    input.reset();
    delete server;
  }
  // The test program's injector, as an installation owns its own.
  std::unique_ptr<ControlledInput> input;
};
// Registering with gtest makes it call SetUp before the first test and TearDown after the last;
// gtest owns the object, and this pointer is kept only to reach `input`.
Environment* const kEnvironment =
    static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment));

// Valid only between the environment's SetUp and TearDown.
ControlledInput& Input() {
  return *kEnvironment->input;
}

// The key code goes in the low 32 bits and the modifier state in the high 32. Casting through
// uint32_t keeps a negative code from sign-extending into the state bits; Packed(VK_C, 0x02), for
// example, puts 2 in bits 32–63.
uint64_t Packed(int32_t code, uint32_t state = 0) {
  return static_cast<uint32_t>(code) | (uint64_t{state} << 32);
}

// A full-screen window with the keyboard focus that records what reaches it.
class Observer {
 public:
  // Uses its own display connection, separate from the injector's, so it sees events as an
  // ordinary client would.
  Observer() {
    display_ = XOpenDisplay(nullptr);
    XSetWindowAttributes attributes{};
    // override_redirect keeps any window manager from placing or decorating the window, so it
    // covers the screen at (0, 0) and its event coordinates match screen coordinates.
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | StructureNotifyMask;
    window_ =
        XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1920, 1080, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    // Focus can only be given to a viewable window, so the window must be mapped before
    // XSetInputFocus.
    Wait([](const XEvent& e) { return e.type == MapNotify; });
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    // XSync makes sure the focus change has taken effect before any test injects keys.
    XSync(display_, False);
    // Drops the events seen while the window was being mapped, so each test starts with an empty
    // record.
    events_.clear();
  }
  ~Observer() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  // Serves the main queue (where the injector posts) until an event matches; 3 s at most.
  bool Wait(const std::function<bool(const XEvent&)>& match, XEvent* found = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
      // Runs every ready main-context source without blocking; this is where the injector's posted
      // blocks actually send their XTest requests.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      // Each event read is recorded, matching or not; after a match, the rest stay unread for the
      // next Wait.
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        events_.push_back(e);
        if (match(e)) {
          if (found)
            *found = e;
          return true;
        }
      }
      // Sleeps 1 ms between rounds instead of spinning.
      g_usleep(1000);
    }
    return false;
  }

  bool WaitButton(int type, unsigned button, XEvent* found = nullptr) {
    return Wait([&](const XEvent& e) { return e.type == type && e.xbutton.button == button; },
                found);
  }
  bool WaitKey(int type, unsigned keycode, XEvent* found = nullptr) {
    return Wait([&](const XEvent& e) { return e.type == type && e.xkey.keycode == keycode; },
                found);
  }

  Display* display() { return display_; }
  std::vector<XEvent>& events() { return events_; }

 private:
  Display* display_;
  Window window_;
  std::vector<XEvent> events_;
};

TEST(X11InputTest, MouseMovesAndClicks) {
  Observer observer;
  Input().mouse_move(300, 400);
  XEvent e;
  // Motion events at other positions, such as those from an earlier test, are skipped until x is
  // 300.
  ASSERT_TRUE(observer.Wait(
      [](const XEvent& e) { return e.type == MotionNotify && e.xmotion.x == 300; }, &e));
  EXPECT_EQ(e.xmotion.y, 400);

  struct {
    int32_t index;
    unsigned x_button;
  } buttons[] = {{0, 1}, {1, 2}, {2, 3}};
  for (const auto& b : buttons) {
    Input().mouse_down(b.index);
    Input().mouse_up(b.index);
    ASSERT_TRUE(observer.WaitButton(ButtonPress, b.x_button, &e)) << b.index;
    // A click does not move the pointer, so the press comes at the position of the last move.
    EXPECT_EQ(e.xbutton.x, 300);
    EXPECT_EQ(e.xbutton.y, 400);
    ASSERT_TRUE(observer.WaitButton(ButtonRelease, b.x_button)) << b.index;
  }
  // Positions beyond the screen are kept on it.
  Input().mouse_move(5000, -7);
  ASSERT_TRUE(observer.Wait([](const XEvent& e) { return e.type == MotionNotify; }, &e));
  // Root coordinates are compared, since those are what the clamping acts on.
  EXPECT_EQ(e.xmotion.x_root, 1919);
  EXPECT_EQ(e.xmotion.y_root, 0);
}

TEST(X11InputTest, DragHoldsTheButton) {
  Observer observer;
  Input().mouse_move(100, 100);
  Input().mouse_down(0);
  Input().mouse_move(500, 500);
  Input().mouse_move(600, 650);
  XEvent e;
  ASSERT_TRUE(observer.Wait(
      [](const XEvent& e) { return e.type == MotionNotify && e.xmotion.x == 600; }, &e));
  // Button1Mask in the motion state shows the button stayed held across both moves.
  EXPECT_TRUE(e.xmotion.state & Button1Mask);
  EXPECT_EQ(e.xmotion.y, 650);
  // PointerState asks the server directly and does not rely on this observer's events, so it gives
  // a second check of the held button and the position.
  auto pointer = PointerState::Create();
  ASSERT_TRUE(pointer);
  EXPECT_EQ(pointer->PressedButtons(), kPressedLeft);
  auto location = pointer->Location();
  ASSERT_TRUE(location);
  EXPECT_EQ(location->x, 600);
  EXPECT_EQ(location->y, 650);
  Input().mouse_up(0);
  ASSERT_TRUE(observer.WaitButton(ButtonRelease, 1, &e));
  EXPECT_EQ(e.xbutton.x, 600);
  // After the release, the server reports no button held.
  EXPECT_EQ(pointer->PressedButtons(), 0u);
}

TEST(X11InputTest, WheelSteps) {
  Observer observer;
  Input().mouse_move(800, 300);
  struct {
    int32_t delta;
    bool vertical;
    unsigned button;
    int steps;
  } cases[] = {
      {120, true, 4, 1}, {-240, true, 5, 2}, {-1, true, 5, 1},
      {121, true, 4, 2}, {120, false, 6, 1}, {-120, false, 7, 1},
  };
  for (const auto& c : cases) {
    if (c.vertical)
      Input().wheel_vertical(c.delta);
    else
      Input().wheel_horizontal(c.delta);
    // A marker click closes the case, so the steps before it can be counted.
    Input().mouse_down(2);
    Input().mouse_up(2);
    // Clearing before Wait loses none of the wheel presses: the injector posts to the main queue,
    // which only runs inside Wait.
    observer.events().clear();
    ASSERT_TRUE(observer.WaitButton(ButtonRelease, 3)) << c.delta;
    int presses = 0;
    for (const XEvent& e : observer.events()) {
      // Presses of button 3 are the marker and are not counted as wheel steps.
      if (e.type == ButtonPress && e.xbutton.button != 3) {
        EXPECT_EQ(e.xbutton.button, c.button) << c.delta;
        ++presses;
      }
    }
    EXPECT_EQ(presses, c.steps) << c.delta;
  }
}

TEST(X11InputTest, KeysWithTheirXKeycodes) {
  Observer observer;
  struct {
    int32_t vk;
    unsigned keycode;
    KeySym keysym;
  } keys[] = {
      {VK_A, 38, XK_a},
      {VK_Q, 24, XK_q},
      {VK_Z, 52, XK_z},
      {VK_0, 19, XK_0},
      {VK_5, 14, XK_5},
      {VK_9, 18, XK_9},
      {VK_LEFT, 113, XK_Left},
      {VK_RIGHT, 114, XK_Right},
      {VK_UP, 111, XK_Up},
      {VK_DOWN, 116, XK_Down},
      {VK_F1, 67, XK_F1},
      {VK_F5, 71, XK_F5},
      {VK_F12, 96, XK_F12},
      {VK_RETURN, 36, XK_Return},
      {VK_SPACE, 65, XK_space},
      {VK_ESCAPE, 9, XK_Escape},
      {VK_PAGE_UP, 112, XK_Prior},
      {VK_NEXT, 117, XK_Next},
      {VK_SUBTRACT, 82, XK_KP_Subtract},
      {VK_SHIFT, 50, XK_Shift_L},
      {VK_CONTROL, 37, XK_Control_L},
      {VK_SHORTCUT, 64, XK_Alt_L},
  };
  for (const auto& k : keys) {
    // key_press produces both the press and the release of the key.
    Input().key_press(Packed(k.vk));
    XEvent e;
    ASSERT_TRUE(observer.WaitKey(KeyPress, k.keycode, &e)) << k.vk;
    // Index 0 gives the keysym without modifiers, so the check does not depend on modifier state.
    EXPECT_EQ(XLookupKeysym(&e.xkey, 0), k.keysym) << k.vk;
    ASSERT_TRUE(observer.WaitKey(KeyRelease, k.keycode)) << k.vk;
  }
}

TEST(X11InputTest, ModifierFlagsArePressedAroundTheKey) {
  Observer observer;
  struct {
    uint32_t state;
    unsigned mask;
  } cases[] = {
      {0x02, ShiftMask},
      {0x01, ControlMask},
      {0x10, ControlMask},
      {0x04, Mod1Mask},
      {0x08, LockMask},
      {0x0A, 0},
      {0x03, ShiftMask | ControlMask},
  };
  for (const auto& c : cases) {
    Input().key_press(Packed(VK_C, c.state));
    XEvent e;
    ASSERT_TRUE(observer.WaitKey(KeyPress, 54, &e)) << c.state;
    // Only the four modifier bits are compared, so other state bits cannot cause a false failure.
    EXPECT_EQ(e.xkey.state & (ShiftMask | ControlMask | Mod1Mask | LockMask), c.mask) << c.state;
    ASSERT_TRUE(observer.WaitKey(KeyRelease, 54)) << c.state;
  }
  // Everything emulated was let go again, Caps Lock included.
  char keys[32];
  XQueryKeymap(observer.display(), keys);
  // These are the Control, Shift and Alt keycodes from the key table above; none may still be
  // held.
  for (unsigned keycode : {37u, 50u, 64u}) {
    EXPECT_FALSE(keys[keycode / 8] & (1 << (keycode % 8))) << keycode;
  }
  XkbStateRec state;
  ASSERT_EQ(XkbGetState(observer.display(), XkbUseCoreKbd, &state), Success);
  // Caps Lock is a locked modifier, so it is checked in the XKB state and not in the keymap.
  EXPECT_FALSE(state.locked_mods & LockMask);
}

TEST(X11InputTest, HeldModifierIsNotReleasedByAFlag) {
  Observer observer;
  // Shift is held down explicitly before a key press that also carries the Shift flag.
  Input().key_down(Packed(VK_SHIFT));
  Input().key_press(Packed(VK_A, 0x02));
  XEvent e;
  // The release of "a" still carries Shift, so the flag did not release the Shift that was held.
  ASSERT_TRUE(observer.WaitKey(KeyRelease, 38, &e));
  EXPECT_TRUE(e.xkey.state & ShiftMask);
  // The injector still reports Shift as held until key_up.
  EXPECT_TRUE(Input().key_state(VK_SHIFT));
  Input().key_up(Packed(VK_SHIFT));
  ASSERT_TRUE(observer.WaitKey(KeyRelease, 50));
  // Exactly one press and one release of Shift: the flag added none.
  int shift_events = 0;
  for (const XEvent& ev : observer.events()) {
    if ((ev.type == KeyPress || ev.type == KeyRelease) && ev.xkey.keycode == 50)
      ++shift_events;
  }
  // Two events in all: the explicit down and the explicit up.
  EXPECT_EQ(shift_events, 2);
  EXPECT_FALSE(Input().key_state(VK_SHIFT));
}

TEST(X11LayersTest, XErrorsDoNotEndTheProcess) {
  auto connection = XConnection::Open();
  ASSERT_TRUE(connection);
  // The lock is held while calling Xlib directly on the connection.
  auto lock = connection->lock();
  // Showing a cursor that was never hidden is a BadMatch.
  XFixesShowCursor(connection->display(), DefaultRootWindow(connection->display()));
  // XSync makes the error arrive now; the default Xlib error handler would end the process, and
  // alive() shows it did not.
  XSync(connection->display(), False);
  EXPECT_TRUE(connection->alive());
}

TEST(X11LayersTest, CursorShownOnlyAfterAHide) {
  auto cursor = CursorVisibility::Create();
  ASSERT_TRUE(cursor);
  cursor->Show(true);
  EXPECT_FALSE(cursor->hidden());
  // Resuming local input at the end of a call that never hid the cursor.
  Input().resume_local_input();
  Input().suspend_local_input();
  Input().resume_local_input();
  Input().resume_local_input();
  // Show(false) still hides the cursor after those unbalanced calls, and Show(true) brings it
  // back.
  cursor->Show(false);
  EXPECT_TRUE(cursor->hidden());
  cursor->Show(true);
  EXPECT_FALSE(cursor->hidden());
}

TEST(X11LayersTest, DarkAppearanceFromGtkSettings) {
  // Needs the Xvfb display; GtkSettings exists only after GTK is initialized.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkSettings* settings = gtk_settings_get_default();
  ASSERT_TRUE(settings);
  auto appearance = Appearance::Create();
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, "gtk-theme-name", "Adwaita",
               nullptr);
  // The existing Appearance and a freshly created one both follow the setting changes below, so
  // IsDark reads the settings at the moment of the call.
  EXPECT_FALSE(appearance->IsDark());
  EXPECT_FALSE(Appearance::Create()->IsDark());
  g_object_set(settings, "gtk-theme-name", "Adwaita-dark", nullptr);
  EXPECT_TRUE(appearance->IsDark());
  g_object_set(settings, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", TRUE,
               nullptr);
  EXPECT_TRUE(Appearance::Create()->IsDark());

  struct {
    const char* name;
    bool dark;
  } names[] = {{"Adwaita-dark", true}, {"Yaru-DARK", true}, {"Adwaita:dark", true},
               {"Darkness", false},    {"dark", false},     {"", false}};
  for (const auto& n : names)
    EXPECT_EQ(Appearance::IsDarkThemeName(n.name), n.dark) << n.name;
}

TEST(X11LayersTest, PermissionsAndUpdater) {
  // Create(false) grants both permissions and Create(true) denies both.
  EXPECT_TRUE(Permissions::Create(false)->IsScreenRecordingAuthorized());
  EXPECT_TRUE(Permissions::Create(false)->IsAccessibilityTrusted());
  EXPECT_FALSE(Permissions::Create(true)->IsScreenRecordingAuthorized());
  EXPECT_FALSE(Permissions::Create(true)->IsAccessibilityTrusted());
  // No setting given in this test: granted.
  auto permissions = HostPermissions::Create();
  EXPECT_TRUE(permissions->is_screen_recording_authorized());
  EXPECT_TRUE(permissions->is_for_accessibility_access());
  permissions->request_screen_recording_access();
  // Any other pane name never reaches an address.
  permissions->open_privacy_setting_pane("Privacy_Accessibility&rm -rf");
  // An empty pane name and an unknown one open nothing; only a known pane maps to an address.
  permissions->open_privacy_setting_pane("");
  permissions->open_privacy_setting_pane("Privacy_ScreenCapture");
  EXPECT_EQ(PrivacyPaneOpener::Address(PrivacyPane::kAccessibility),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");

  // Recorded calls are cleared first, so only the calls made by this check are compared.
  Updater::Shared().ClearCalls();
  UpdateCheck(Updater::Shared()).check_update();
  // One check gives this exact sequence of calls, in this order.
  EXPECT_EQ(Updater::Shared().calls(),
            (std::vector<std::string>{"automatic=1", "profile=1", "check", "profile=1"}));
}

}  // namespace
}  // namespace quorvale
