// The video window in the real engine under Xvfb with its real document: the picture
// fitted and drawn natively over the video element, the host cursor painted there,
// mouse and keys typed with XTest into the window becoming input messages, and the
// close ending the call. Screenshots go to the build tree's screenshots folder.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <lodepng.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "base/data_directory.h"
#include "base/document_address.h"
#include "platform/gcd_service.h"
#include "platform/menu_bar.h"
#include "quorvale.protobuf.pb.h"
#include "remote/remote_video.h"
#include "remote/video_window_host.h"
#include "remote/video_window_spare.h"
#include "rtc_base/ref_counted_object.h"
#include "tests/platform/engine_test_support.h"
#include "tests/remote/video_window_fakes.h"
#include "tests/remote/video_window_page.h"

// Last: Xlib's macros clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XKB.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#undef None
#undef Bool
#undef Status

namespace quorvale {
namespace {

using namespace std::chrono_literals;
using testing::EngineEnvironment;
using testing::FakeVideoPeer;

// How long a window's document may take to load: the program's 20 s was not enough on two
// cores at load 30, where a load took 15 s and more.
constexpr auto kLoadWait = 60s;

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new EngineEnvironment());

class FakeTrack : public webrtc::VideoTrackInterface {
 public:
  std::string kind() const override { return kVideoKind; }
  std::string id() const override { return "fake"; }
  bool enabled() const override { return true; }
  bool set_enabled(bool) override { return true; }
  TrackState state() const override { return kLive; }
  void RegisterObserver(webrtc::ObserverInterface*) override {}
  void UnregisterObserver(webrtc::ObserverInterface*) override {}
  webrtc::VideoTrackSourceInterface* GetSource() const override { return nullptr; }
  void AddOrUpdateSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* s,
                       const rtc::VideoSinkWants&) override {
    std::lock_guard<std::mutex> l(mu);
    sink = s;
  }
  void RemoveSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* s) override {
    std::lock_guard<std::mutex> l(mu);
    if (sink == s)
      sink = nullptr;
  }
  void Deliver(const webrtc::VideoFrame& f) {
    std::lock_guard<std::mutex> l(mu);
    if (sink)
      sink->OnFrame(f);
  }
  std::mutex mu;
  rtc::VideoSinkInterface<webrtc::VideoFrame>* sink = nullptr;
};

// A host screen of one colour (Y, U, V) with a white square at the top left.
webrtc::VideoFrame Screen(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
  auto b = webrtc::I420Buffer::Create(w, h);
  memset(b->MutableDataY(), y, static_cast<size_t>(b->StrideY()) * h);
  memset(b->MutableDataU(), u, static_cast<size_t>(b->StrideU()) * ((h + 1) / 2));
  memset(b->MutableDataV(), v, static_cast<size_t>(b->StrideV()) * ((h + 1) / 2));
  for (int row = 0; row < 200; ++row)
    memset(b->MutableDataY() + row * b->StrideY(), 235, 200);
  for (int row = 0; row < 100; ++row) {
    memset(b->MutableDataU() + row * b->StrideU(), 128, 100);
    memset(b->MutableDataV() + row * b->StrideV(), 128, 100);
  }
  return webrtc::VideoFrame::Builder().set_video_frame_buffer(b).build();
}

// The same with a green square at the bottom right, to see which part of a large host
// screen is shown.
webrtc::VideoFrame MarkedScreen(int w, int h) {
  webrtc::VideoFrame f = Screen(w, h, 81, 90, 240);
  auto* b = static_cast<webrtc::I420Buffer*>(f.video_frame_buffer().get());
  for (int row = h - 200; row < h; ++row)
    memset(b->MutableDataY() + row * b->StrideY() + (w - 200), 145, 200);
  for (int row = (h - 200) / 2; row < h / 2; ++row) {
    memset(b->MutableDataU() + row * b->StrideU() + (w - 200) / 2, 54, 100);
    memset(b->MutableDataV() + row * b->StrideV() + (w - 200) / 2, 34, 100);
  }
  return f;
}

bool Serve(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  return sciter::application::serve_until(done, timeout);
}

struct Rgb {
  int r, g, b;
};
// A pixel of a screenshot PNG.
Rgb PixelAt(const std::string& png_path, int x, int y) {
  unsigned char* px = nullptr;
  unsigned w = 0, h = 0;
  if (lodepng_decode24_file(&px, &w, &h, png_path.c_str()) != 0 || !px ||
      x >= static_cast<int>(w) || y >= static_cast<int>(h)) {
    free(px);
    return {-1, -1, -1};
  }
  const unsigned char* p = px + (static_cast<size_t>(y) * w + x) * 3;
  Rgb out{p[0], p[1], p[2]};
  free(px);
  return out;
}

std::string Shot(const std::string& name) {
  // Let the X server finish drawing what was asked.
  Serve([] { return false; }, 300ms);
  const std::string path = testing::ScreenshotPath(name);
  EXPECT_TRUE(testing::WriteScreenshot(path));
  return path;
}

// Every request of any client of the X server that reads the keyboard state back (core
// QueryKeymap, XKB GetState), seen through the RECORD extension on two connections of its
// own; and the core NoOperation, which nobody else sends, as a marker.
class KeyStateReads {
 public:
  struct Read {
    int major;
    int minor;
  };

  ~KeyStateReads() {
    if (control_ && context_) {
      XRecordDisableContext(control_, context_);
      XSync(control_, False);
      Poll();
      XRecordFreeContext(control_, context_);
    }
    if (data_)
      XCloseDisplay(data_);
    if (control_)
      XCloseDisplay(control_);
  }

