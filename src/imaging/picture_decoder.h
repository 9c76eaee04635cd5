#pragma once

#include <cstdint>

#include "base/result.h"
#include "imaging/decode_limits.h"
#include "imaging/picture.h"
#include "imaging/picture_format.h"

namespace vellorin::imaging {

struct DecodeOptions {
  DecodeLimits limits;
  // When non-zero the picture is about to be fitted into a square box of this
  // edge, and a decoder may hand back a block-averaged copy (see Picture) as
  // long as it stays well above the fitted size.
  std::uint32_t fit_box = 0;
};

// Decodes the first picture of the file. Corrupt data, a header over the
// limits or a picture too large for memory is a failure value; nothing
// aborts and nothing is allocated beyond the limits.
Result<Picture> decode_picture(ByteView bytes, PictureFormat format, const DecodeOptions& options);

Result<Picture> decode_png(ByteView bytes, const DecodeOptions& options);
Result<Picture> decode_jpeg(ByteView bytes, const DecodeOptions& options);
Result<Picture> decode_gif(ByteView bytes, const DecodeOptions& options);
Result<Picture> decode_bmp(ByteView bytes, const DecodeOptions& options);
Result<Picture> decode_tiff(ByteView bytes, const DecodeOptions& options);

}  // namespace vellorin::imaging
