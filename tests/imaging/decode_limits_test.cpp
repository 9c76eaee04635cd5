/*
 * Tests check_decode_limits directly on width, height and bytes per pixel against the preview and
 * thumbnail limit sets. It then tests decode_picture on crafted headers that claim 30,000 × 30,000
 * pixels or more, expecting the refusal text to name the limit that was broken. Helpers patch a
 * real BMP's size fields and write a one-row TIFF through libtiff, so each file stays small while
 * its header claims a huge picture.
 */
#include "imaging/decode_limits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imaging/picture_decoder.h"
#include "test_pictures.h"

namespace vellorin::imaging {
namespace {

using test::Bytes;
using ::testing::HasSubstr;

// Preview limits refuse a zero side, a zero pixel size, any side over 20000, and a total over 256
// MiB. The 16384 × 16384 row shows the memory bound is inclusive.
TEST(CheckDecodeLimits, BoundariesOfBothLimitSets) {
  struct Case {
    std::uint64_t width, height, bytes_per_pixel;
    DecodeLimits limits;
    bool ok;
  };
  // In the last row the true product is about 2^67, which does not fit in 64 bits. The check must
  // therefore refuse it instead of comparing a wrapped value.
  const Case cases[] = {
      {20000, 20000, 0, kPreviewDecodeLimits, false},  // no pixel size
      {20000, 3355, 4, kPreviewDecodeLimits, true},    // 268,400,000 bytes
      {20000, 3356, 4, kPreviewDecodeLimits, false},   // 268,480,000 bytes
      {16384, 16384, 1, kPreviewDecodeLimits, true},   // exactly 256 MiB
      {16384, 16385, 1, kPreviewDecodeLimits, false},
      {20001, 1, 1, kPreviewDecodeLimits, false},
      {1, 20001, 1, kPreviewDecodeLimits, false},
      {20000, 1, 1, kPreviewDecodeLimits, true},
      {0, 5, 1, kPreviewDecodeLimits, false},
      {5, 0, 1, kPreviewDecodeLimits, false},
      // Thumbnails: any size within 512 MiB.
      {536'870'912, 1, 1, kThumbnailDecodeLimits, true},
      {536'870'913, 1, 1, kThumbnailDecodeLimits, false},
      {1, 134'217'728, 4, kThumbnailDecodeLimits, true},
      {0xFFFFFFFF, 0xFFFFFFFF, 8, kThumbnailDecodeLimits, false},  // no overflow
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_decode_limits(c.width, c.height, c.bytes_per_pixel, c.limits).has_value(), c.ok)
        << c.width << " x " << c.height << " x " << c.bytes_per_pixel;
  }
  // The fifth argument multiplies the byte count: 100 × 100 × 3 × 2 = 60,000 passes and 59,999
  // fails.
  EXPECT_TRUE(check_decode_limits(100, 100, 3, {0, 0, 60'000}, 2));
  EXPECT_FALSE(check_decode_limits(100, 100, 3, {0, 0, 59'999}, 2));
}

// Bytes 18 and 22 are the little-endian width and height fields of a standard BMP info header. A
// negative height, written in two's complement, marks top-down rows.
Bytes bmp_header_claiming(std::int32_t width, std::int32_t height) {
  Bytes bmp = test::make_bmp(test::pattern_picture(2, 2, PixelLayout::Rgb));
  for (int i = 0; i < 4; ++i) {
    bmp[18 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(width) >> (8 * i));
    bmp[22 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> (8 * i));
  }
  return bmp;
}

// The process id in the name keeps parallel test runs from sharing the file. The file is removed
// once its bytes are read.
Bytes tiff_claiming(std::uint32_t width, std::uint32_t height) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("vellorin-limit-" + std::to_string(::getpid()) + ".tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
  // Only scanline 0 is written, so the file claims width × height pixels but holds one row.
  std::vector<std::uint8_t> row(width, 9);
  TIFFWriteScanline(tif, row.data(), 0, 0);
  TIFFClose(tif);
  Bytes bytes = test::read_file(path);
  std::filesystem::remove(path);
  return bytes;
}

// A header claiming 30,000 × 30,000 pixels is refused by the header check
// (its message says which limit), before the decoder allocates gigabytes.
TEST(DecodePicture, HeadersOverTheLimitsFailBeforeDecoding) {
  struct Case {
    const char* name;
    Bytes bytes;
    PictureFormat format;
  };
  // For the GIF, 30000 × 30000 is the logical screen; the frame inside it is only 6 × 4.
  const Case cases[] = {
      {"png", test::png_with_size(test::make_png({}), 30000, 30000), PictureFormat::Png},
      {"jpeg", test::jpeg_with_size(test::make_jpeg({}), 30000, 30000), PictureFormat::Jpeg},
      {"gif", test::make_gif({30000, 30000, 0, 0, 6, 4}), PictureFormat::Gif},
      {"bmp", bmp_header_claiming(30000, 30000), PictureFormat::Bmp},
      {"bmp top-down", bmp_header_claiming(30000, -30000), PictureFormat::Bmp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preview limits refuse on a side over 20000, before any memory estimate matters.
    auto preview = decode_picture(c.bytes, c.format, {kPreviewDecodeLimits, 0});
    ASSERT_FALSE(preview);
    EXPECT_THAT(preview.error(), HasSubstr("30000 × 30000 pixels, over the limit of 20000"));
    // Thumbnails have no size limit, but 30,000² pixels break the memory one.
    auto thumbnail = decode_picture(c.bytes, c.format, {kThumbnailDecodeLimits, 0});
    ASSERT_FALSE(thumbnail);
    EXPECT_THAT(thumbnail.error(), HasSubstr("over the memory limit of 536870912 bytes"));
  }
  // The TIFF is checked only against thumbnail limits, where its claimed size breaks the memory
  // bound.
  auto tiff =
      decode_picture(tiff_claiming(30000, 30000), PictureFormat::Tiff, {kThumbnailDecodeLimits, 0});
  ASSERT_FALSE(tiff);
  EXPECT_THAT(tiff.error(), HasSubstr("over the memory limit"));
}

TEST(DecodePicture, MemoryLimitCountsTheDecodedLayout) {
  // 20000 × 20000 is within the preview's size limit, but even one grey
  // byte per pixel is 400 MB.
  auto grey = decode_picture(
      test::png_with_size(test::make_png({4, 3, PNG_COLOR_TYPE_GRAY, 8}), 20000, 20000),
      PictureFormat::Png, {kPreviewDecodeLimits, 0});
  // 20000 × 20000 × 1 = 400,000,000 bytes, over the preview's 268,435,456.
  ASSERT_FALSE(grey);
  EXPECT_THAT(grey.error(), HasSubstr("memory limit of 268435456 bytes"));

  // A 100 × 100 RGB picture needs 30,000 bytes: allowed at exactly that.
  const Bytes png = test::make_png({100, 100, PNG_COLOR_TYPE_RGB, 8});
  // {0, 0, N} with 0 as the second field is a limit set where only the memory bound is varied.
  EXPECT_TRUE(decode_picture(png, PictureFormat::Png, {{0, 0, 30'000}, 0}));
  EXPECT_FALSE(decode_picture(png, PictureFormat::Png, {{0, 0, 29'999}, 0}));
  // 16-bit samples count twice.
  const Bytes png16 = test::make_png({100, 100, PNG_COLOR_TYPE_RGB, 16});
  // 100 × 100 × 3 × 2 bytes = 60,000, so the bound is again inclusive at the exact need.
  EXPECT_TRUE(decode_picture(png16, PictureFormat::Png, {{0, 0, 60'000}, 0}));
  EXPECT_FALSE(decode_picture(png16, PictureFormat::Png, {{0, 0, 59'999}, 0}));
}

}  // namespace
}  // namespace vellorin::imaging
