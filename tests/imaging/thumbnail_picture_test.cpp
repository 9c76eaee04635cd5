/*
 * Checks that make_thumbnail_picture fits pictures of each format into an edge-sized box and
 * returns them as JPEG, which is decoded back to confirm the reported size. The last test compares
 * decode_picture's block mode, used when it is given a box, with a full decode: both go through
 * resample_area_average to the same size and may differ only slightly.
 */
#include "imaging/thumbnail_picture.h"

#include <gtest/gtest.h>

#include "imaging/area_resampler.h"
#include "imaging/picture_decoder.h"
#include "test_pictures.h"

namespace vellorin::imaging {
namespace {

using test::Bytes;

// The longer side is scaled to the edge and the shorter follows, rounded to nearest. For example,
// 4000×3000 into 240 gives 240×180; 128×3 into 64 gives 1.5, so 2; 1000×3 into 240 gives 0.72, so
// 1; 3×1000 into 400 gives 1.2, so 1. Small pictures are enlarged, so 100×50 becomes 240×120.
TEST(MakeThumbnailPicture, FitsEveryFormatIntoTheBox) {
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    PictureFormat format;
    std::uint32_t edge, width, height;
  };
  const Case cases[] = {
      {"big jpeg",
       [] {
         return test::make_jpeg({4000, 3000});
       },
       PictureFormat::Jpeg, 240, 240, 180},
      {"small png grows",
       [] {
         return test::make_png({100, 50});
       },
       PictureFormat::Png, 240, 240, 120},
      {"one pixel",
       [] {
         return test::make_gif({1, 1, 0, 0, 1, 1});
       },
       PictureFormat::Gif, 64, 64, 64},
      {"thin bmp", [] { return test::make_bmp(test::pattern_picture(128, 3, PixelLayout::Rgb)); },
       PictureFormat::Bmp, 64, 64, 2},
      {"flat tiff",
       [] { return test::make_tiff(test::pattern_picture(1000, 3, PixelLayout::Rgb)); },
       PictureFormat::Tiff, 240, 240, 1},
      {"tall png",
       [] {
         return test::make_png({3, 1000});
       },
       PictureFormat::Png, 400, 1, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto thumb = make_thumbnail_picture(c.make(), c.format, c.edge);
    ASSERT_TRUE(thumb) << thumb.error();
    EXPECT_EQ(thumb->width, c.width);
    EXPECT_EQ(thumb->height, c.height);
    // A box of 0 asks for a full decode, so the real JPEG dimensions are checked; the thumbnail
    // must also be plain RGB.
    auto back = decode_picture(thumb->jpeg, PictureFormat::Jpeg, {kThumbnailDecodeLimits, 0});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, c.width);
    EXPECT_EQ(back->height, c.height);
    EXPECT_EQ(back->layout, PixelLayout::Rgb);
  }
}

// A PNG passed as JPEG is refused, so the stated format must match the bytes, and an edge of 0 is
// refused even for a good picture.
TEST(MakeThumbnailPicture, WrongExtensionOrBadBoxGivesNothing) {
  const Bytes png = test::make_png({});
  EXPECT_FALSE(make_thumbnail_picture(png, PictureFormat::Jpeg, 240));
  EXPECT_TRUE(make_thumbnail_picture(png, PictureFormat::Png, 240));
  EXPECT_FALSE(make_thumbnail_picture(png, PictureFormat::Png, 0));
}

// Large JPEGs are decoded as 8 × 8 block means before averaging; the result
// must match averaging the fully decoded picture. The squares' edges lie on
// block boundaries, so what differs is only rounding and the full decode's
// clamped ringing (an edge inside a block is smeared over that block).
TEST(MakeThumbnailPicture, BlockDecodedJpegMatchesAFullDecode) {
  Picture source = make_picture(4000, 3000, PixelLayout::Rgb, 8);
  for (std::uint32_t y = 0; y < 3000; ++y) {
    for (std::uint32_t x = 0; x < 4000; ++x) {
      std::uint8_t* p = source.pixels.data() + (std::size_t{y} * 4000 + x) * 3;
      // Red ramps from 0 at x = 0 to 255 at x = 3999 and green likewise down the rows, while blue
      // alternates 0 and 255 in 96-pixel squares, twelve blocks of 8.
      p[0] = static_cast<std::uint8_t>(x * 255 / 3999);
      p[1] = static_cast<std::uint8_t>(y * 255 / 2999);
      p[2] = static_cast<std::uint8_t>(((x / 96 + y / 96) % 2) * 255);
    }
  }
  const Bytes jpeg = test::make_jpeg({4000, 3000, false, false, 90}, &source);

  // With a 240 box the 4000-wide JPEG comes back as 8×8 means, 4000 / 8 = 500 columns, while
  // full_width keeps the true width.
  auto block = decode_picture(jpeg, PictureFormat::Jpeg, {kThumbnailDecodeLimits, 240});
  ASSERT_TRUE(block);
  EXPECT_EQ(block->block, 8u);
  EXPECT_EQ(block->width, 500u);
  EXPECT_EQ(block->full_width, 4000u);
  auto full = decode_picture(jpeg, PictureFormat::Jpeg, {kThumbnailDecodeLimits, 0});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->block, 1u);

  const Picture a = resample_area_average(*block, 240, 180);
  const Picture b = resample_area_average(*full, 240, 180);
  ASSERT_EQ(a.pixels.size(), b.pixels.size());
  // The mean absolute difference over all channel bytes must stay under half a level, and no byte
  // may differ by more than 10.
  double total = 0;
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    const int d = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    total += d;
    worst = std::max(worst, d);
  }
  EXPECT_LT(total / a.pixels.size(), 0.5);
  EXPECT_LE(worst, 10);

  // Not small enough a reduction: decoded in full.
  auto near = decode_picture(test::make_jpeg({1000, 800}), PictureFormat::Jpeg,
                             {kThumbnailDecodeLimits, 240});
  ASSERT_TRUE(near);
  EXPECT_EQ(near->block, 1u);
  EXPECT_EQ(near->width, 1000u);
}

}  // namespace
}  // namespace vellorin::imaging
