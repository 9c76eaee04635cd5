/*
 * Tests decode_picture across every supported format. It checks generated files per format and
 * layout sample by sample, and that bytes are refused under any format but their own. It covers
 * truncated and bit-flipped files, and damaged JPEGs that libjpeg would otherwise fill in. It
 * checks that tiny files claiming huge pictures fail on their length. It checks that highly
 * compressible real pictures still decode under thumbnail limits. The files come from the
 * test_pictures.h writers, whose pixel values pattern and palette reproduce, so each decoded
 * sample can be predicted.
 */
#include "imaging/picture_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "imaging/picture_encoder.h"
#include "test_pictures.h"

namespace vellorin::imaging {
namespace {

using test::Bytes;
using test::sample;
using ::testing::HasSubstr;

// The second field is 0 here; some damaged-file cases run again with 240 to cover that option too.
constexpr DecodeOptions kPreview{kPreviewDecodeLimits, 0};
constexpr DecodeOptions kThumbnail{kThumbnailDecodeLimits, 0};

// The value every writer in test_pictures.h puts at (x, y, c).
unsigned pattern(std::uint32_t x, std::uint32_t y, unsigned c) {
  // Masking keeps the value in 0..255. For example, (1, 2, 0) gives 37 + 182 + 0 + 11 = 230.
  return (x * 37 + y * 91 + c * 53 + 11) & 0xFF;
}

// Palette pictures: index (x + y) % 4 of red, green, blue, white.
unsigned palette(std::uint32_t x, std::uint32_t y, unsigned c) {
  // For example, (1, 2) picks index 3, which is white.
  static constexpr unsigned kColours[4][3] = {
      {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  return kColours[(x + y) % 4][c];
}

// make builds the bytes when the case runs. expected predicts each sample, and tolerance is the
// largest absolute difference allowed.
struct DecodeCase {
  const char* name;
  std::function<Bytes()> make;
  PictureFormat format;
  PixelLayout layout;
  std::uint8_t bit_depth;
  std::uint32_t width, height;
  // Expected sample, and how far off a lossy format may be.
  std::function<unsigned(std::uint32_t, std::uint32_t, unsigned)> expected;
  unsigned tolerance = 0;
};

Picture rgba_pattern(std::uint32_t w, std::uint32_t h) {
  return test::pattern_picture(w, h, PixelLayout::Rgba);
}

const DecodeCase kDecodeCases[] = {
    {"png rgb8",
     [] {
       return test::make_png({5, 3, PNG_COLOR_TYPE_RGB, 8});
     },
     PictureFormat::Png, PixelLayout::Rgb, 8, 5, 3, pattern},
    {"png rgba8",
     [] {
       return test::make_png({5, 3, PNG_COLOR_TYPE_RGBA, 8});
     },
     PictureFormat::Png, PixelLayout::Rgba, 8, 5, 3, pattern},
    {"png grey8",
     [] {
       return test::make_png({5, 3, PNG_COLOR_TYPE_GRAY, 8});
     },
     PictureFormat::Png, PixelLayout::Grey, 8, 5, 3, pattern},
    {"png grey+alpha8",
     [] {
       return test::make_png({5, 3, PNG_COLOR_TYPE_GRAY_ALPHA, 8});
     },
     PictureFormat::Png, PixelLayout::GreyAlpha, 8, 5, 3, pattern},
    {"png rgb16",
     [] {
       // 16-bit samples are expected as v × 257, which maps 0..255 onto 0..65535 exactly. For
       // example, 230 becomes 59,110.
       return test::make_png({5, 3, PNG_COLOR_TYPE_RGB, 16});
     },
     PictureFormat::Png, PixelLayout::Rgb, 16, 5, 3,
     [](auto x, auto y, auto c) { return pattern(x, y, c) * 257; }},
    {"png rgba16",
     [] {
       return test::make_png({5, 3, PNG_COLOR_TYPE_RGBA, 16});
     },
     PictureFormat::Png, PixelLayout::Rgba, 16, 5, 3,
     [](auto x, auto y, auto c) { return pattern(x, y, c) * 257; }},
    {"png grey16",
     [] {
       return test::make_png({5, 3, PNG_COLOR_TYPE_GRAY, 16});
     },
     PictureFormat::Png, PixelLayout::Grey, 16, 5, 3,
     [](auto x, auto y, auto c) { return pattern(x, y, c) * 257; }},
    {"png grey 1-bit",
     [] {
       // Bits are expected to widen to 8-bit 0 or 255. A width of 9 makes each packed row cross a
       // byte boundary.
       return test::make_png({9, 2, PNG_COLOR_TYPE_GRAY, 1});
     },
     PictureFormat::Png, PixelLayout::Grey, 8, 9, 2,
     [](auto x, auto y, auto c) { return (pattern(x, y, c) & 1) ? 255u : 0u; }},
    {"png palette",
     [] {
       // A palette without transparency decodes to plain RGB.
       return test::make_png({5, 3, PNG_COLOR_TYPE_PALETTE, 8});
     },
     PictureFormat::Png, PixelLayout::Rgb, 8, 5, 3, palette},
    {"png palette 2-bit with tRNS",
     [] {
       // Arguments: 2-bit indices, no interlace, and a tRNS chunk. The per-entry alpha makes the
       // decoded layout RGBA.
       return test::make_png({5, 3, PNG_COLOR_TYPE_PALETTE, 2, false, true});
     },
     PictureFormat::Png, PixelLayout::Rgba, 8, 5, 3,
     [](auto x, auto y, auto c) {
       static constexpr unsigned kAlpha[4] = {255, 128, 0, 255};
       return c == 3 ? kAlpha[(x + y) % 4] : palette(x, y, c);
     }},
    {"png interlaced",
     [] {
       // 11 × 9 is not a multiple of the 8 × 8 Adam7 grid, so several interlace passes are
       // partial.
       return test::make_png({11, 9, PNG_COLOR_TYPE_RGB, 8, true});
     },
     PictureFormat::Png, PixelLayout::Rgb, 8, 11, 9, pattern},
    {"jpeg colour",
     [] {
       const Picture p = test::solid_picture(16, 16, 200, 100, 50);
       // JPEG is lossy, so a solid colour is compared within a tolerance instead of exactly.
       return test::make_jpeg({16, 16, false, false, 95}, &p);
     },
     PictureFormat::Jpeg, PixelLayout::Rgb, 8, 16, 16,
     [](auto, auto, auto c) { return c == 0   ? 200u
                                     : c == 1 ? 100u
                                              : 50u; }, 3},
    {"jpeg grey",
     [] {
       Picture p = make_picture(16, 8, PixelLayout::Grey, 8);
       std::fill(p.pixels.begin(), p.pixels.end(), 77);
       // A grey JPEG must stay a one-channel Grey picture, not be expanded to RGB.
       return test::make_jpeg({16, 8, true, false, 95}, &p);
     },
     PictureFormat::Jpeg, PixelLayout::Grey, 8, 16, 8, [](auto, auto, auto) { return 77u; }, 2},
    {"jpeg progressive",
     [] {
       const Picture p = test::solid_picture(24, 8, 10, 240, 128);
       return test::make_jpeg({24, 8, false, true, 95}, &p);
     },
     PictureFormat::Jpeg, PixelLayout::Rgb, 8, 24, 8,
     [](auto, auto, auto c) { return c == 0   ? 10u
                                     : c == 1 ? 240u
                                              : 128u; }, 3},
    {"gif", [] { return test::make_gif({}); }, PictureFormat::Gif, PixelLayout::Rgb, 8, 6, 4,
     palette},
    {"gif interlaced",
     [] {
       test::GifShape shape;
       // 11 rows do not divide evenly into the four GIF interlace passes.
       shape.screen_height = shape.height = 11;
       shape.interlaced = true;
       return test::make_gif(shape);
     },
     PictureFormat::Gif, PixelLayout::Rgb, 8, 6, 11, palette},
    {"gif transparent colour",
     [] {
       test::GifShape shape;
       // Pixels using index 2 must come back with every channel 0, colour included. Any
       // transparent index makes the layout RGBA.
       shape.transparent_index = 2;
       return test::make_gif(shape);
     },
     PictureFormat::Gif, PixelLayout::Rgba, 8, 6, 4,
     [](auto x, auto y, auto c) {
       if ((x + y) % 4 == 2) return 0u;
       return c == 3 ? 255u : palette(x, y, c);
     }},
    {"gif frame inside its screen",
     [] {
       // A 2 × 2 frame at (2, 1) on a 5 × 4 screen. Outside the frame everything is 0, and inside
       // it the palette pattern restarts at the frame's origin.
       return test::make_gif({5, 4, 2, 1, 2, 2});
     },
     PictureFormat::Gif, PixelLayout::Rgba, 8, 5, 4,
     [](auto x, auto y, auto c) {
       const bool inside = x >= 2 && x < 4 && y >= 1 && y < 3;
       if (!inside) return 0u;
       return c == 3 ? 255u : palette(x - 2, y - 1, c);
     }},
    {"bmp 24-bit", [] { return test::make_bmp(test::pattern_picture(5, 3, PixelLayout::Rgb)); },
     PictureFormat::Bmp, PixelLayout::Rgb, 8, 5, 3, pattern},
    {"bmp 32-bit", [] { return test::make_bmp(rgba_pattern(5, 3)); }, PictureFormat::Bmp,
     PixelLayout::Rgba, 8, 5, 3, pattern},
    {"bmp top-down",
     [] {
       Bytes bmp = test::make_bmp(test::pattern_picture(5, 3, PixelLayout::Rgb));
       // Height -3 and the rows reversed: the same picture stored top-down.
       const std::uint32_t minus_three = static_cast<std::uint32_t>(-3);
       for (int i = 0; i < 4; ++i) bmp[22 + i] = static_cast<std::uint8_t>(minus_three >> (8 * i));
       const std::size_t stride = 16;  // 5 × 3 bytes padded to 4
       // The pixel rows start after the 54-byte file and info headers.
       Bytes rows(bmp.begin() + 54, bmp.end());
       for (std::size_t r = 0; r < 3; ++r) {
         // Row r takes stored row 2 − r, reversing the bottom-up order.
         std::copy_n(rows.begin() + static_cast<long>((2 - r) * stride), stride,
                     bmp.begin() + static_cast<long>(54 + r * stride));
       }
       return bmp;
     },
     PictureFormat::Bmp, PixelLayout::Rgb, 8, 5, 3, pattern},
    {"tiff rgb", [] { return test::make_tiff(test::pattern_picture(7, 5, PixelLayout::Rgb)); },
     PictureFormat::Tiff, PixelLayout::Rgb, 8, 7, 5, pattern},
    {"tiff rgba", [] { return test::make_tiff(rgba_pattern(7, 5)); }, PictureFormat::Tiff,
     PixelLayout::Rgba, 8, 7, 5,
     // Colour comes back through libtiff's premultiplied raster, so it is
     // exact only where alpha is high; the test compares where it is.
     pattern, 1},
};

// Every case decodes under preview limits and must match layout, depth and size exactly before any
// sample is compared.
TEST(DecodePicture, EveryFormatAndLayoutDecodes) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.make();
    auto picture = decode_picture(bytes, c.format, kPreview);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->layout, c.layout);
    EXPECT_EQ(picture->bit_depth, c.bit_depth);
    ASSERT_EQ(picture->width, c.width);
    ASSERT_EQ(picture->height, c.height);
    // full_width equal to width and block 1 mean the picture is not block-averaged.
    EXPECT_EQ(picture->full_width, c.width);
    EXPECT_EQ(picture->block, 1u);
    // The buffer holds exactly row_bytes × height bytes, so sample never reads past its end.
    ASSERT_EQ(picture->pixels.size(), picture->row_bytes() * picture->height);
    const unsigned channels = channel_count(c.layout);
    const bool alpha_gated = c.format == PictureFormat::Tiff && has_alpha(c.layout);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        // Channel 3 of pattern is the alpha, so TIFF pixels with alpha below 128 are skipped.
        if (alpha_gated && pattern(x, y, 3) < 128) continue;
        for (unsigned ch = 0; ch < channels; ++ch) {
          const int got = static_cast<int>(sample(*picture, x, y, ch));
          const int want = static_cast<int>(c.expected(x, y, ch));
          ASSERT_LE(std::abs(got - want), static_cast<int>(c.tolerance))
              << "at " << x << "," << y << " channel " << ch;
        }
      }
    }
  }
}

