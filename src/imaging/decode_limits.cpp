#include "imaging/decode_limits.h"

#include <fmt/format.h>

namespace vellorin::imaging {

Result<void> check_decode_limits(std::uint64_t width, std::uint64_t height,
                                 std::uint64_t bytes_per_pixel, const DecodeLimits& limits,
                                 std::uint64_t copies) {
  if (width == 0 || height == 0) return fail("the picture has no pixels");
  if ((limits.max_width != 0 && width > limits.max_width) ||
      (limits.max_height != 0 && height > limits.max_height)) {
    return fail(fmt::format("the picture is {} × {} pixels, over the limit of {} × {}", width,
                            height, limits.max_width, limits.max_height));
  }
  // Widths and heights are at most 32 bits and the factors small, but a
  // division keeps the test free of overflow whatever the caller passes.
  const std::uint64_t per_row = bytes_per_pixel * copies;
  if (per_row == 0 || width > limits.max_bytes / per_row ||
      height > limits.max_bytes / (width * per_row)) {
    return fail(fmt::format("the picture is {} × {} pixels, over the memory limit of {} bytes",
                            width, height, limits.max_bytes));
  }
  return {};
}

}  // namespace vellorin::imaging
