/*
 * Allocates pictures with a buffer sized from their row bytes and height, and converts any picture
 * to 8-bit RGB; a picture already in that form is returned as is.
 */
#include "imaging/picture.h"

#include <cstring>

namespace vellorin::imaging {

Picture make_picture(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                     std::uint8_t bit_depth) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.layout = layout;
  picture.bit_depth = bit_depth;
  // A new picture stands for itself, and decoders that average blocks overwrite these.
  picture.full_width = width;
  picture.full_height = height;
  picture.pixels.resize(picture.row_bytes() * height);
  return picture;
}

namespace {

// Nearest 8-bit value of a 16-bit sample (65535 / 255 = 257).
std::uint8_t narrow(std::uint16_t v) { return static_cast<std::uint8_t>((v + 128u) / 257u); }

template <class Sample>
void convert(const Picture& in, Picture& out) {
  const unsigned channels = channel_count(in.layout);
  const std::size_t count = std::size_t{in.width} * in.height;
  const std::uint8_t* src = in.pixels.data();
  std::uint8_t* dst = out.pixels.data();
  for (std::size_t i = 0; i < count; ++i) {
    Sample s[4];
    // memcpy reads samples at any alignment, in host byte order.
    std::memcpy(s, src + i * channels * sizeof(Sample), channels * sizeof(Sample));
    std::uint8_t v[4];
    for (unsigned c = 0; c < channels; ++c) {
      if constexpr (sizeof(Sample) == 2) {
        // Rounds to the nearest 8-bit value, e.g. (32896 + 128) / 257 = 128.
        v[c] = narrow(s[c]);
      } else {
        v[c] = s[c];
      }
    }
    std::uint8_t* d = dst + i * 3;
    // One or two channels are taken as grey, copied into R, G and B; any channel after the first
    // three is not carried over.
    if (channels <= 2) {
      d[0] = d[1] = d[2] = v[0];
    } else {
      d[0] = v[0];
      d[1] = v[1];
      d[2] = v[2];
    }
  }
}

}  // namespace

Picture to_rgb8(const Picture& picture) {
  if (picture.layout == PixelLayout::Rgb && picture.bit_depth == 8) return picture;
  Picture out = make_picture(picture.width, picture.height, PixelLayout::Rgb, 8);
  out.full_width = picture.full_width;
  out.full_height = picture.full_height;
  // Carried over so a resampler still maps the pixels over the full-size area they stand for.
  out.block = picture.block;
  // Any depth other than 16 is read as 8-bit samples.
  if (picture.bit_depth == 16) {
    convert<std::uint16_t>(picture, out);
  } else {
    convert<std::uint8_t>(picture, out);
  }
  return out;
}

}  // namespace vellorin::imaging
