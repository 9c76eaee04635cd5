/*
 * Tests resample_area_average, which builds a picture of the requested size. Each output sample is
 * the average of the source area it covers, and partly covered source pixels count by the fraction
 * covered. One-row grey pictures check the averaging arithmetic. Checkers check both axes at once.
 * Constant pictures check every layout and depth. Further cases show that colour is weighted by
 * alpha and that block-averaged sources are measured over their full-picture area.
 */
#include "imaging/area_resampler.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_pictures.h"

namespace vellorin::imaging {
namespace {

using test::sample;

// Builds a width × 1, 8-bit grey picture and overwrites its samples, one byte each, with the given
// values.
Picture grey_row(const std::vector<std::uint8_t>& values) {
  Picture p = make_picture(static_cast<std::uint32_t>(values.size()), 1, PixelLayout::Grey, 8);
  p.pixels = values;
  return p;
}

// Reads one channel of row 0 through test::sample, so the expectations are per-pixel values rather
// than raw bytes.
std::vector<unsigned> row_of(const Picture& p, unsigned channel = 0) {
  std::vector<unsigned> out;
  for (std::uint32_t x = 0; x < p.width; ++x) out.push_back(sample(p, x, 0, channel));
  return out;
}

TEST(ResampleAreaAverage, AveragesTheExactFootprint) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> source;
    std::uint32_t width;
    std::vector<unsigned> want;
  };
  // Worked example for "fractional edges": output 0 covers [0, 1.5), giving (1×0 + 0.5×90) / 1.5 =
  // 30, and output 1 gives (0.5×90 + 1×180) / 1.5 = 150. For "enlarge 2 to 3", the middle output
  // covers [2/3, 4/3), giving (1/3×10 + 1/3×50) / (2/3) = 30.
  const Case cases[] = {
      {"halve", {0, 100, 200, 250}, 2, {50, 225}},
      // 3 → 2: each output covers 1.5 pixels; the middle one is cut in half.
      {"fractional edges", {0, 90, 180}, 2, {30, 150}},
      {"to one pixel", {10, 20, 30, 40, 50}, 1, {30}},
      {"same size", {1, 2, 3}, 3, {1, 2, 3}},
      // Enlarging: whole factors repeat pixels, others blend where a source
      // edge cuts an output pixel.
      {"enlarge 2x", {10, 50}, 4, {10, 10, 50, 50}},
      {"enlarge 2 to 3", {10, 50}, 3, {10, 30, 50}},
      {"one pixel to many", {77}, 5, {77, 77, 77, 77, 77}},
  };
  for (const Case& c : cases) {
    const Picture out = resample_area_average(grey_row(c.source), c.width, 1);
    EXPECT_EQ(row_of(out), c.want) << c.name;
  }
}

TEST(ResampleAreaAverage, WorksOnBothAxesAndKeepsLayout) {
  // A 4 × 4 checker of 2 × 2 squares becomes a 2 × 2 checker; a 1 × 1
  // pixel checker averages to grey.
  Picture squares = make_picture(4, 4, PixelLayout::Rgb, 8);
  Picture pixels = make_picture(4, 4, PixelLayout::Rgb, 8);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      // a alternates per 2 × 2 square, so each output pixel covers exactly one square and keeps
      // its 0 or 200 unchanged.
      const std::uint8_t a = ((x / 2 + y / 2) % 2) ? 200 : 0;
      // b alternates per pixel, so every 2 × 2 footprint holds two 0s and two 200s and averages to
      // 100.
      const std::uint8_t b = ((x + y) % 2) ? 200 : 0;
      for (int c = 0; c < 3; ++c) {
        squares.pixels[(y * 4 + x) * 3 + c] = a;
        pixels.pixels[(y * 4 + x) * 3 + c] = b;
      }
    }
  }
  const Picture big = resample_area_average(squares, 2, 2);
  EXPECT_EQ(big.layout, PixelLayout::Rgb);
  EXPECT_EQ(sample(big, 0, 0, 0), 0u);
  EXPECT_EQ(sample(big, 1, 0, 1), 200u);
  EXPECT_EQ(sample(big, 0, 1, 2), 200u);
  EXPECT_EQ(sample(big, 1, 1, 0), 0u);
  const Picture fine = resample_area_average(pixels, 2, 2);
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 2; ++x) EXPECT_EQ(sample(fine, x, y, 0), 100u);
  }
}

