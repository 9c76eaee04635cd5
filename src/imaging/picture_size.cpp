#include "imaging/picture_size.h"

#include <algorithm>
#include <cmath>

namespace vellorin::imaging {

PictureSize fit_into_box(std::uint32_t width, std::uint32_t height, std::uint32_t edge) {
  const double factor =
      std::min(static_cast<double>(edge) / width, static_cast<double>(edge) / height);
  auto scaled = [factor](std::uint32_t side) {
    // std::llround rounds halves away from zero; the result is at most
    // edge + 1, so it fits 32 bits.
    return static_cast<std::uint32_t>(std::max<long long>(1, std::llround(side * factor)));
  };
  return {scaled(width), scaled(height)};
}

}  // namespace vellorin::imaging
