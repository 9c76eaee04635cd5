#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "imaging/picture.h"

namespace vellorin::imaging {

struct JpegSettings {
  int quality = 75;  // IJG scaling of the Annex K tables
  // 1 × 1 sampling for all three components (no chroma subsampling); off,
  // the encoder's default 2 × 2 luma sampling applies.
  bool full_chroma = false;
};

// Baseline JFIF (1:1 aspect, no density unit), standard Huffman tables, no
// ICC or Exif. The picture must be 8-bit RGB (see to_rgb8).
Result<std::vector<std::uint8_t>> encode_jpeg(const Picture& rgb8, const JpegSettings& settings);

// PNG in the picture's own layout and bit depth, with libpng's defaults.
Result<std::vector<std::uint8_t>> encode_png(const Picture& picture);

}  // namespace vellorin::imaging
