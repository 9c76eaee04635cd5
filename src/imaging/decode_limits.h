#pragma once

#include <cstdint>

#include "base/result.h"
#include "imaging/picture.h"

namespace vellorin::imaging {

// Checked against a picture's header before any pixel buffer exists, so a
// hostile header costs nothing.
struct DecodeLimits {
  std::uint32_t max_width = 0;   // 0: no limit
  std::uint32_t max_height = 0;  // 0: no limit
  std::uint64_t max_bytes = 0;   // memory for the decoded picture
};

// Embedded pictures of a preview run.
inline constexpr DecodeLimits kPreviewDecodeLimits{20000, 20000, 268'435'456};
// Picture files turned into thumbnails.
inline constexpr DecodeLimits kThumbnailDecodeLimits{0, 0, 536'870'912};

// Fails when a width × height picture of `bytes_per_pixel` (times `copies`
// buffers held at once by the decoder) would break a limit.
Result<void> check_decode_limits(std::uint64_t width, std::uint64_t height,
                                 std::uint64_t bytes_per_pixel, const DecodeLimits& limits,
                                 std::uint64_t copies = 1);

}  // namespace vellorin::imaging
