#pragma once

#include <cstdint>

namespace vellorin::imaging {

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// Fits width × height into an edge × edge box, keeping the aspect ratio: the
// factor is the smaller of edge / width and edge / height (double precision),
// each side is rounded to nearest with halves away from zero, and at least 1.
// Small pictures grow until one side reaches the edge. Width and height must
// not be 0.
PictureSize fit_into_box(std::uint32_t width, std::uint32_t height, std::uint32_t edge);

}  // namespace vellorin::imaging