  bool Start() {
    control_ = XOpenDisplay(nullptr);
    data_ = XOpenDisplay(nullptr);
    int major = 0, minor = 0, event = 0, error = 0;
    if (!control_ || !data_ || !XRecordQueryVersion(control_, &major, &minor) ||
        !XQueryExtension(control_, "XKEYBOARD", &xkb_opcode_, &event, &error))
      return false;
    XRecordRange* ranges[3] = {XRecordAllocRange(), XRecordAllocRange(), XRecordAllocRange()};
    ranges[0]->core_requests = {X_QueryKeymap, X_QueryKeymap};
    ranges[1]->core_requests = {X_NoOperation, X_NoOperation};
    const auto xkb = static_cast<unsigned char>(xkb_opcode_);
    ranges[2]->ext_requests.ext_major = {xkb, xkb};
    ranges[2]->ext_requests.ext_minor = {X_kbGetState, X_kbGetState};
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, ranges, 3);
    for (XRecordRange* r : ranges)
      XFree(r);
    XSync(control_, False);
    return context_ && XRecordEnableContextAsync(data_, context_, &KeyStateReads::OnData,
                                                 reinterpret_cast<XPointer>(this));
  }
  // Takes in what the server recorded so far.
  void Poll() { XRecordProcessReplies(data_); }
  std::vector<Read> TakeReads() {
    Poll();
    return std::exchange(reads_, {});
  }
  static bool IsQueryKeymap(const Read& r) { return r.major == X_QueryKeymap; }
  static bool IsMarker(const Read& r) { return r.major == X_NoOperation; }

 private:
  static void OnData(XPointer self, XRecordInterceptData* d) {
    auto* reads = reinterpret_cast<KeyStateReads*>(self);
    if (d->category == XRecordFromClient && d->data_len > 0)
      reads->reads_.push_back({d->data[0], d->data[1]});
    XRecordFreeData(d);
  }

  Display* control_ = nullptr;
  Display* data_ = nullptr;
  int xkb_opcode_ = 0;
  XRecordContext context_ = 0;
  std::vector<Read> reads_;
};

class VideoWindowEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GCDService::Shared().BindMainThread());
    track_ = rtc::scoped_refptr<Track>(new Track());
    sciter::remote_video_factory::instance().register_source("123-remote", track_);
    peer_->AddDisplay(0, 0, 1920, 1080, 1, 100);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (host_ && host_->get_hwnd())
      host_->request_close();
    host_.reset();
    sciter::remote_video_factory::instance().unregister_source("123-remote");
    if (display_)
      XCloseDisplay(display_);
  }
  void Open(int x = 0, int y = 0, int width = 1280, int height = 800) {
    const char* src = getenv("QUORVALE_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    auto opened = VideoWindowHost::Open(peer_, x, y, width, height,
                                        std::string(src) + "/ui/video_window.htm", kLoadWait);
    ASSERT_TRUE(opened.host);
    ASSERT_EQ(opened.result.to_int(-1), 0) << opened.result.to_string();
    host_ = opened.host;
    peer_->current_window = host_->core();
  }
  // The page reports the video element's place once its style has the fitted size; the
  // area follows it.
  bool WaitForArea(int width, int height) {
    return Serve([&] {
      GtkWidget* a = host_->area() ? host_->area()->widget() : nullptr;
      return a && gtk_widget_get_visible(a) && gtk_widget_get_allocated_width(a) == width &&
             gtk_widget_get_allocated_height(a) == height;
    });
  }
  GtkAllocation AreaOnScreen() {
    GtkWidget* a = host_->area()->widget();
    GtkAllocation alloc;
    gtk_widget_get_allocation(a, &alloc);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(a), &ox, &oy);
    alloc.x = ox;
    alloc.y = oy;
    return alloc;
  }
  void Move(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
  }
  void Key(unsigned keycode, bool down) {
    XTestFakeKeyEvent(display_, keycode, down, CurrentTime);
    XFlush(display_);
  }
  // A real click on the document's element.
  bool ClickElement(const std::string& selector) {
    int x = 0, y = 0;
    if (!Serve([&] { return testing::ElementOnScreen(*host_, selector, &x, &y); }, 5s))
      return false;
    Move(x, y);
    Serve([] { return false; }, 100ms);
    XTestFakeButtonEvent(display_, 1, 1, CurrentTime);
    XTestFakeButtonEvent(display_, 1, 0, CurrentTime);
    XFlush(display_);
    Serve([] { return false; }, 200ms);
    return true;
  }
  void Wheel(unsigned button, int times) {
    for (int i = 0; i < times; ++i) {
      XTestFakeButtonEvent(display_, button, 1, CurrentTime);
      XTestFakeButtonEvent(display_, button, 0, CurrentTime);
      XFlush(display_);
      Serve([] { return false; }, 30ms);
    }
  }
  void Tap(unsigned keycode) {
    Key(keycode, true);
    Key(keycode, false);
    Serve([] { return false; }, 100ms);
  }
  std::string Page(const std::string& expression) {
    return testing::EvalInPage(*host_, expression);
  }
  // The window's close ends the call and leaves the clearing to the peer.
  void CloseEndsTheCall() {
    host_->request_close();
    ASSERT_TRUE(Serve([&] { return host_->get_hwnd() == nullptr; }));
    auto calls = peer_->Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "end call 2");
    EXPECT_EQ(calls.back(), "clear 150 current");
  }
  // A mouse move at the host's (x, y) was sent.
  ::testing::AssertionResult WaitForHostMove(int x, int y) {
    if (Serve([&] {
          for (const auto& m : peer_->Mouse())
            if (m.event == 2 && m.x == x && m.y == y)
              return true;
          return false;
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no move at " << x << "," << y;
  }
  // The open options panel's rectangle on the screen.
  bool PanelOnScreen(GdkRectangle* out) {
    GdkRectangle w{};
    const std::string rect = Page(
        "(() => { const r = document.querySelector('.panel').getBoundingClientRect();"
        " return [r.left, r.top, r.width, r.height].map(Math.round).join(','); })()");
    if (sscanf(rect.c_str(), "%d,%d,%d,%d", &out->x, &out->y, &out->width, &out->height) != 4 ||
        !testing::WindowOnScreen(*host_, &w))
      return false;
    out->x += w.x;
    out->y += w.y;
    return true;
  }
  bool WindowAt(int x, int y, int width, int height) {
    GdkRectangle r{};
    return testing::WindowOnScreen(*host_, &r) && r.x == x && r.y == y && r.width == width &&
           r.height == height;
  }

  using Track = rtc::RefCountedObject<FakeTrack>;
  rtc::scoped_refptr<Track> track_;
  rtc::scoped_refptr<FakeVideoPeer> peer_ = FakeVideoPeer::Make();
  sciter::om::hasset<VideoWindowHost> host_;
  Display* display_ = nullptr;
};

TEST_F(VideoWindowEngine, ShowsInputsCursorAndCloses) {
  Open();
  // 1280 x 800 less the caption: 1280/1920 gives 0.66, 740/1080 0.68.
  EXPECT_FLOAT_EQ(host_->core()->scale(), 0.66f);
  ASSERT_TRUE(WaitForArea(1267, 713));
  GtkAllocation area = AreaOnScreen();
  EXPECT_EQ(area.width, 1267);
  EXPECT_EQ(area.height, 713);
  EXPECT_GE(area.y, 60);

  // A red host screen reaches the controller's screen.
  for (int i = 0; i < 3; ++i)
    track_->Deliver(Screen(1920, 1080, 81, 90, 240));
  ASSERT_TRUE(Serve([&] { return host_->area()->get_stats().frames_drawn >= 1; }));
  std::string shot = Shot("video_window_picture.png");
  Rgb red = PixelAt(shot, area.x + area.width / 2, area.y + area.height / 2);
  EXPECT_GT(red.r, 200);
  EXPECT_LT(red.g, 60);
  EXPECT_LT(red.b, 60);
  Rgb white = PixelAt(shot, area.x + 50, area.y + 50);  // the white square, scaled
  EXPECT_GT(white.g, 200);
  // A host screen that keeps coming at 30 frames a second stays on the screen.
  for (int i = 0; i < 60; ++i) {
    track_->Deliver(Screen(1920, 1080, 81, 90, 240));
    Serve([] { return false; }, 33ms);
  }
  shot = Shot("video_window_stream.png");
  red = PixelAt(shot, area.x + area.width / 2, area.y + area.height / 2);
  EXPECT_GT(red.r, 200);

  // The mouse over the picture goes to the host in its desktop coordinates.
  Move(area.x + 330, area.y + 198);
  ASSERT_TRUE(WaitForHostMove(500, 300));
  XTestFakeButtonEvent(display_, 1, 1, CurrentTime);
  XTestFakeButtonEvent(display_, 1, 0, CurrentTime);
  XTestFakeButtonEvent(display_, 4, 1, CurrentTime);  // wheel up
  XTestFakeButtonEvent(display_, 4, 0, CurrentTime);
  XFlush(display_);
  ASSERT_TRUE(Serve([&] {
    bool down = false, up = false, wheel = false;
    for (const auto& m : peer_->Mouse()) {
      down |= m.event == 4 && m.buttons == 1 && m.x == 500;
      up |= m.event == 3 && m.buttons == 1;
      wheel |= m.event == 6 && static_cast<int16_t>(m.buttons) == 120;
    }
    return down && up && wheel;
  }));

  // Keys typed into the window: letters, digits, modifiers and arrows by their X key.
  struct {
    unsigned keycode;
    uint32_t virtual_key_code;
  } keys[] = {{38, 0},  {56, 1},    {10, 27},   {19, 26}, {50, 94},
              {37, 97}, {113, 121}, {111, 122}, {36, 90}};
  for (const auto& k : keys) {
    Key(k.keycode, true);
    Key(k.keycode, false);
  }
  ASSERT_TRUE(Serve([&] { return peer_->Keys().size() >= 2 * std::size(keys); }));
  auto sent = peer_->Keys();
  for (size_t i = 0; i < std::size(keys); ++i) {
    EXPECT_EQ(sent[2 * i].key_code(), keys[i].virtual_key_code) << keys[i].keycode;
    EXPECT_EQ(sent[2 * i].event(), 0u);
    EXPECT_EQ(sent[2 * i + 1].event(), 1u);
  }
  // Shift held while typing a: the engine's own state carries its bit.
  Key(50, true);
  Key(38, true);
  Key(38, false);
  Key(50, false);
  ASSERT_TRUE(Serve([&] { return peer_->Keys().size() >= 2 * std::size(keys) + 4; }));
  EXPECT_EQ(peer_->Keys()[2 * std::size(keys) + 1].keyboard_state() & 0x02, 0x02u);

  // The host's cursor: a green 32 x 32 shape at the host's (960, 540).
  protobuf::SetCursorData shape;
  shape.set_id(1);
  shape.set_width(32);
  shape.set_height(32);
  std::string px;
  for (int i = 0; i < 32 * 32; ++i)
    px += std::string("\x00\xff\x00\xff", 4);  // B, G, R, A
  shape.set_data(px);
  const std::string body = shape.SerializeAsString();
  host_->showRemoteCursor(true);
  host_->core()->SetCursorData(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  protobuf::SetCursorData pos;
  pos.set_x(960);
  pos.set_y(540);
  const std::string pos_body = pos.SerializeAsString();
  host_->core()->SetCursorPos(reinterpret_cast<const uint8_t*>(pos_body.data()), pos_body.size());
  Move(area.x + area.width - 5, area.y + 5);  // our own pointer out of the way
  Serve([] { return false; }, 300ms);
  shot = Shot("video_window_cursor.png");
  // 960 x 0.66 = 633; the 21-pixel shape is drawn from there.
  Rgb green = PixelAt(shot, area.x + 633 + 8, area.y + 356 + 8);
  EXPECT_LT(green.r, 60);
  EXPECT_GT(green.g, 200);
  // The same picture is the video element's mouse cursor, over the page and over the
  // native picture, with its hot spot.
  EXPECT_EQ(Page("/^url\\(\"blob:.*\"\\) 0 0, "
                 "default$/.test(document.querySelector('video').style.cursor)"),
            "true")
      << Page("document.querySelector('video').style.cursor");
  GdkWindow* area_window = gtk_widget_get_window(host_->area()->widget());
  EXPECT_NE(gdk_window_get_cursor(area_window), nullptr);

  // The options panel opens over the picture: the page shows it and has the pointer there,
  // the picture keeps coming around it and its input still goes to the host.
  ASSERT_TRUE(ClickElement("#options"));
  GdkRectangle panel{};
  // The click is handled and the panel laid out a moment later.
  ASSERT_TRUE(Serve([&] { return PanelOnScreen(&panel) && panel.width > 0 && panel.height > 0; }))
      << "the options panel did not open";
  for (int i = 0; i < 5; ++i) {
    track_->Deliver(Screen(1920, 1080, 81, 90, 240));
    Serve([] { return false; }, 33ms);
  }
  // Inside the panel: the host's (1000, 100), if it went there.
  ASSERT_TRUE(area.x + 660 > panel.x && area.x + 660 < panel.x + panel.width &&
              area.y + 66 > panel.y && area.y + 66 < panel.y + panel.height);
  Move(area.x + 660, area.y + 66);
  Serve([] { return false; }, 100ms);
  Move(area.x + 990, area.y + 66);  // beside it, at the same height
  ASSERT_TRUE(WaitForHostMove(1500, 100)) << "beside the panel";
  for (const auto& m : peer_->Mouse())
    EXPECT_FALSE(m.x == 1000 && m.y == 100) << "a move over the panel reached the host";
  shot = Shot("video_window_panel_open.png");
  struct Spot {
    const char* what;
    int x, y;
    bool picture;
  } spots[] = {
      {"left of the panel", panel.x - 30, panel.y + 75, true},
      {"right of the panel", panel.x + panel.width + 30, panel.y + 75, true},
      {"below the panel", panel.x + panel.width / 2, panel.y + panel.height + 30, true},
      {"the panel's empty bottom", panel.x + panel.width / 2, panel.y + panel.height - 7, false},
      {"the panel's first row, right", panel.x + panel.width - 20, panel.y + 30, false},
  };
  for (const Spot& s : spots) {
    const Rgb c = PixelAt(shot, s.x, s.y);
    if (s.picture) {
      EXPECT_GT(c.r, 200) << s.what << ": " << c.r << "," << c.g << "," << c.b;
      EXPECT_LT(c.g, 60) << s.what << ": " << c.r << "," << c.g << "," << c.b;
    } else {  // the panel's #272b2f
      EXPECT_LE(std::abs(c.r - 0x27) + std::abs(c.g - 0x2b) + std::abs(c.b - 0x2f), 12)
          << s.what << ": " << c.r << "," << c.g << "," << c.b;
    }
  }
  EXPECT_GT(PixelAt(shot, area.x + 50, area.y + 50).g, 200);  // the white square stays

  // The remote-cursor switch resets the mouse cursor when it is used, on and off; a cursor
  // picture after that is the mouse cursor again at once, with no host position.
  for (const char* state : {"true", "false"}) {
    ASSERT_TRUE(ClickElement("#cursor-switch"));
    ASSERT_TRUE(Serve([&] {
      return Page("document.getElementById('cursor-switch').getAttribute('aria-checked')") == state;
    }));
    EXPECT_EQ(Page("document.querySelector('video').style.cursor"), "default") << state;
    EXPECT_EQ(gdk_window_get_cursor(area_window), nullptr) << state;
    shape.set_id(shape.id() + 1);
    const std::string again = shape.SerializeAsString();
    host_->core()->SetCursorData(reinterpret_cast<const uint8_t*>(again.data()), again.size());
    EXPECT_TRUE(Serve([&] {
      return Page(
                 "/^url\\(\"blob:.*\"\\) 0 0, "
                 "default$/.test(document.querySelector('video').style.cursor)") == "true";
    })) << state
        << ": " << Page("document.querySelector('video').style.cursor");
    EXPECT_NE(gdk_window_get_cursor(area_window), nullptr) << state;
  }

  // Closed, the panel gives its place back to the picture.
  ASSERT_TRUE(ClickElement("#options"));
  ASSERT_TRUE(Serve([&] { return Page("!!document.querySelector('.panel')") == "false"; }));
  for (int i = 0; i < 5; ++i) {
    track_->Deliver(Screen(1920, 1080, 81, 90, 240));
    Serve([] { return false; }, 33ms);
  }
  Move(area.x + area.width - 5, area.y + area.height - 5);
  shot = Shot("video_window_panel_closed.png");
  red = PixelAt(shot, panel.x + panel.width / 2, panel.y + panel.height / 2);
  EXPECT_GT(red.r, 200) << red.r << "," << red.g << "," << red.b;
  EXPECT_LT(red.g, 60) << red.r << "," << red.g << "," << red.b;

  // Original size: the element and the area take the host display's size (clipped by
  // the window).
  host_->setRenderMode(0);
  EXPECT_FLOAT_EQ(host_->core()->scale(), 1.0f);

  CloseEndsTheCall();
}

// A key typed into the video window goes to the host with the modifiers its event carries:
// no client of the X server reads the keyboard state back while it travels. The test's own
// read first shows that the recording sees such a read.
TEST_F(VideoWindowEngine, AKeyReadsNoKeyboardStateFromTheXServer) {
  Open();
  ASSERT_TRUE(WaitForArea(1267, 713));
  KeyStateReads reads;
  ASSERT_TRUE(reads.Start()) << "no RECORD or XKEYBOARD extension";
  // What the recording took in until `until` held of it.
  auto take_until = [&](bool (*until)(const KeyStateReads::Read&)) {
    std::vector<KeyStateReads::Read> seen;
    // The server sends what it recorded when it next flushes its clients' output, which a
    // request without a reply (the marker) does not cause: a round trip of ours that is not
    // recorded makes it.
    EXPECT_TRUE(Serve(
        [&] {
          XSync(display_, False);
          for (const KeyStateReads::Read& r : reads.TakeReads())
            seen.push_back(r);
          return std::any_of(seen.begin(), seen.end(), until);
        },
        30s))
        << "the recording missed the test's own request";
    return seen;
  };
  // The fault would look like this. Asked until seen: the recording starts on its own
  // connection, in its own time.
  std::vector<KeyStateReads::Read> seen;
  ASSERT_TRUE(Serve([&] {
    char keymap[32];
    XQueryKeymap(display_, keymap);
    for (const KeyStateReads::Read& r : reads.TakeReads())
      seen.push_back(r);
    return std::any_of(seen.begin(), seen.end(), &KeyStateReads::IsQueryKeymap);
  })) << "the recording sees no QueryKeymap";
  // The last of those reads may still be on its way.
  XNoOp(display_);
  XFlush(display_);
  take_until(&KeyStateReads::IsMarker);

  // A plain key and a key with Shift held: each down and up is one key message.
  struct Case {
    const char* what;
    std::vector<std::pair<unsigned, bool>> strokes;
    size_t messages;
  } cases[] = {
      {"a", {{38, true}, {38, false}}, 2},
      {"shift+a", {{50, true}, {38, true}, {38, false}, {50, false}}, 4},
  };
  for (const Case& c : cases) {
    const size_t before = peer_->Keys().size();
    for (const auto& [keycode, down] : c.strokes)
      Key(keycode, down);
    ASSERT_TRUE(Serve([&] { return peer_->Keys().size() >= before + c.messages; })) << c.what;
    // Whatever the key path asked went out before its messages did, so before the marker.
    XNoOp(display_);
    XFlush(display_);
    std::string listed;
    for (const KeyStateReads::Read& r : take_until(&KeyStateReads::IsMarker)) {
      if (!KeyStateReads::IsMarker(r))
        listed += " " + std::to_string(r.major) + "." + std::to_string(r.minor);
    }
    EXPECT_EQ(listed, "") << c.what << ": keyboard state reads (major.minor)";
  }
  // The modifiers came from the events themselves.
  const auto sent = peer_->Keys();
  ASSERT_GE(sent.size(), 6u);
  EXPECT_EQ(sent[sent.size() - 3].keyboard_state() & 0x02, 0x02u);
}

TEST_F(VideoWindowEngine, DestoryFromAnotherThreadClosesTheWindow) {
  Open();
  std::thread signaling([&] { host_->core()->Destory(); });
  signaling.join();
  ASSERT_TRUE(Serve([&] { return host_->get_hwnd() == nullptr; }));
  auto calls = peer_->Calls();
  EXPECT_EQ(calls.back(), "clear 150 current");
}

// A host display of the picture's own size is drawn without scaling, a path of its own.
TEST_F(VideoWindowEngine, UnscaledPictureIsDrawn) {
  peer_->displays.clear();
  peer_->AddDisplay(0, 0, 1280, 720, 1, 100);
  Open();
  ASSERT_TRUE(WaitForArea(1280, 720));
  for (int i = 0; i < 30; ++i) {
    track_->Deliver(Screen(1280, 720, 81, 90, 240));
    Serve([] { return false; }, 33ms);
  }
  GtkAllocation area = AreaOnScreen();
  std::string shot = Shot("video_window_one_to_one.png");
  Rgb red = PixelAt(shot, area.x + area.width / 2, area.y + area.height / 2);
  EXPECT_GT(red.r, 200) << red.r << "," << red.g << "," << red.b;
}

// The host's displays change during the call: the caption's display buttons are drawn
// again for the new list, and a removed display that was shown gives way to the first.
TEST_F(VideoWindowEngine, DisplayButtonsFollowTheHostsDisplays) {
  Open(100, 100, 1000, 700);
  ASSERT_TRUE(WaitForArea(998, 562));
  const std::string buttons =
      "[...document.querySelectorAll('header .screen')].map((b) => b.textContent + ':' + "
      "b.style.width + (b.classList.contains('selected') ? '*' : '')).join(' ')";
  EXPECT_EQ(Page(buttons), "");
  auto changed = [&](std::function<void()> edit) {
    {
      std::lock_guard<std::mutex> l(peer_->mu);
      edit();
    }
    host_->core()->OnDeviceInfo();
  };
  // A second, smaller display to the right: two buttons, the first large and selected.
  changed([&] {
    auto d = std::make_shared<DisplayDevice::Display>(*peer_->displays[0]);
    d->x = 1920;
    d->width = 1280;
    d->height = 720;
    peer_->displays.push_back(d);
  });
  EXPECT_TRUE(Serve([&] { return Page(buttons) == "1:30px* 2:20px"; })) << Page(buttons);
  ASSERT_TRUE(ClickElement("header .screen[data-screen='1']"));
  EXPECT_TRUE(Serve([&] { return Page(buttons) == "1:30px 2:20px*"; })) << Page(buttons);
  EXPECT_EQ(host_->core()->selected_display(), 1);
  // The shown display goes: no buttons, the first display shown, the host told so.
  changed([&] { peer_->displays.pop_back(); });
  EXPECT_TRUE(Serve([&] {
    return host_->core()->selected_display() == 0 && Page(buttons).empty();
  })) << Page(buttons);
  EXPECT_EQ(peer_->Calls().back(), "screen 0");
  EXPECT_TRUE(WaitForArea(998, 562));
  // The caption still works: its options button opens the panel.
  ASSERT_TRUE(ClickElement("#options"));
  EXPECT_EQ(Page("!!document.querySelector('.panel')"), "true");
}

// The full-screen button: the window covers its monitor (1280 x 1024 here) with the
// picture fitted into it, the caption comes back from the top edge, and the button there
// puts the window back where it was.
TEST_F(VideoWindowEngine, FullScreenCoversTheMonitorAndComesBack) {
  Open(100, 100, 1000, 700);
  // 1000/1920 gives 0.52, 640/1080 0.59.
  ASSERT_TRUE(WaitForArea(998, 562));
  for (int i = 0; i < 10; ++i) {
    track_->Deliver(Screen(1920, 1080, 81, 90, 240));
    Serve([] { return false; }, 33ms);
  }
  MenuBar::SetVisible(true);
  ASSERT_TRUE(ClickElement("#fullscreen"));
  EXPECT_TRUE(Serve([&] { return WindowAt(0, 0, 1280, 1024); }));
  // The menu-bar step ran for the window's own screen.
  EXPECT_FALSE(MenuBar::IsVisible());
  EXPECT_EQ(host_->state(), 5);
  // 1280/1920 gives 0.66, (1024 - 60)/1080 0.89.
  // The top 3 pixels stay the page's: the caption comes back from there.
  EXPECT_TRUE(WaitForArea(1267, 710)) << "scale " << host_->core()->scale();
  EXPECT_EQ(testing::EvalInPage(*host_, "document.querySelector('header').hidden"), "true");
  GtkAllocation area = AreaOnScreen();
  std::string shot = Shot("video_window_full_screen.png");
  Rgb red = PixelAt(shot, area.x + area.width - 20, area.y + area.height - 20);
  EXPECT_GT(red.r, 200) << red.r << "," << red.g << "," << red.b;

  Move(640, 1);
  EXPECT_TRUE(Serve([&] {
    return testing::EvalInPage(*host_, "document.querySelector('header').hidden") == "false";
  }));
  ASSERT_TRUE(ClickElement("#fullscreen"));
  EXPECT_TRUE(Serve([&] { return WindowAt(100, 100, 1000, 700); }));
  EXPECT_TRUE(WaitForArea(998, 562)) << "scale " << host_->core()->scale();
  EXPECT_TRUE(MenuBar::IsVisible());
  EXPECT_EQ(host_->state(), 1);
}

// The caption's maximise button fills the work area and shows the restore icon, which
// puts the window back; the minimise button takes the window off the screen until the
// program brings it forward again.
TEST_F(VideoWindowEngine, MaximiseRestoreAndMinimiseButtons) {
  Open(100, 100, 1000, 700);
  ASSERT_TRUE(WaitForArea(998, 562));
  for (int i = 0; i < 10; ++i) {
    track_->Deliver(Screen(1920, 1080, 81, 90, 240));
    Serve([] { return false; }, 33ms);
  }
  EXPECT_EQ(Page("document.getElementById('maximize').getAttribute('aria-label')"), "最大化");
  ASSERT_TRUE(ClickElement("#maximize"));
  EXPECT_TRUE(Serve([&] { return WindowAt(0, 0, 1280, 1024); }));
  EXPECT_TRUE(Serve([&] {
    return Page("document.getElementById('maximize').getAttribute('aria-label')") == "还原";
  }));
  EXPECT_EQ(Page("Window.this.state"), "3");
  // 1280/1920 gives 0.66, 964/1080 0.89.
  EXPECT_TRUE(WaitForArea(1267, 713)) << "scale " << host_->core()->scale();
  Move(640, 900);  // the pointer away from the caption's buttons
  Shot("video_window_restore_icon.png");
  ASSERT_TRUE(ClickElement("#maximize"));
  EXPECT_TRUE(Serve([&] { return WindowAt(100, 100, 1000, 700); }));
  EXPECT_TRUE(Serve([&] {
    return Page("document.getElementById('maximize').getAttribute('aria-label')") == "最大化";
  }));
  EXPECT_TRUE(WaitForArea(998, 562));

  ASSERT_TRUE(ClickElement("#minimize"));
  EXPECT_TRUE(Serve([&] { return !gtk_widget_get_visible(GTK_WIDGET(host_->get_hwnd())); }));
  EXPECT_EQ(host_->state(), 2);
  host_->BringToFront();
  EXPECT_TRUE(Serve([&] { return Page("Window.this.state") == "1"; }));
  EXPECT_TRUE(WindowAt(100, 100, 1000, 700));
}

// Full screen from a maximised window passes through the shown state both ways, and comes
// back maximised.
TEST_F(VideoWindowEngine, FullScreenFromMaximisedComesBackMaximised) {
  Open(100, 100, 1000, 700);
  ASSERT_TRUE(WaitForArea(998, 562));
  ASSERT_TRUE(ClickElement("#maximize"));
  ASSERT_TRUE(Serve([&] { return Page("Window.this.state") == "3"; }));
  ASSERT_TRUE(ClickElement("#fullscreen"));
  EXPECT_TRUE(Serve([&] { return host_->state() == 5 && WindowAt(0, 0, 1280, 1024); }));
  Move(640, 1);
  ASSERT_TRUE(Serve([&] { return Page("document.querySelector('header').hidden") == "false"; }));
  ASSERT_TRUE(ClickElement("#fullscreen"));
  EXPECT_TRUE(Serve([&] { return Page("Window.this.state") == "3"; }));
  EXPECT_EQ(Page("document.getElementById('maximize').getAttribute('aria-label')"), "还原");
  ASSERT_TRUE(ClickElement("#maximize"));
  EXPECT_TRUE(Serve([&] { return WindowAt(100, 100, 1000, 700); }));
}

// "原始比例": a host screen larger than the window scrolls in a box below the caption whose
// scrollbars stay visible and usable; the picture follows the scrolled part, and input
// lands where the shown part of the host's screen is.
TEST_F(VideoWindowEngine, OriginalSizeScrollsWithThePage) {
  Open(100, 100, 1000, 700);
  ASSERT_TRUE(WaitForArea(998, 562));
  for (int i = 0; i < 5; ++i) {
    track_->Deliver(MarkedScreen(1920, 1080));
    Serve([] { return false; }, 33ms);
  }
  ASSERT_TRUE(ClickElement("#options"));
  ASSERT_TRUE(ClickElement(".panel .row:first-child button:nth-of-type(2)"));
  EXPECT_EQ(host_->core()->render_mode(), 0);
  ASSERT_TRUE(ClickElement("#options"));  // the panel closes, the picture shows again
  // The box below the caption less its two scrollbars.
  const int box_w = std::stoi(Page("document.querySelector('.container').clientWidth"));
  const int box_h = std::stoi(Page("document.querySelector('.container').clientHeight"));
  EXPECT_LT(box_w, 1000);
  EXPECT_LT(box_h, 640);
  ASSERT_TRUE(WaitForArea(box_w, box_h));
  for (int i = 0; i < 5; ++i) {
    track_->Deliver(MarkedScreen(1920, 1080));
    Serve([] { return false; }, 33ms);
  }
  GtkAllocation area = AreaOnScreen();
  EXPECT_EQ(area.y, 160);
  std::string shot = Shot("video_window_original_size.png");
  EXPECT_GT(PixelAt(shot, area.x + 50, area.y + 50).g, 200);    // the white square, unscaled
  EXPECT_GT(PixelAt(shot, area.x + 250, area.y + 250).r, 200);  // red beyond it

  // The wheel over the scrollbars scrolls the box, down and to the right, to its ends.
  Move(100 + 1000 - 7, 100 + 300);
  Serve([] { return false; }, 100ms);
  Wheel(5, 40);
  Wheel(7, 60);
  EXPECT_TRUE(Serve([&] {
    return Page("document.querySelector('.container').scrollTop") == std::to_string(1080 - box_h) &&
           Page("document.querySelector('.container').scrollLeft") == std::to_string(1920 - box_w);
  })) << Page("document.querySelector('.container').scrollTop")
      << " " << Page("document.querySelector('.container').scrollLeft");
  for (int i = 0; i < 5; ++i) {
    track_->Deliver(MarkedScreen(1920, 1080));
    Serve([] { return false; }, 33ms);
  }
  ASSERT_TRUE(WaitForArea(box_w, box_h));
  area = AreaOnScreen();
  Move(area.x + 300, area.y + 300);  // our own pointer off the scrollbars
  shot = Shot("video_window_original_size_scrolled.png");
  // The host screen's bottom right corner (its green square) fills the box's corner.
  Rgb corner = PixelAt(shot, area.x + area.width - 50, area.y + area.height - 50);
  EXPECT_GT(corner.g, 200) << corner.r << "," << corner.g << "," << corner.b;
  EXPECT_LT(corner.r, 60);
  Rgb inside = PixelAt(shot, area.x + area.width - 250, area.y + area.height - 250);
  EXPECT_GT(inside.r, 200) << inside.r << "," << inside.g << "," << inside.b;
  // The scrollbars are the page's, not covered by the picture.
  Rgb bar = PixelAt(shot, area.x + area.width + 7, area.y + area.height / 2);
  EXPECT_LT(bar.r, 140) << bar.r << "," << bar.g << "," << bar.b;  // grey, not red
  EXPECT_LT(bar.g, 140) << bar.r << "," << bar.g << "," << bar.b;  // nor green
  EXPECT_LE(std::abs(bar.r - bar.b), 16) << bar.r << "," << bar.g << "," << bar.b;
  EXPECT_EQ(area.x + area.width, 100 + box_w);

  // A move over the shown part goes to that place on the host's screen.
  Move(area.x + 10, area.y + 20);
  const int want_x = 1920 - box_w + 10, want_y = 1080 - box_h + 20;
  EXPECT_TRUE(WaitForHostMove(want_x, want_y));
}

// The caption's and the panel's controls by keyboard: each icon button is named by its
// tooltip, Tab reaches them in order, Enter and Space press them.
TEST_F(VideoWindowEngine, CaptionButtonsByKeyboard) {
  Open(100, 100, 1000, 700);
  ASSERT_TRUE(WaitForArea(998, 562));
  EXPECT_EQ(Page("[...document.querySelectorAll('header button')].map((b) => "
                 "`${b.id}:${b.getAttribute('aria-label') || b.textContent}`).join(' ')"),
            "options:显示选项 fullscreen:全屏 minimize:最小化 maximize:最大化 close:关闭");
  EXPECT_EQ(Page("[...document.querySelectorAll('header button')].every((b) => b.title === "
                 "b.getAttribute('aria-label'))"),
            "true");
  // A click on the options button opens the panel and leaves the keyboard there.
  ASSERT_TRUE(ClickElement("#options"));
  ASSERT_EQ(Page("!!document.querySelector('.panel')"), "true");
  const unsigned kTab = XKeysymToKeycode(display_, 0xff09);
  const unsigned kReturn = XKeysymToKeycode(display_, 0xff0d);
  const unsigned kSpace = XKeysymToKeycode(display_, 0x20);
  // Space on the focused options button closes the panel again.
  ASSERT_EQ(Page("document.activeElement.id"), "options");
  Tap(kSpace);
  EXPECT_TRUE(Serve([&] { return Page("!!document.querySelector('.panel')") == "false"; }));
  // Tab moves to the full-screen button; Enter presses it.
  Tap(kTab);
  ASSERT_EQ(Page("document.activeElement.id"), "fullscreen");
  Tap(kReturn);
  EXPECT_TRUE(Serve([&] { return host_->state() == 5; }));
  // The caption comes back from the top edge with the keyboard on its full-screen button:
  // Enter again leaves full screen.
  Move(640, 1);
  ASSERT_TRUE(Serve([&] { return Page("document.querySelector('header').hidden") == "false"; }));
  EXPECT_EQ(Page("document.activeElement.id"), "fullscreen");
  Tap(kReturn);
  EXPECT_TRUE(Serve([&] { return host_->state() == 1 && WindowAt(100, 100, 1000, 700); }));
  // The remote-cursor switch is a switch, named and pressed with Space.
  ASSERT_TRUE(ClickElement("#options"));
  EXPECT_EQ(Page("document.getElementById('cursor-switch').getAttribute('role') + ':' + "
                 "document.getElementById('cursor-switch').getAttribute('aria-label')"),
            "switch:远程光标");
  Page("document.getElementById('cursor-switch').focus()");
  Tap(kSpace);
  EXPECT_TRUE(Serve([&] {
    return Page("document.getElementById('cursor-switch').getAttribute('aria-checked')") == "true";
  }));
  EXPECT_EQ(peer_->Calls().back(), "cursor on");
}

// A ui.zip in the program's base folder (a folder of that name counts) holds the documents
// the video window loads, as it does for the main window.
TEST_F(VideoWindowEngine, LoadsItsDocumentFromAUiZipInTheBaseFolder) {
  namespace fs = std::filesystem;
  const char* src = getenv("QUORVALE_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  char pattern[] = "/tmp/quorvale-video-base.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string base = pattern;
  ASSERT_EQ(InitDataDirectory(base.c_str()), 0);
  EXPECT_EQ(DefaultVideoWindowDocument(), "this://app/video_window.htm");
  fs::copy(fs::path(src) / "ui", base + "/ui.zip", fs::copy_options::recursive);
  const std::string address = DefaultVideoWindowDocument();
  EXPECT_EQ(address, FileUrlFromPath(base + "/ui.zip/video_window.htm"));
  auto opened = VideoWindowHost::Open(peer_, 0, 0, 1280, 800, address, kLoadWait);
  ASSERT_TRUE(opened.host);
  host_ = opened.host;
  EXPECT_EQ(opened.result.to_int(-1), 0) << opened.result.to_string();
  EXPECT_FLOAT_EQ(host_->core()->scale(), 0.66f);
  std::error_code ignored;
  fs::remove_all(base, ignored);
}

// The window made ahead of the calls never shows by itself; a call that takes it gets a
// window as a new one would be (its place, the host's picture, the caption's name, the
// close ending the call), and the next call gets another one, made after the taking.
TEST_F(VideoWindowEngine, SpareWindowShowsOnlyForACallAndActsAsANewOne) {
  const char* src = getenv("QUORVALE_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  const std::string document = std::string(src) + "/ui/video_window.htm";
  VideoWindowSpare spare([&] { return document; }, {}, 300ms);
  EXPECT_EQ(spare.spare(), nullptr);
  spare.FillAfter(0ms);
  EXPECT_EQ(spare.spare(), nullptr) << "made at once, not when the loop is idle";
  ASSERT_TRUE(Serve([&] { return spare.spare() != nullptr; }));
  ASSERT_TRUE(spare.spare()->wait_document_ready(kLoadWait));
  // Loaded, and still nowhere on the screen.
  Serve([] { return false; }, 500ms);
  VideoWindowHost* first = spare.spare();
  EXPECT_FALSE(first->is_shown());
  EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(first->get_hwnd())));
  EXPECT_EQ(first->core()->peer(), nullptr);
  // Asking again while one waits makes no second one.
  spare.FillAfter(0ms);
  Serve([] { return false; }, 200ms);
  EXPECT_EQ(spare.spare(), first);

  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    sciter::om::hasset<VideoWindowHost> taken = spare.Take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(spare.spare(), nullptr);
    if (call == 1) {
      EXPECT_NE(taken.get(), first) << "the second call has a spare of its own";
    }
    auto opened =
        VideoWindowHost::Open(peer_, 100, 100, 1000, 700, document, kLoadWait, std::move(taken));
    ASSERT_TRUE(opened.host);
    ASSERT_EQ(opened.result.to_int(-1), 0) << opened.result.to_string();
    host_ = opened.host;
    if (call == 0) {
      EXPECT_EQ(host_.get(), first);
    }
    peer_->current_window = host_->core();
    EXPECT_TRUE(host_->is_shown());
    ASSERT_TRUE(Serve([&] { return WindowAt(100, 100, 1000, 700); }));
    // 1000 x 640 for a 1920 x 1080 display: 0.52 and 0.59.
    ASSERT_TRUE(Serve([&] { return host_->core()->scale() == 0.52f; }));
    ASSERT_TRUE(WaitForArea(998, 562));
    EXPECT_EQ(Page("document.querySelector('header').textContent.includes('123')"), "true");
    for (int i = 0; i < 3; ++i)
      track_->Deliver(Screen(1920, 1080, 81, 90, 240));
    ASSERT_TRUE(Serve([&] { return host_->area()->get_stats().frames_drawn >= 1; }));
    GtkAllocation area = AreaOnScreen();
    const std::string shot =
        Shot(call == 0 ? "video_window_spare_call.png" : "video_window_spare_second_call.png");
    Rgb red = PixelAt(shot, area.x + area.width / 2, area.y + area.height / 2);
    EXPECT_GT(red.r, 200);
    EXPECT_LT(red.g, 60);

    ASSERT_NO_FATAL_FAILURE(CloseEndsTheCall());
    host_.reset();

    // The next spare, made after the refill delay, hidden like the first.
    ASSERT_TRUE(Serve([&] { return spare.spare() != nullptr; }));
    ASSERT_TRUE(spare.spare()->wait_document_ready(kLoadWait));
    EXPECT_FALSE(spare.spare()->is_shown());
    EXPECT_EQ(spare.spare()->core()->peer(), nullptr);
  }
  // Nothing of the spare is on the screen: where its caption would be (an 800 x 600 window
  // in the middle of the screen), the desktop is bare.
  const std::string shot = Shot("video_window_spare_hidden.png");
  Rgb bare = PixelAt(shot, 640, 240);
  EXPECT_LT(bare.r + bare.g + bare.b, 30) << bare.r << "," << bare.g << "," << bare.b;
}

// A spare whose window was closed before a call is not used: the call makes its own.
TEST_F(VideoWindowEngine, ClosedSpareIsNotHandedOut) {
  const char* src = getenv("QUORVALE_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  const std::string document = std::string(src) + "/ui/video_window.htm";
  auto prepared = VideoWindowHost::Prepare(document);
  ASSERT_TRUE(prepared);
  ASSERT_TRUE(prepared->wait_document_ready(kLoadWait));
  prepared->request_close();
  ASSERT_TRUE(Serve([&] { return prepared->get_hwnd() == nullptr; }));
  auto opened = VideoWindowHost::Open(peer_, 0, 0, 1280, 800, document, kLoadWait, prepared);
  ASSERT_TRUE(opened.host);
  host_ = opened.host;
  EXPECT_NE(host_.get(), prepared.get());
  EXPECT_EQ(opened.result.to_int(-1), 0) << opened.result.to_string();
  EXPECT_TRUE(host_->is_shown());
}

}  // namespace
}  // namespace quorvale
