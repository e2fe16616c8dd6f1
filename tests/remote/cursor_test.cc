// The host's cursor in the controller's window: scaling and PNG encoding of shapes, their
// checks, the bounded cache, positions, and what the window hands the document.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdlib>
#include <functional>

#include "quorvale.protobuf.pb.h"
#include "remote/cursor_image.h"
#include "remote/video_geometry.h"
#include "remote/video_window.h"
#include "tests/remote/video_window_fakes.h"

namespace quorvale {
namespace {

using testing::WindowFixture;

// A shape of B, G, R, A bytes in one colour.
std::string Shape(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  std::string px;
  for (uint64_t i = 0; i < uint64_t{w} * h; ++i) {
    px.push_back(static_cast<char>(b));
    px.push_back(static_cast<char>(g));
    px.push_back(static_cast<char>(r));
    px.push_back(static_cast<char>(a));
  }
  return px;
}

struct Decoded {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgba;
};
Decoded Decode(const std::vector<uint8_t>& png) {
  Decoded d;
  unsigned char* out = nullptr;
  EXPECT_EQ(lodepng_decode32(&out, &d.width, &d.height, png.data(), png.size()), 0u);
  if (out)
    d.rgba.assign(out, out + size_t{d.width} * d.height * 4);
  free(out);
  return d;
}

TEST(CursorImage, ScalesAndEncodes) {
  struct {
    uint32_t w, h;
    int32_t hot_x, hot_y;
    float scale;
    uint8_t os;
    int32_t multiple;
    int32_t out_hot_x, out_hot_y, out_w, out_h;
  } cases[] = {
      {32, 32, 4, 4, 1.0f, 3, 100, 4, 4, 32, 32},
      {32, 32, 4, 4, 0.5f, 3, 200, 1, 1, 8, 8},
      // The worked example: a double-density macOS host at scale 0.77.
      {64, 64, 8, 10, 0.77f, 3, 200, 3, 3, 24, 24},
      // Another host's pixels are multiplied.
      {32, 32, 10, 10, 1.0f, 1, 150, 15, 15, 48, 48},
      // A multiple of 0 counts as 100 instead of dividing by zero.
      {32, 32, 4, 4, 1.0f, 3, 0, 4, 4, 32, 32},
      // A shape scaled below a pixel is one pixel.
      {16, 16, 0, 0, 0.01f, 3, 100, 0, 0, 1, 1},
      // Scaling up never passes the cap.
      {1024, 1024, 0, 0, 2.0f, 3, 100, 0, 0, 1024, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.w << "x" << c.h << " scale " << c.scale << " multiple " << c.multiple);
    auto png = MakeCursorPng(Shape(c.w, c.h, 10, 20, 30, 255), c.w, c.h, c.hot_x, c.hot_y, c.scale,
                             c.os, c.multiple);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->hot_x, c.out_hot_x);
    EXPECT_EQ(png->hot_y, c.out_hot_y);
    EXPECT_EQ(png->width, c.out_w);
    EXPECT_EQ(png->height, c.out_h);
    Decoded d = Decode(png->png);
    EXPECT_EQ(d.width, static_cast<unsigned>(c.out_w));
    EXPECT_EQ(d.height, static_cast<unsigned>(c.out_h));
  }
}

TEST(CursorImage, RedStaysRed) {
  // The capture's bytes B=0, G=0, R=255: the PNG's first byte is red.
  auto png = MakeCursorPng(Shape(8, 8, 0, 0, 255, 200), 8, 8, 0, 0, 1.0f, 3, 100);
  ASSERT_TRUE(png);
  Decoded d = Decode(png->png);
  ASSERT_EQ(d.rgba.size(), 8u * 8 * 4);
  EXPECT_EQ(d.rgba[0], 255);
  EXPECT_EQ(d.rgba[1], 0);
  EXPECT_EQ(d.rgba[2], 0);
  EXPECT_EQ(d.rgba[3], 200);
}

TEST(CursorImage, RefusesBadShapes) {
  struct {
    uint32_t w, h;
    size_t bytes;
  } cases[] = {
      {0, 32, 0},
      {32, 0, 0},
      {32, 32, 32 * 32 * 4 - 1},  // short by a byte: no read beyond the buffer
      {32, 32, 32 * 32 * 4 + 4},
      {1025, 1, 1025 * 4},
      {1, 1025, 1025 * 4},
      // width x height x 4 overflows 32 bits to a small number.
      {0x80000000u, 2, 0},
      {65536, 65536, 0},
  };
  for (const auto& c : cases) {
    std::string px(c.bytes, '\x7f');
    EXPECT_FALSE(MakeCursorPng(px, c.w, c.h, 0, 0, 1.0f, 3, 100))
        << c.w << "x" << c.h << " " << c.bytes;
  }
}

TEST(CursorCache, BoundedAndReplacing) {
  CursorCache cache(3);
  cache.Put(5, "a");
  cache.Put(1, "b");
  cache.Put(5, "c");  // the same id replaces
  EXPECT_EQ(cache.Bodies(), (std::vector<std::string>{"b", "c"}));
  cache.Put(9, "d");
  cache.Put(2, "e");  // the one stored longest ago (1) goes
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_FALSE(cache.Contains(1));
  EXPECT_EQ(cache.Bodies(), (std::vector<std::string>{"e", "c", "d"}));
  cache.Clear();
  EXPECT_EQ(cache.size(), 0u);
}

TEST(CursorPosition, Table) {
  struct {
    int32_t x, y;
    float scale;
    int32_t ox, oy;
    int32_t px, py;
  } cases[] = {
      {1940, 300, 0.77f, 1440, 0, 385, 231},
      {100, 0, 1.0f, 1440, 0, -1340, 0},
      {0, 0, 0.5f, 0, 0, 0, 0},
      // The differences do not overflow.
      {INT32_MAX, INT32_MIN, 1.0f, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN},
  };
  for (const auto& c : cases) {
    DesktopPoint p = DesktopToPicture(c.x, c.y, c.scale, c.ox, c.oy);
    EXPECT_EQ(p.x, c.px) << c.x;
    EXPECT_EQ(p.y, c.py) << c.y;
  }
}

std::string CursorBody(uint32_t id,
                       uint32_t w,
                       uint32_t h,
                       int32_t hx,
                       int32_t hy,
                       bool with_pixels = true) {
  protobuf::SetCursorData m;
  m.set_id(id);
  m.set_x(hx);
  m.set_y(hy);
  m.set_width(w);
  m.set_height(h);
  if (with_pixels)
    m.set_data(Shape(w, h, 1, 2, 3, 255));
  return m.SerializeAsString();
}
void Deliver(VideoWindow& w,
             void (VideoWindow::*op)(const uint8_t*, size_t),
             const std::string& body) {
  (w.*op)(reinterpret_cast<const uint8_t*>(body.data()), body.size());
}

TEST(VideoWindowCursor, ShapesIdsPositionsAndClear) {
  WindowFixture f;
  f.peer->AddDisplay(1440, 0, 1440, 900, 3, 100);
  f.Open(1200, 760);  // scale 0.77
  f.view.calls.clear();

  Deliver(*f.window, &VideoWindow::SetCursorData, CursorBody(7, 32, 32, 4, 4));
  Deliver(*f.window, &VideoWindow::SetCursorData, CursorBody(8, 32, 32, 4, 4, false));  // no pixels
  Deliver(*f.window, &VideoWindow::SetCursorData,
          std::string("\xff\xff\xff", 3));  // does not parse
  Deliver(*f.window, &VideoWindow::SetCursorId, CursorBody(7, 0, 0, 0, 0, false));
  Deliver(*f.window, &VideoWindow::SetCursorId, CursorBody(99, 0, 0, 0, 0, false));  // unknown id
  protobuf::SetCursorData pos;
  pos.set_x(1940);
  pos.set_y(300);
  Deliver(*f.window, &VideoWindow::SetCursorPos, pos.SerializeAsString());
  EXPECT_TRUE(f.view.calls.empty());  // all of it waits for the main queue
  f.queue.RunAll();
  EXPECT_EQ(f.view.Names(),
            (std::vector<std::string>{"setCursorData", "setCursorId", "setCursorPosition"}));
  auto data = f.view.CallsNamed("setCursorData")[0].args;
  EXPECT_EQ(data[0].to_int(), 7);
  EXPECT_EQ(data[1].to_int(), 3);   // 4 x 0.77
  EXPECT_EQ(data[3].to_int(), 24);  // 32 x 0.77
  EXPECT_TRUE(data[5].is_bytes());
  auto position = f.view.CallsNamed("setCursorPosition")[0].args;
  EXPECT_EQ(position[0].to_int(), 385);
  EXPECT_EQ(position[1].to_int(), 231);
  EXPECT_EQ(position[2].to_int(), 1);
  EXPECT_EQ(f.window->cached_cursors(), 1u);

  // A new size re-sends each cached shape once, then the last message.
  Deliver(*f.window, &VideoWindow::SetCursorData, CursorBody(3, 16, 16, 0, 0));
  Deliver(*f.window, &VideoWindow::SetCursorData, CursorBody(7, 32, 32, 4, 4));
  f.queue.RunAll();
  f.view.calls.clear();
  f.window->on_size(600, 510);  // scale 0.41
  auto resent = f.view.CallsNamed("setCursorData");
  ASSERT_EQ(resent.size(), 3u);
  EXPECT_EQ(resent[0].args[0].to_int(), 3);
  EXPECT_EQ(resent[1].args[0].to_int(), 7);
  EXPECT_EQ(resent[2].args[0].to_int(), 7);
  EXPECT_EQ(resent[1].args[3].to_int(), 13);  // 32 x 0.41

  // 2017 empties the document's and the window's caches.
  f.window->ClearCursors();
  f.queue.RunAll();
  EXPECT_EQ(f.window->cached_cursors(), 0u);
  f.view.calls.clear();
  f.window->on_size(-1, -1);
  EXPECT_TRUE(f.view.CallsNamed("setCursorData").empty());
  Deliver(*f.window, &VideoWindow::SetCursorId, CursorBody(7, 0, 0, 0, 0, false));
  f.queue.RunAll();
  EXPECT_TRUE(f.view.CallsNamed("setCursorId").empty());
}

// The drawn cursor is placed again whenever the picture's scale or display changes, so
// it never stays where the previous display or size had it.
// A host may pad a shape's message with fields nobody reads: the cache keeps the shape,
// not the padding, so its 64 entries stay the size of 64 shapes.
TEST(VideoWindowCursor, TheCacheKeepsShapesWithoutTheirPadding) {
  WindowFixture f;
  f.peer->AddDisplay(0, 0, 1440, 900, 3, 100);
  f.Open(1200, 760);
  const std::string padding(1 << 20, 'p');
  std::string field;  // field 15, length-delimited, 1 MiB
  field.push_back(static_cast<char>(15 << 3 | 2));
  for (uint32_t n = padding.size(); n != 0; n >>= 7)
    field.push_back(static_cast<char>((n & 0x7f) | (n > 0x7f ? 0x80 : 0)));
  field += padding;
  for (uint32_t id = 1; id <= 3; ++id) {
    // A larger picture first, which the shape's own replaces: parsing keeps the last one,
    // the body holds both.
    protobuf::SetCursorData twice;
    twice.set_data(Shape(512, 512, 1, 2, 3, 255));
    Deliver(*f.window, &VideoWindow::SetCursorData,
            twice.SerializeAsString() + CursorBody(id, 16, 16, 0, 0) + field);
  }
  f.queue.RunAll();
  EXPECT_EQ(f.window->cached_cursors(), 3u);
  EXPECT_EQ(f.view.CallsNamed("setCursorData").size(), 3u);
  EXPECT_LT(f.window->cached_cursor_bytes(), 3u * (16 * 16 * 4 + 64));
}

TEST(VideoWindowCursor, DrawnCursorFollowsTheDisplayAndTheScale) {
  WindowFixture f;
  f.peer->AddDisplay(0, 0, 1440, 900, 3, 100);
  f.peer->AddDisplay(1440, 0, 1440, 900, 3, 100);
  f.Open(1200, 760);  // scale 0.77
  protobuf::SetCursorData pos;
  pos.set_x(1940);
  pos.set_y(300);
  Deliver(*f.window, &VideoWindow::SetCursorPos, pos.SerializeAsString());
  f.queue.RunAll();
  auto last_position = [&] {
    auto calls = f.view.CallsNamed("setCursorPosition");
    EXPECT_FALSE(calls.empty());
    if (calls.empty())
      return std::vector<int>{};
    const auto& a = calls.back().args;
    return std::vector<int>{a[0].to_int(), a[1].to_int(), a[2].to_int()};
  };
  // On the first display the host's cursor lies right of the picture.
  EXPECT_EQ(last_position(), (std::vector<int>{1493, 231, 1}));
  struct {
    const char* what;
    std::function<void()> change;
    std::vector<int> want;
  } steps[] = {
      // The second display's button: the document chooses it, then fits the picture.
      {"second display",
       [&] {
         f.window->ScriptSetActiveScreen(1);
         f.window->ScriptSetRenderMode(1);
       },
       {385, 231, 1}},
      {"smaller window", [&] { f.window->on_size(600, 510); }, {205, 123, 1}},  // scale 0.41
      {"original size", [&] { f.window->ScriptSetRenderMode(0); }, {500, 300, 1}},
      {"first display again",
       [&] {
         f.window->ScriptSetActiveScreen(0);
         f.window->ScriptSetRenderMode(0);
       },
       {1940, 300, 1}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    f.view.calls.clear();
    step.change();
    EXPECT_EQ(last_position(), step.want);
  }
  // A new call starts without a place: nothing is drawn before the host reports one.
  f.view.calls.clear();
  f.window->Create("123");
  EXPECT_TRUE(f.view.CallsNamed("setCursorPosition").empty());
}

// The remote-cursor switch turned off: no new layout (a size, a picture mode, full screen,
// a new resolution) places the host's stale cursor again; the host's next position does.
TEST(VideoWindowCursor, SwitchedOffCursorStaysHiddenUntilTheHostMovesIt) {
  WindowFixture f;
  f.peer->AddDisplay(0, 0, 1440, 900, 3, 100);
  f.Open(1200, 760);
  f.window->ScriptShowRemoteCursor(true);
  Deliver(*f.window, &VideoWindow::SetCursorData, CursorBody(7, 32, 32, 4, 4));
  protobuf::SetCursorData pos;
  pos.set_x(500);
  pos.set_y(300);
  Deliver(*f.window, &VideoWindow::SetCursorPos, pos.SerializeAsString());
  f.queue.RunAll();
  ASSERT_EQ(f.view.CallsNamed("setCursorPosition").size(), 1u);
  f.window->ScriptShowRemoteCursor(false);
  f.view.calls.clear();
  struct {
    const char* what;
    std::function<void()> change;
  } layouts[] = {
      {"resize", [&] { f.window->on_size(900, 700); }},
      {"picture mode", [&] { f.window->ScriptSetRenderMode(0); }},
      {"full screen", [&] { f.window->ScriptSetFullScreen(0, true); }},
      {"resolution",
       [&] {
         f.window->SetResolution(0);
         f.queue.RunAll();
       }},
  };
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.what);
    l.change();
    EXPECT_TRUE(f.view.CallsNamed("setCursorPosition").empty());
  }
  // The pictures still follow the scale, for when the cursor comes back.
  EXPECT_FALSE(f.view.CallsNamed("setCursorData").empty());
  Deliver(*f.window, &VideoWindow::SetCursorPos, pos.SerializeAsString());
  f.queue.RunAll();
  ASSERT_EQ(f.view.CallsNamed("setCursorPosition").size(), 1u);
  EXPECT_EQ(f.view.CallsNamed("setCursorPosition")[0].args[2].to_int(), 1);
}