TEST(DecodePicture, BytesOfAnotherFormatFail) {
  const Bytes samples[] = {test::make_png({}), test::make_jpeg({}), test::make_gif({}),
                           test::make_bmp(test::pattern_picture(2, 2, PixelLayout::Rgb)),
                           test::make_tiff(test::pattern_picture(2, 2, PixelLayout::Rgb))};
  const PictureFormat formats[] = {PictureFormat::Png, PictureFormat::Jpeg, PictureFormat::Gif,
                                   PictureFormat::Bmp, PictureFormat::Tiff};
  // The sample and format lists are in the same order, so i == j is the only pairing that must
  // decode.
  for (std::size_t i = 0; i < std::size(samples); ++i) {
    for (std::size_t j = 0; j < std::size(formats); ++j) {
      auto result = decode_picture(samples[i], formats[j], kThumbnail);
      EXPECT_EQ(result.has_value(), i == j) << "sample " << i << " as format " << j;
    }
  }
}

// Damaged files must give a value, never a crash, leak or abort (the
// sanitizer build runs this too). PNG and GIF cannot decode without their
// data; the BMP reader fills in what is missing.
TEST(DecodePicture, DamagedFilesNeverCrash) {
  struct Case {
    Bytes bytes;
    PictureFormat format;
    bool truncation_fails;
  };
  // truncation_fails marks formats whose cut files must never decode; JPEG and BMP may return a
  // picture from half a file.
  const Case cases[] = {
      {test::make_png({40, 30, PNG_COLOR_TYPE_RGBA, 8}), PictureFormat::Png, true},
      {test::make_png({40, 30, PNG_COLOR_TYPE_RGB, 8, true}), PictureFormat::Png, true},
      {test::make_jpeg({40, 30}), PictureFormat::Jpeg, false},
      {test::make_jpeg({40, 30, false, true}), PictureFormat::Jpeg, false},
      {test::make_gif({40, 30, 0, 0, 40, 30}), PictureFormat::Gif, true},
      {test::make_bmp(test::pattern_picture(40, 30, PixelLayout::Rgb)), PictureFormat::Bmp, false},
      // libtiff writes its directory last, so a cut file has none.
      {test::make_tiff(test::pattern_picture(40, 30, PixelLayout::Rgb)), PictureFormat::Tiff, true},
  };
  for (const Case& c : cases) {
    // Cuts at 0, 4, 30 bytes and at half the file.
    for (std::size_t keep : {std::size_t{0}, std::size_t{4}, std::size_t{30}, c.bytes.size() / 2}) {
      const Bytes cut(c.bytes.begin(), c.bytes.begin() + static_cast<long>(keep));
      auto result = decode_picture(cut, c.format, kPreview);
      // Below 30 bytes every format must fail, whatever truncation_fails says.
      if (c.truncation_fails || keep < 30) {
        EXPECT_FALSE(result) << "kept " << keep << " bytes";
      }
    }
    // Every 7th byte flipped after the signature.
    Bytes noisy = c.bytes;
    // The call's result is discarded; only finishing without a crash or sanitizer report matters.
    for (std::size_t i = 8; i < noisy.size(); i += 7) noisy[i] ^= 0x5A;
    (void)decode_picture(noisy, c.format, kPreview);
  }
}

