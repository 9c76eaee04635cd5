#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "imaging/picture.h"

namespace vellorin::imaging {

inline constexpr std::uint32_t kPreviewBox = 240;
inline constexpr int kPreviewJpegQuality = 75;

struct PreviewPicture {
  std::vector<std::uint8_t> bytes;
  std::string extension;  // "jpg" or "png"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The reduced copy of an embedded picture: recognised from its bytes, decoded
// under the preview limits, fitted into the 240 × 240 box and encoded as JPEG
// (quality 75, 8-bit RGB) when it was a JPEG, else as PNG in its decoded
// layout. Fails for anything unrecognised or undecodable and for pictures
// that already fit the box.
Result<PreviewPicture> make_preview_picture(ByteView embedded);

}  // namespace vellorin::imaging
