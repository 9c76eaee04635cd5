#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "imaging/picture.h"
#include "imaging/picture_format.h"

namespace vellorin::imaging {

struct ThumbnailPicture {
  std::vector<std::uint8_t> jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The settings of a thumbnail JPEG: baseline, quality 72, no chroma
// subsampling.
inline constexpr int kThumbnailJpegQuality = 72;

// A picture file's thumbnail: decoded as `format` under the thumbnail limits,
// fitted into an edge × edge box (small pictures are enlarged), flattened to
// 8-bit RGB and encoded as the thumbnail JPEG.
Result<ThumbnailPicture> make_thumbnail_picture(ByteView file_bytes, PictureFormat format,
                                                std::uint32_t edge);

}  // namespace vellorin::imaging