// libjpeg paints what a damaged file lacks in grey and only warns; such a
// picture is not the one that was saved, so it must not decode (and so
// never becomes a preview or thumbnail).
TEST(DecodePicture, DamagedJpegsFailInsteadOfBeingFilledIn) {
  const Bytes whole = test::make_jpeg({600, 400});
  // "Corrupt JPEG data: premature end of data segment"
  Bytes closed_early(whole.begin(), whole.begin() + whole.size() / 2);
  // Adding 0xFF 0xD9, the JPEG end-of-image marker, makes the half file look properly closed.
  closed_early.insert(closed_early.end(), {0xFF, 0xD9});
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"first half of a 600x400 file", Bytes(whole.begin(), whole.begin() + whole.size() / 2)},
      {"16x16 claiming 9459x9459", test::jpeg_with_size(test::make_jpeg({16, 16}), 9459, 9459)},
      {"half of a progressive file",
       [] {
         const Bytes p = test::make_jpeg({600, 400, false, true});
         return Bytes(p.begin(), p.begin() + p.size() / 2);
       }()},
      {"half a file with its end marker", closed_early},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is also tried with the 240 option, so no decode path accepts the damage.
    for (const DecodeOptions& options :
         {kPreview, kThumbnail, DecodeOptions{kThumbnailDecodeLimits, 240}}) {
      auto result = decode_picture(c.bytes, PictureFormat::Jpeg, options);
      // gtest evaluates this message only when the check fails, so result-> is read only when a
      // picture was returned.
      EXPECT_FALSE(result) << result->width << "x" << result->height;
    }
  }
  // The undamaged file decodes, showing that the failures above come from the damage and not from
  // the file itself.
  auto intact = decode_picture(whole, PictureFormat::Jpeg, kPreview);
  ASSERT_TRUE(intact) << intact.error();
  EXPECT_EQ(intact->width, 600u);
}

