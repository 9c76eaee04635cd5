#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"

namespace vellorin::imaging {

using base::ByteView;

// The pixel layout a decoder gave; kept so that a PNG can be written back in
// the same layout (grey stays grey, transparency stays).
enum class PixelLayout : std::uint8_t { Grey, GreyAlpha, Rgb, Rgba };

constexpr unsigned channel_count(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Grey:
      return 1;
    case PixelLayout::GreyAlpha:
      return 2;
    case PixelLayout::Rgb:
      return 3;
    case PixelLayout::Rgba:
      return 4;
  }
  return 0;
}

constexpr bool has_alpha(PixelLayout layout) {
  return layout == PixelLayout::GreyAlpha || layout == PixelLayout::Rgba;
}

// A decoded picture: rows top to bottom, no padding. 16-bit samples are kept
// in host byte order.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb;
  std::uint8_t bit_depth = 8;  // 8 or 16
  std::vector<std::uint8_t> pixels;

  // The picture as stored in the file. Equal to width × height unless the
  // decoder already averaged it down by whole block × block squares (JPEG
  // DC-only decoding); pixel x then stands for the file's columns
  // [x × block, min((x + 1) × block, full_width)), and likewise for rows.
  std::uint32_t full_width = 0;
  std::uint32_t full_height = 0;
  std::uint32_t block = 1;

  std::size_t bytes_per_pixel() const { return channel_count(layout) * (bit_depth / 8u); }
  std::size_t row_bytes() const { return std::size_t{width} * bytes_per_pixel(); }
};

// A picture of the given size with zeroed pixels; full size = its size.
Picture make_picture(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                     std::uint8_t bit_depth);

// The same picture as 8-bit RGB: grey is spread to three channels, alpha is
// dropped, 16-bit samples are rounded to 8 bits.
Picture to_rgb8(const Picture& picture);

}  // namespace vellorin::imaging
