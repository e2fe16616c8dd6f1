// Received clipboard pictures through the facility's decoder: what is served, and what is
// refused (the fuzz seeds serve as the cases).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/engine/clipboard_facility.h"

namespace sciter {
namespace {

std::vector<uint8_t> Seed(const std::string& name) {
  const char* root = std::getenv("QUORVALE_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/tests/fuzz/corpus/picture/" + name,
                   std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(ClipboardPicture, ServesPicturesAndRefusesTheRest) {
  struct Case {
    const char* seed;
    bool served;
  } cases[] = {
      {"small", true},
      {"truncated", false},
      {"huge_claim", false},  // refused before the picture is allocated
      {"not_png", false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = Seed(c.seed);
    ASSERT_FALSE(bytes.empty()) << c.seed;
    auto out = ReencodePicture(bytes, ClipboardFacility::kMaxImagePixels);
    EXPECT_EQ(out.has_value(), c.served) << c.seed;
    if (out) {
      // What is served reads back to itself.
      auto again = ReencodePicture(*out, ClipboardFacility::kMaxImagePixels);
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(*again, *out);
    }
  }
  EXPECT_FALSE(ReencodePicture({}, ClipboardFacility::kMaxImagePixels).has_value());
  // The pixel bound applies at its edge: 16 x 9 = 144 pixels.
  EXPECT_TRUE(ReencodePicture(Seed("small"), 144).has_value());
  EXPECT_FALSE(ReencodePicture(Seed("small"), 143).has_value());
}

}  // namespace
}  // namespace sciter