TEST(ResampleAreaAverage, ConstantPicturesStayConstantAtAnySize) {
  const PixelLayout layouts[] = {PixelLayout::Grey, PixelLayout::GreyAlpha, PixelLayout::Rgb,
                                 PixelLayout::Rgba};
  // These sizes shrink and enlarge each axis, from 1 × 1 up to 250 rows from 23.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {7, 3}, {240, 1}, {13, 250}};
  for (PixelLayout layout : layouts) {
    for (std::uint8_t depth : {std::uint8_t{8}, std::uint8_t{16}}) {
      Picture p = make_picture(37, 23, layout, depth);
      const unsigned channels = channel_count(layout);
      for (std::size_t i = 0; i < std::size_t{37} * 23 * channels; ++i) {
        // Each channel gets its own value (90 + c or 40000 + c), so mixing up channels would break
        // constancy. 16-bit samples are stored as two bytes in host order through memcpy.
        const std::uint16_t v =
            static_cast<std::uint16_t>(depth == 16 ? 40000 + i % channels : 90 + i % channels);
        if (depth == 16) {
          std::memcpy(p.pixels.data() + i * 2, &v, 2);
        } else {
          p.pixels[i] = static_cast<std::uint8_t>(v);
        }
      }
      // Every output sample must equal the source sample of its channel exactly, so rounding must
      // not drift at any scale.
      for (auto [w, h] : sizes) {
        const Picture out = resample_area_average(p, w, h);
        ASSERT_EQ(out.bit_depth, depth);
        for (std::uint32_t y = 0; y < h; ++y) {
          for (std::uint32_t x = 0; x < w; ++x) {
            for (unsigned c = 0; c < channels; ++c) {
              ASSERT_EQ(sample(out, x, y, c), sample(p, 0, 0, c))
                  << int(layout) << " " << int(depth) << " " << w << "x" << h;
            }
          }
        }
      }
    }
  }
}

TEST(ResampleAreaAverage, ColourIsWeightedByAlpha) {
  // Opaque red next to fully transparent blue: the blue must not bleed in.
  Picture p = make_picture(2, 1, PixelLayout::Rgba, 8);
  // Pixel 0 is red with alpha 255, pixel 1 is blue with alpha 0. With alpha weights, red is
  // (255×255 + 0×0) / 255 = 255 and blue is 0. Alpha itself is a plain average.
  p.pixels = {255, 0, 0, 255, 0, 0, 255, 0};
  const Picture out = resample_area_average(p, 1, 1);
  EXPECT_EQ(row_of(out, 0), std::vector<unsigned>{255});
  EXPECT_EQ(row_of(out, 2), std::vector<unsigned>{0});
  EXPECT_EQ(row_of(out, 3), std::vector<unsigned>{128});  // 127.5 rounds up

  Picture clear = make_picture(3, 1, PixelLayout::GreyAlpha, 8);
  // Every pixel is fully transparent, so every colour weight is zero. Only the alpha result is
  // checked.
  clear.pixels = {200, 0, 100, 0, 50, 0};
  const Picture none = resample_area_average(clear, 1, 1);
  EXPECT_EQ(row_of(none, 1), std::vector<unsigned>{0});
}

TEST(ResampleAreaAverage, BlockAveragedSourcesCoverTheirFullArea) {
  // Three block means of a 20-pixel-wide picture decoded with 8 × 8 blocks:
  // the last block holds only 4 columns, so it weighs half as much.
  Picture p = grey_row({0, 100, 200});
  // These fields say each stored sample stands for an 8-column block of a 20-column picture, so
  // footprints are measured in full-picture columns.
  p.full_width = 20;
  p.full_height = 1;
  p.block = 8;
  // (8×0 + 8×100 + 4×200) / 20 = 1600 / 20 = 80.
  EXPECT_EQ(row_of(resample_area_average(p, 1, 1)), std::vector<unsigned>{80});
  // Two outputs of 10 columns each: [0, 10) = 8 × 0 + 2 × 100; [10, 20) =
  // 6 × 100 + 4 × 200.
  EXPECT_EQ(row_of(resample_area_average(p, 2, 1)), (std::vector<unsigned>{20, 140}));
}

}  // namespace
}  // namespace vellorin::imaging