// Full screen asks for the size it has (-1, -1) and re-sends the cursor; while the script
// draws it, the engine reports the new window size. The picture ends at the newest size.
TEST(VideoWindowCursor, ASizeReportedDuringTheCursorResendWins) {
  WindowFixture f;
  f.peer->AddDisplay(1280, 0, 1280, 720, 1, 100);
  f.Open(1000, 700);  // scale 0.78
  Deliver(*f.window, &VideoWindow::SetCursorData, CursorBody(7, 16, 16, 8, 8));
  protobuf::SetCursorData pos;
  pos.set_x(1980);
  pos.set_y(150);
  Deliver(*f.window, &VideoWindow::SetCursorPos, pos.SerializeAsString());
  f.queue.RunAll();
  bool resized = false;
  f.view.during_call = [&](const std::string& name) {
    if (name == "setCursorData" && !resized) {
      resized = true;
      f.window->on_size(1920, 1080);  // 1.5 and 1020/720 give 1.41
    }
  };
  f.view.calls.clear();
  f.window->ScriptSetFullScreen(-1, true);
  ASSERT_TRUE(resized);
  EXPECT_FLOAT_EQ(f.window->scale(), 1.41f);
  ASSERT_FALSE(f.view.sizes.empty());
  EXPECT_EQ(f.view.sizes.back(), (std::pair<int32_t, int32_t>{1805, 1015}));
  // The cursor's last shape and place are those of the newest size.
  auto shapes = f.view.CallsNamed("setCursorData");
  ASSERT_FALSE(shapes.empty());
  EXPECT_EQ(shapes.back().args[3].to_int(), 22);  // 16 x 1.41
  auto places = f.view.CallsNamed("setCursorPosition");
  ASSERT_FALSE(places.empty());
  EXPECT_EQ(places.back().args[0].to_int(), 987);  // 700 x 1.41
}

