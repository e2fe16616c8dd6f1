// What each frame changed, from the source to the encoder: taken by id, joined with the
// frames before it that never reached the encoder, scaled to the size encoded.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "api/video/video_frame.h"
#include "modules/desktop_capture/desktop_region.h"
#include "remote/frame_changes.h"

namespace quorvale {
namespace {

using webrtc::DesktopRect;
using webrtc::DesktopRegion;

// Lists the region's rectangles in iterator order, so a case can count them and compare the only
// one against the rect it expects.
std::vector<DesktopRect> Rects(const DesktopRegion& region) {
  std::vector<DesktopRect> rects;
  for (DesktopRegion::Iterator it(region); !it.IsAtEnd(); it.Advance())
    rects.push_back(it.rect());
  return rects;
}

// True only when Take returned a region equal to want. An empty optional (no record for the id)
// never matches, not even an empty region, so "nothing changed" and "nothing known" stay apart.
bool Same(const absl::optional<DesktopRegion>& got, const DesktopRegion& want) {
  return got && got->Equals(want);
}

TEST(FrameChanges, TakesAFrameWithTheFramesBeforeIt) {
  auto changes = FrameChanges::Create();
  // Take on an id that was never added gives no value at all, not an empty region.
  EXPECT_FALSE(changes->Take(1, 100, 100)) << "nothing added";
  const DesktopRect a = DesktopRect::MakeXYWH(0, 0, 10, 10);
  const DesktopRect b = DesktopRect::MakeXYWH(50, 50, 10, 10);
  const DesktopRect c = DesktopRect::MakeXYWH(90, 0, 10, 10);
  // Each Add hands out a new id for its frame. The checks below expect the three ids to differ and
  // none of them to equal kNotSetId.
  const uint16_t ia = changes->Add(100, 100, DesktopRegion(a));
  const uint16_t ib = changes->Add(100, 100, DesktopRegion(b));
  const uint16_t ic = changes->Add(100, 100, DesktopRegion(c));
  EXPECT_NE(ia, webrtc::VideoFrame::kNotSetId);
  EXPECT_EQ(std::set<uint16_t>({ia, ib, ic}).size(), 3u);

  DesktopRegion ab(a);
  ab.AddRect(b);
  // Taking b folds in a, which came before it and was never taken, so the result is a plus b.
  EXPECT_TRUE(Same(changes->Take(ib, 100, 100), ab));
  // a's record went out with b's, so a later Take of its id finds nothing.
  EXPECT_FALSE(changes->Take(ia, 100, 100)) << "taken with the later frame";
  // Only c is left: a and b were already consumed.
  EXPECT_TRUE(Same(changes->Take(ic, 100, 100), DesktopRegion(c)));
  // A repeat of the picture changed nothing.
  EXPECT_TRUE(
      Same(changes->Take(changes->Add(100, 100, DesktopRegion()), 100, 100), DesktopRegion()));
}

// Regions are added at 1920x1080 and taken at the encoded size. Halving (100,50,10,10) gives
// (50,25,5,5). The rect (1,1,3,3) spans 1..4, which halves to 0.5..2 and rounds outward to 0..2.
// At the same size a rect stays unchanged.
TEST(FrameChanges, ScalesOutwardsToTheSizeEncoded) {
  struct {
    DesktopRect added;
    int width, height;
    DesktopRect taken;
  } cases[] = {
      {DesktopRect::MakeXYWH(100, 50, 10, 10), 960, 540, DesktopRect::MakeXYWH(50, 25, 5, 5)},
      {DesktopRect::MakeXYWH(1, 1, 3, 3), 960, 540, DesktopRect::MakeLTRB(0, 0, 2, 2)},
      {DesktopRect::MakeXYWH(1, 1, 3, 3), 1920, 1080, DesktopRect::MakeXYWH(1, 1, 3, 3)},
  };
  for (const auto& c : cases) {
    auto changes = FrameChanges::Create();
    const uint16_t id = changes->Add(1920, 1080, DesktopRegion(c.added));
    const absl::optional<DesktopRegion> taken = changes->Take(id, c.width, c.height);
    ASSERT_TRUE(taken);
    ASSERT_EQ(Rects(*taken).size(), 1u);
    EXPECT_TRUE(Rects(*taken)[0].equals(c.taken))
        << c.width << ": " << Rects(*taken)[0].left() << "," << Rects(*taken)[0].top() << " "
        << Rects(*taken)[0].width() << "x" << Rects(*taken)[0].height();
  }
}

// Frames nobody takes (no encoder yet) are forgotten past a limit; the next frame taken
// then counts as changed all over.
TEST(FrameChanges, ForgottenFramesMakeTheNextOneWhole) {
  auto changes = FrameChanges::Create();
  uint16_t id = 0;
  // This loop adds kMaxFrames+1 frames that are never taken. The oldest is forgotten, so the Take
  // below reports the whole 100x100 picture as changed.
  for (size_t i = 0; i <= FrameChanges::kMaxFrames; ++i)
    id = changes->Add(100, 100, DesktopRegion(DesktopRect::MakeXYWH(0, 0, 1, 1)));
  EXPECT_TRUE(Same(changes->Take(id, 100, 100), DesktopRegion(DesktopRect::MakeWH(100, 100))));
  // Once that whole-picture Take is done, the next frame reports only its own rect again.
  id = changes->Add(100, 100, DesktopRegion(DesktopRect::MakeXYWH(0, 0, 1, 1)));
  EXPECT_TRUE(Same(changes->Take(id, 100, 100), DesktopRegion(DesktopRect::MakeXYWH(0, 0, 1, 1))));
}

// The 70000 Adds run past the 65536 values of a uint16_t, so the ids wrap at least once. Each id
// must skip kNotSetId and differ from the id just before it.
TEST(FrameChanges, IdsWrapPastTheUnsetId) {
  auto changes = FrameChanges::Create();
  uint16_t last = changes->Add(1, 1, DesktopRegion());
  for (int i = 0; i < 70000; ++i) {
    const uint16_t id = changes->Add(1, 1, DesktopRegion());
    ASSERT_NE(id, webrtc::VideoFrame::kNotSetId);
    ASSERT_NE(id, last);
    last = id;
  }
}

}  // namespace
}  // namespace quorvale
