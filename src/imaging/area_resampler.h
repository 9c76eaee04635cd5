#pragma once

#include <cstdint>

#include "imaging/picture.h"

namespace vellorin::imaging {

// Resamples by area averaging: every output pixel is the mean of the source
// area it covers, source pixels cut by its edges weighted by the part inside.
// Works in both directions (enlarging spreads each source pixel over the
// output pixels it covers). Colour is averaged weighted by alpha, so fully
// transparent pixels do not darken their neighbours. A block-averaged source
// (Picture::block > 1) is mapped over the full-size area it stands for.
// The result keeps the layout and bit depth; width and height must be > 0.
Picture resample_area_average(const Picture& source, std::uint32_t width, std::uint32_t height);

}  // namespace vellorin::imaging
