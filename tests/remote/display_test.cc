// Display records from a real X server, the scale rule, and the screen-edge classes.
#include <gtest/gtest.h>

#include "remote/display_device.h"
#include "remote/screen.h"
#include "tests/platform/xvfb_server.h"

namespace quorvale {
namespace {

test::XvfbServer* server = nullptr;

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server = new test::XvfbServer();
    ASSERT_TRUE(server->Start(3840, 1080));
  }
  void TearDown() override { delete server; }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

class DisplayListTest : public ::testing::Test {
 protected:
  void TearDown() override { server->ClearMonitors(); }
};

TEST(ScalePercentTest, IntegerRule) {
  struct Case {
    uint64_t mode_width, width;
    int32_t percent;
  } cases[] = {
      {1920, 1920, 100}, {3840, 1920, 200},
      {5760, 1920, 300}, {2880, 1920, 100},  // 1.5x: the division comes first
      {3839, 1920, 100}, {0, 1920, 100},     // no mode
      {1920, 0, 100},                        // zero width must not divide
      {0, 0, 100},       {960, 1920, 100},   // a mode narrower than the display
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayDevice::ScalePercent(c.mode_width, c.width), c.percent)
        << c.mode_width << "/" << c.width;
  }
}

TEST_F(DisplayListTest, OneScreen) {
  auto list = DisplayDevice::GetDisplayList();
  ASSERT_EQ(list.size(), 1u);
  const DisplayDevice::Display& d = *list[0];
  EXPECT_TRUE(d.is_main);
  EXPECT_TRUE(d.is_active);
  EXPECT_TRUE(d.is_online);
  EXPECT_FALSE(d.is_builtin);
  EXPECT_EQ(d.os, 3);
  EXPECT_EQ(d.multiple, 100);
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.y, 0);
  EXPECT_EQ(d.width, 3840u);
  EXPECT_EQ(d.height, 1080u);
  EXPECT_TRUE(d.name.empty());
}

TEST_F(DisplayListTest, TwoMonitorsMainFirst) {
  ASSERT_TRUE(server->MakeTwoMonitors());
  auto list = DisplayDevice::GetDisplayList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0]->is_main);
  EXPECT_FALSE(list[1]->is_main);
  EXPECT_EQ(list[0]->x, 0);
  EXPECT_EQ(list[1]->x, 1920);
  for (const auto& d : list) {
    EXPECT_TRUE(d->is_active);
    EXPECT_TRUE(d->is_online);
    EXPECT_EQ(d->os, 3);
    EXPECT_EQ(d->y, 0);
    EXPECT_EQ(d->width, 1920u);
    EXPECT_EQ(d->height, 1080u);
    EXPECT_TRUE(d->name.empty());
  }
  // LEFT shows half of the output's 3840-pixel mode, which spans 3840 units: no scaling.
  // RIGHT has no output and so no mode.
  EXPECT_EQ(list[0]->multiple, 100);
  EXPECT_EQ(list[1]->multiple, 100);
}

TEST_F(DisplayListTest, PrimaryOnTheRightComesFirst) {
  ASSERT_TRUE(server->Xrandr("--setmonitor LEFT 1920/508x1080/286+0+0 screen"));
  ASSERT_TRUE(server->Xrandr("--setmonitor '*RIGHT' 1920/508x1080/286+1920+0 none"));
  auto list = DisplayDevice::GetDisplayList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0]->is_main);
  EXPECT_EQ(list[0]->x, 1920);
  EXPECT_FALSE(list[1]->is_main);
  EXPECT_EQ(list[1]->x, 0);
}

TEST_F(DisplayListTest, FreshListForEveryCaller) {
  auto before = DisplayDevice::GetDisplayList();
  ASSERT_EQ(before.size(), 1u);
  ASSERT_TRUE(server->MakeTwoMonitors());
  EXPECT_EQ(DisplayDevice::GetDisplayList().size(), 2u);
  EXPECT_EQ(before[0]->width, 3840u);  // an earlier list is the caller's own
}

