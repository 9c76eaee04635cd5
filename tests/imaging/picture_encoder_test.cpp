/*
 * Checks the JPEG and PNG encoders by reading their output back. For JPEG, a raw walk over the
 * marker segments records which markers occur, and libjpeg's header reader reports density,
 * components, table assignments, quantisation tables and Huffman code-length counts. The tests
 * compare these with the Annex K tables, scaled by ijg_scaled. PNG output is decoded again and
 * compared sample for sample, and refused inputs must fail.
 */
#include "imaging/picture_encoder.h"

#include <gtest/gtest.h>

#include <array>

#include "imaging/area_resampler.h"
#include "imaging/picture_decoder.h"
#include "imaging/thumbnail_picture.h"
#include "test_pictures.h"

namespace vellorin::imaging {
namespace {

using test::Bytes;
using test::sample;

constexpr DecodeOptions kPreview{kPreviewDecodeLimits, 0};

// ITU-T T.81 Annex K.1, in natural (row-major) order.
constexpr std::array<unsigned, 64> kAnnexKLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<unsigned, 64> kAnnexKChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Annex K.3 code-length counts (BITS) of the four standard Huffman tables.
constexpr std::array<unsigned, 16> kDcLumaBits = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<unsigned, 16> kAcLumaBits = {0, 2, 1, 3, 3, 2, 4, 3,
                                                  5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr std::array<unsigned, 16> kDcChromaBits = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr std::array<unsigned, 16> kAcChromaBits = {0, 2, 1, 2, 4, 4, 3, 4,
                                                    7, 5, 4, 4, 0, 1, 2, 0x77};

// Scales a base quantisation entry, clamped to 1..255. Qualities under 50 use 5000 / quality
// percent, others 200 - 2 * quality; entry 16 at quality 72 gives scale 56 and (16 * 56 + 50) /
// 100 = 9.
unsigned ijg_scaled(unsigned entry, int quality) {
  const unsigned scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  return std::clamp((entry * scale + 50) / 100, 1u, 255u);
}

// What libjpeg reads back from a JPEG's headers, plus the markers seen.
struct JpegFacts {
  bool baseline_sof = false;  // SOF0
  bool saw_app1 = false, saw_app2 = false;
  bool jfif = false;
  unsigned density_unit = 99, x_density = 0, y_density = 0;
  int components = 0;
  std::array<int, 3> ids{}, h{}, v{}, quant{}, dc{}, ac{};
  std::array<std::array<unsigned, 64>, 2> tables{};
  std::array<std::array<unsigned, 16>, 4> huff_bits{};  // dc0, ac0, dc1, ac1
  unsigned width = 0, height = 0;
};

// The marker walk starts past SOI at offset 2 and stops at the first SOS, at a byte that is not
// 0xFF, or when fewer than four bytes remain, so scan data is never searched for markers.
JpegFacts read_jpeg_facts(const Bytes& jpeg) {
  JpegFacts f;
  // Walk the marker segments up to the first scan.
  for (std::size_t i = 2; i + 4 <= jpeg.size() && jpeg[i] == 0xFF;) {
    const std::uint8_t marker = jpeg[i + 1];
    if (marker == 0xC0) f.baseline_sof = true;
    if (marker == 0xE1) f.saw_app1 = true;
    if (marker == 0xE2) f.saw_app2 = true;
    if (marker == 0xDA) break;
    // A segment's big-endian length counts its own two bytes but not the marker, hence the extra
    // 2.
    i += 2 + ((jpeg[i + 2] << 8) | jpeg[i + 3]);
  }
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  f.jfif = cinfo.saw_JFIF_marker;
  f.density_unit = cinfo.density_unit;
  f.x_density = cinfo.X_density;
  f.y_density = cinfo.Y_density;
  f.components = cinfo.num_components;
  f.width = cinfo.image_width;
  f.height = cinfo.image_height;
  // Only three components fit the arrays; a grey JPEG leaves entries 1 and 2 zero.
  for (int c = 0; c < std::min(3, cinfo.num_components); ++c) {
    f.ids[c] = cinfo.comp_info[c].component_id;
    f.h[c] = cinfo.comp_info[c].h_samp_factor;
    f.v[c] = cinfo.comp_info[c].v_samp_factor;
    f.quant[c] = cinfo.comp_info[c].quant_tbl_no;
    f.dc[c] = cinfo.comp_info[c].dc_tbl_no;
    f.ac[c] = cinfo.comp_info[c].ac_tbl_no;
  }
  for (int t = 0; t < 2; ++t) {
    if (!cinfo.quant_tbl_ptrs[t]) continue;
    for (int k = 0; k < 64; ++k) f.tables[t][k] = cinfo.quant_tbl_ptrs[t]->quantval[k];
  }
  JHUFF_TBL* huff[4] = {cinfo.dc_huff_tbl_ptrs[0], cinfo.ac_huff_tbl_ptrs[0],
                        cinfo.dc_huff_tbl_ptrs[1], cinfo.ac_huff_tbl_ptrs[1]};
  for (int t = 0; t < 4; ++t) {
    if (!huff[t]) continue;
    // libjpeg keeps counts for code lengths 1..16 in bits[1..16], with bits[0] unused, so k + 1 is
    // read.
    for (int k = 0; k < 16; ++k) f.huff_bits[t][k] = huff[t]->bits[k + 1];
  }
  jpeg_destroy_decompress(&cinfo);
  return f;
}

// A 300 x 200 RGBA PNG fitted to a 240 edge must become a 240 x 160 baseline JFIF at quality 72.
// It must have no Exif or ICC segment and three unsubsampled components. Component 1 uses table 0
// and components 2 and 3 share table 1.
TEST(EncodeJpeg, ThumbnailJpegHasTheFixedSettings) {
  auto thumb = make_thumbnail_picture(test::make_png({300, 200, PNG_COLOR_TYPE_RGBA, 8}),
                                      PictureFormat::Png, 240);
  ASSERT_TRUE(thumb) << thumb.error();
  const JpegFacts f = read_jpeg_facts(thumb->jpeg);
  EXPECT_TRUE(f.baseline_sof);
  EXPECT_FALSE(f.saw_app1);  // no Exif
  EXPECT_FALSE(f.saw_app2);  // no ICC profile
  EXPECT_TRUE(f.jfif);
  EXPECT_EQ(f.density_unit, 0u);
  EXPECT_EQ(f.x_density, 1u);
  EXPECT_EQ(f.y_density, 1u);
  ASSERT_EQ(f.components, 3);  // the alpha channel is not kept
  EXPECT_EQ(f.ids, (std::array<int, 3>{1, 2, 3}));
  EXPECT_EQ(f.h, (std::array<int, 3>{1, 1, 1}));
  EXPECT_EQ(f.v, (std::array<int, 3>{1, 1, 1}));
  EXPECT_EQ(f.quant, (std::array<int, 3>{0, 1, 1}));
  EXPECT_EQ(f.dc, (std::array<int, 3>{0, 1, 1}));
  EXPECT_EQ(f.ac, (std::array<int, 3>{0, 1, 1}));
  EXPECT_EQ(f.tables[0][0], 9u);  // 16 at quality 72
  // All 64 entries are compared, so any other scaling or clamp fails at some index, reported
  // through k.
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(f.tables[0][k], ijg_scaled(kAnnexKLuminance[k], 72)) << k;
    EXPECT_EQ(f.tables[1][k], ijg_scaled(kAnnexKChrominance[k], 72)) << k;
  }
  EXPECT_EQ(f.huff_bits[0], kDcLumaBits);
  EXPECT_EQ(f.huff_bits[1], kAcLumaBits);
  EXPECT_EQ(f.huff_bits[2], kDcChromaBits);
  EXPECT_EQ(f.huff_bits[3], kAcChromaBits);
  EXPECT_EQ(f.width, 240u);
  EXPECT_EQ(f.height, 160u);
  EXPECT_EQ(thumb->width, 240u);
  EXPECT_EQ(thumb->height, 160u);
}

// Quality 75 gives scale 50: luminance 16 becomes (16 * 50 + 50) / 100 = 8 and chrominance 17
// becomes 9.
TEST(EncodeJpeg, PreviewQualityAndRefusedInputs) {
  const Picture rgb = test::pattern_picture(20, 10, PixelLayout::Rgb);
  auto jpeg = encode_jpeg(rgb, {75, false});
  ASSERT_TRUE(jpeg) << jpeg.error();
  const JpegFacts f = read_jpeg_facts(*jpeg);
  EXPECT_EQ(f.tables[0][0], 8u);
  EXPECT_EQ(f.tables[1][0], ijg_scaled(17, 75));
  EXPECT_TRUE(f.baseline_sof);
  auto back = decode_picture(*jpeg, PictureFormat::Jpeg, kPreview);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 20u);
  EXPECT_EQ(back->height, 10u);