// A few dozen bytes may claim millions of pixels. Such a file must fail
// because it is too short, found before its picture is allocated, and not
// only once the decoder runs out of data after clearing a canvas of a
// hundred megabytes or more (which a thumbnail would then also reduce).
TEST(DecodePicture, FilesTooShortForTheirPictureFailUpFront) {
  struct Case {
    const char* name;
    Bytes bytes;
    PictureFormat format;
  };
  // Fields are screen width and height, frame left and top, frame width and height. With rows = 0
  // the frame has no image data.
  test::GifShape huge_frame{1536, 19840, 0, 0, 1536, 19840};
  // 1536 × 19840 = 30,474,240 pixels, which is 121,896,960 bytes even at four per pixel. That is
  // under both the 20000 side limit and the preview's 256 MiB, so only the length check can refuse
  // it.
  huge_frame.rows = 0;
  test::GifShape huge_frame_one_row = huge_frame;
  huge_frame_one_row.rows = 1;
  test::GifShape interlaced_cut = huge_frame;
  interlaced_cut.interlaced = true;
  // The other claims also fit the memory bounds. 16000² one-byte grey is 256,000,000 bytes, 9459²
  // × 3 is 268,418,043 bytes and 8000² × 3 is 192,000,000 bytes, all under 268,435,456.
  const Case cases[] = {
      {"gif: a screen and frame of 1536x19840, no data", test::make_gif(huge_frame),
       PictureFormat::Gif},
      {"gif: a screen and frame of 1536x19840, one row", test::make_gif(huge_frame_one_row),
       PictureFormat::Gif},
      {"gif: interlaced, no data", test::make_gif(interlaced_cut), PictureFormat::Gif},
      {"gif: a whole 4x4 frame on a screen of 1536x19840",
       test::make_gif({1536, 19840, 0, 0, 4, 4}), PictureFormat::Gif},
      {"gif: a small screen, a frame of 19840x1536 beyond it",
       [] {
         test::GifShape shape{6, 4, 0, 0, 19840, 1536};
         shape.rows = 0;
         return test::make_gif(shape);
       }(),
       PictureFormat::Gif},
      {"png: 4x3 claiming 1536x19840", test::png_with_size(test::make_png({}), 1536, 19840),
       PictureFormat::Png},
      {"png: 1-bit grey claiming 16000x16000",
       test::png_with_size(test::make_png({8, 8, PNG_COLOR_TYPE_GRAY, 1}), 16000, 16000),
       PictureFormat::Png},
      {"jpeg: 16x16 claiming 9459x9459",
       test::jpeg_with_size(test::make_jpeg({16, 16}), 9459, 9459), PictureFormat::Jpeg},
      {"tiff: 2x2 claiming 8000x8000",
       test::tiff_with_size(test::make_tiff(test::pattern_picture(2, 2, PixelLayout::Rgb)), 8000,
                            8000),
       PictureFormat::Tiff},
      {"bmp: 2x2 claiming 1536x19840",
       [] {
         Bytes bmp = test::make_bmp(test::pattern_picture(2, 2, PixelLayout::Rgb));
         // Only the low two bytes of each size field change; the upper bytes are already 0 for a 2
         // × 2 picture.
         bmp[18] = 1536 & 0xFF, bmp[19] = 1536 >> 8;
         bmp[22] = 19840 & 0xFF, bmp[23] = 19840 >> 8;
         return bmp;
       }(),
       PictureFormat::Bmp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every crafted file stays under 1000 bytes, which is what makes its claimed size implausible.
    EXPECT_LT(c.bytes.size(), 1000u);
    for (const DecodeOptions& options :
         {kPreview, kThumbnail, DecodeOptions{kPreviewDecodeLimits, 240}}) {
      auto result = decode_picture(c.bytes, c.format, options);
      if (result) {
        ADD_FAILURE() << "decoded as " << result->width << "x" << result->height;
        continue;
      }
      // The text must name the shortness, proving the refusal comes from the length check rather
      // than a limit or a decoder error.
      EXPECT_THAT(result.error().text(), HasSubstr("too short for a picture of"));
    }
  }
}

// The bounds leave room for every real file: pictures that compress as well
// as their format allows still decode.
TEST(DecodePicture, PicturesThatCompressExtremelyWellStillDecode) {
  struct Case {
    const char* name;
    Bytes bytes;
    PictureFormat format;
    std::uint32_t width, height;
  };
  // A single colour compresses about as far as PNG and TIFF allow, so its byte count per pixel is
  // near the lowest a real file reaches.
  const Picture white = test::solid_picture(3000, 2000, 255, 255, 255);
  test::GifShape big{3000, 2000, 0, 0, 3000, 2000};
  // The GIF cases cover a plain frame, an interlaced one, one colour from a full 256-entry table,
  // and a frame smaller than its screen. In the last case the decoded size is the 60 × 50 screen.
  const Case cases[] = {
      {"gif 3000x2000", test::make_gif(big), PictureFormat::Gif, 3000, 2000},
      {"gif 3000x2000 interlaced",
       [&] {
         test::GifShape shape = big;
         shape.interlaced = true;
         return test::make_gif(shape);
       }(),
       PictureFormat::Gif, 3000, 2000},
      {"gif 4000x3000 of one colour from a table of 256", test::make_one_colour_gif(4000, 3000),
       PictureFormat::Gif, 4000, 3000},
      {"gif: 40x30 frame on a 60x50 screen", test::make_gif({60, 50, 10, 10, 40, 30}),
       PictureFormat::Gif, 60, 50},
      {"png 3000x2000 one colour", *encode_png(white), PictureFormat::Png, 3000, 2000},
      {"tiff 3000x2000 one colour", test::make_tiff(white), PictureFormat::Tiff, 3000, 2000},
      {"progressive jpeg 4096x4096 grey, one colour",
       [] {
         Picture grey = make_picture(4096, 4096, PixelLayout::Grey, 8);
         std::fill(grey.pixels.begin(), grey.pixels.end(), 200);
         return test::make_jpeg({4096, 4096, true, true}, &grey);
       }(),
       PictureFormat::Jpeg, 4096, 4096},
      {"tiff group 4 fax page 1728x2292, one line of marks", test::make_group4_page(1728, 2292),
       PictureFormat::Tiff, 1728, 2292},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Thumbnail limits are used because the 4096 × 4096 JPEG and the other large pictures must
    // pass their memory bound.
    auto result = decode_picture(c.bytes, c.format, kThumbnail);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->width, c.width);
    EXPECT_EQ(result->height, c.height);
  }
}

}  // namespace
}  // namespace vellorin::imaging