class RecordingScreenCallback : public IScreenCallback {
 public:
  void OnScreenEdge(ScreenEdge edge, int32_t x, int32_t y) override {
    edges.push_back({edge, x, y});
  }
  struct Call {
    ScreenEdge edge;
    int32_t x, y;
  };
  std::vector<Call> edges;
};

class RecordingPeerScreen : public SecondaryScreen {
 public:
  void CheckScreenEdges(int32_t x, int32_t y) override { positions.push_back({x, y}); }
  std::vector<std::pair<int32_t, int32_t>> positions;
};

TEST(ScreenTest, StartsZeroed) {
  MainScreen screen;
  EXPECT_EQ(screen.x(), 0);
  EXPECT_EQ(screen.y(), 0);
  EXPECT_EQ(screen.width(), 0);
  EXPECT_EQ(screen.height(), 0);
  EXPECT_EQ(screen.a(), 0);
  EXPECT_EQ(screen.b(), 0);
  EXPECT_EQ(screen.half_width(), 0);
  EXPECT_EQ(screen.half_height(), 0);
  EXPECT_EQ(screen.margin(), 0);
  EXPECT_EQ(screen.current_edge(), SCREEN_EDGE_NONE);
  EXPECT_EQ(screen.linked_peer(), nullptr);
  // No listener and no peer: the test is safe on a fresh object.
  screen.CheckEdge(0, 0);
}

TEST(ScreenTest, SetGeometryHalvesTowardsZero) {
  MainScreen screen;
  screen.SetGeometry(7, 9, 1921, -3, 5);
  EXPECT_EQ(screen.a(), 7);
  EXPECT_EQ(screen.b(), 9);
  EXPECT_EQ(screen.x(), 0);  // x and y are not part of the geometry call
  EXPECT_EQ(screen.width(), 1921);
  EXPECT_EQ(screen.half_width(), 960);
  EXPECT_EQ(screen.half_height(), -1);
  EXPECT_EQ(screen.margin(), 5);
}

TEST(ScreenTest, EdgeBandsReportedOnceEach) {
  MainScreen screen;
  RecordingScreenCallback callback;
  RecordingPeerScreen peer;
  screen.SetCallback(&callback);
  screen.SetLinkedPeer(&peer);
  screen.SetGeometry(0, 0, 100, 50, 2);
  struct Step {
    int32_t x, y;
    ScreenEdge reported;  // NONE: nothing reported
  } steps[] = {
      {50, 25, SCREEN_EDGE_NONE},    // inside
      {1, 25, SCREEN_EDGE_LEFT},     // x < 0 + 2
      {0, 25, SCREEN_EDGE_NONE},     // same band again
      {50, 25, SCREEN_EDGE_NONE},    // leaving keeps the current edge
      {1, 25, SCREEN_EDGE_NONE},     // so re-entering reports nothing
      {98, 25, SCREEN_EDGE_RIGHT},   // x >= 100 - 2
      {50, 1, SCREEN_EDGE_TOP},      // y < 2
      {50, 48, SCREEN_EDGE_BOTTOM},  // y >= 50 - 2
      {1, 1, SCREEN_EDGE_LEFT},      // left wins over top
      {97, 47, SCREEN_EDGE_NONE},    // just inside
  };
  size_t expected_calls = 0;
  for (const Step& s : steps) {
    screen.CheckEdge(s.x, s.y);
    if (s.reported != SCREEN_EDGE_NONE) {
      ++expected_calls;
      ASSERT_EQ(callback.edges.size(), expected_calls) << s.x << "," << s.y;
      EXPECT_EQ(callback.edges.back().edge, s.reported);
      EXPECT_EQ(callback.edges.back().x, s.x);
      EXPECT_EQ(callback.edges.back().y, s.y);
    }
    ASSERT_EQ(callback.edges.size(), expected_calls) << s.x << "," << s.y;
  }
  // Every position reaches the linked peer, edge or not.
  EXPECT_EQ(peer.positions.size(), std::size(steps));
}

}  // namespace
}  // namespace quorvale
