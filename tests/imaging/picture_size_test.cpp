#include "imaging/picture_size.h"

#include <gtest/gtest.h>

namespace vellorin::imaging {
namespace {

TEST(FitIntoBox, KeepsTheAspectRatioRoundingHalvesUpAndAtLeastOne) {
  struct Case {
    std::uint32_t width, height, edge, want_width, want_height;
  };
  const Case cases[] = {
      // Previews (240 box).
      {1000, 500, 240, 240, 120},
      {10000, 1, 240, 240, 1},
      {241, 10, 240, 240, 10},
      {240, 240, 240, 240, 240},
      {1, 10000, 240, 1, 240},
      {20000, 20000, 240, 240, 240},
      // Thumbnails: small pictures grow until one side reaches the edge.
      {4000, 3000, 240, 240, 180},
      {100, 50, 240, 240, 120},
      {1, 1, 64, 64, 64},
      {128, 3, 64, 64, 2},     // 1.5 rounds away from zero
      {1000, 3, 240, 240, 1},  // 0.72 rounds to 1
      {3, 1000, 240, 1, 240},
      {3, 2, 400, 400, 267},  // 266.67
      {0xFFFFFFFFu, 1, 400, 400, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_into_box(c.width, c.height, c.edge), (PictureSize{c.want_width, c.want_height}))
        << c.width << " x " << c.height << " in " << c.edge;
  }
}

}  // namespace
}  // namespace vellorin::imaging