  // The refused pictures are RGBA, 16-bit, empty, and 70000 wide, which is more than a JPEG frame
  // header's 16-bit width field holds.
  EXPECT_FALSE(encode_jpeg(test::pattern_picture(4, 4, PixelLayout::Rgba), {}));
  EXPECT_FALSE(encode_jpeg(test::pattern_picture(4, 4, PixelLayout::Rgb, 16), {}));
  EXPECT_FALSE(encode_jpeg(make_picture(0, 0, PixelLayout::Rgb, 8), {}));
  EXPECT_FALSE(encode_jpeg(make_picture(70000, 1, PixelLayout::Rgb, 8), {}));
}

TEST(EncodeJpeg, GreyJpegBecomesAnRgbJpeg) {
  const Bytes grey = test::make_jpeg({32, 16, true});
  auto picture = decode_picture(grey, PictureFormat::Jpeg, kPreview);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->layout, PixelLayout::Grey);
  // The encoder refuses a Grey picture, so it goes through to_rgb8 first.
  auto jpeg = encode_jpeg(to_rgb8(*picture), {75, false});
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(read_jpeg_facts(*jpeg).components, 3);
  auto back = decode_picture(*jpeg, PictureFormat::Jpeg, kPreview);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->layout, PixelLayout::Rgb);
}