TEST(VideoWindowCursor, ClosedWindowIgnoresAllButClear) {
  WindowFixture f;
  f.peer->AddDisplay(0, 0, 1440, 900);
  f.Open(1200, 760);
  // Queued before the close, run after it: still ignored.
  Deliver(*f.window, &VideoWindow::SetCursorData, CursorBody(7, 32, 32, 4, 4));
  f.window->OnCloseRequest();
  Deliver(*f.window, &VideoWindow::SetCursorData, CursorBody(8, 32, 32, 4, 4));
  f.view.calls.clear();
  f.queue.RunAll();
  EXPECT_TRUE(f.view.calls.empty());
  EXPECT_EQ(f.window->cached_cursors(), 0u);
  f.window->ClearCursors();
  f.queue.RunAll();
  EXPECT_EQ(f.view.Names(), (std::vector<std::string>{"clearCursors"}));
}

TEST(VideoWindowCursor, ScriptErrorsStayOnTheMainQueue) {
  WindowFixture f;
  f.peer->AddDisplay(0, 0, 1440, 900);
  f.Open(1200, 760);
  f.view.failing.insert("setCursorData");
  Deliver(*f.window, &VideoWindow::SetCursorData, CursorBody(7, 32, 32, 4, 4));
  EXPECT_NO_THROW(f.queue.RunAll());
}

}  // namespace
}  // namespace quorvale