// Eight 9 x 5 pictures, all layouts at both depths, are checked. The pattern gives neighbouring
// samples, and the high and low bytes of 16-bit samples, different values. A swapped channel, byte
// order or row offset therefore shows up as unequal pixels.
TEST(EncodePng, RoundTripsEveryLayoutAndDepth) {
  for (PixelLayout layout :
       {PixelLayout::Grey, PixelLayout::GreyAlpha, PixelLayout::Rgb, PixelLayout::Rgba}) {
    for (std::uint8_t depth : {std::uint8_t{8}, std::uint8_t{16}}) {
      const Picture p = test::pattern_picture(9, 5, layout, depth);
      auto png = encode_png(p);
      ASSERT_TRUE(png) << png.error();
      auto back = decode_picture(*png, PictureFormat::Png, kPreview);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(back->layout, layout);
      EXPECT_EQ(back->bit_depth, depth);
      EXPECT_EQ(back->pixels, p.pixels) << int(layout) << " " << int(depth);
    }
  }
  EXPECT_FALSE(encode_png(make_picture(0, 3, PixelLayout::Rgb, 8)));
}

TEST(EncodePng, ReducedTransparentPngKeepsItsAlpha) {
  // Left half transparent, right half opaque green.
  Picture p = make_picture(400, 100, PixelLayout::Rgba, 8);
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 200; x < 400; ++x) {
      std::uint8_t* px = p.pixels.data() + (std::size_t{y} * 400 + x) * 4;
      px[1] = 255;
      px[3] = 255;
    }
  }
  auto png = encode_png(p);
  ASSERT_TRUE(png);
  auto decoded = decode_picture(*png, PictureFormat::Png, kPreview);
  ASSERT_TRUE(decoded);
  // Reducing 400 x 100 to 240 x 60 scales by 0.6. Output column 10 covers source columns near 17,
  // which are transparent, and column 230 covers columns near 383, which are opaque green. Both
  // are far from the seam at 200, so averaging across it cannot touch them.
  auto reduced_png = encode_png(resample_area_average(*decoded, 240, 60));
  ASSERT_TRUE(reduced_png);
  auto back = decode_picture(*reduced_png, PictureFormat::Png, kPreview);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->layout, PixelLayout::Rgba);
  // Alpha must survive the decode, the resampling and the second encode exactly, in both halves.
  EXPECT_EQ(sample(*back, 10, 30, 3), 0u);
  EXPECT_EQ(sample(*back, 230, 30, 3), 255u);
  EXPECT_EQ(sample(*back, 230, 30, 1), 255u);
}

}  // namespace
}  // namespace vellorin::imaging
