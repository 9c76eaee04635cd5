#include <fmt/format.h>
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <string>

#include "imaging/picture_decoder.h"

namespace vellorin::imaging {
namespace {

// Deflate's best case: 258 bytes from a length and a distance code of one
// bit each.
constexpr std::uint64_t kMostInflated = 1032;

struct PngReadState {
  ByteView input;
  std::size_t offset = 0;
  DecodeOptions options;
  png_structp png = nullptr;
  png_infop info = nullptr;
  Picture picture;
  std::string error;
};

void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngReadState*>(png_get_error_ptr(png));
  state->error = message ? message : "corrupt PNG";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
  if (length > state->input.size() - state->offset) png_error(png, "the PNG data ends early");
  std::memcpy(out, state->input.data() + state->offset, length);
  state->offset += length;
}

PixelLayout layout_of(png_byte color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
      return PixelLayout::Grey;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return PixelLayout::GreyAlpha;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return PixelLayout::Rgba;
    default:
      return PixelLayout::Rgb;
  }
}

// Everything that may longjmp lives here; the state is reached only through
// the reference, so nothing local is left indeterminate by a jump.
bool read_png(PngReadState& s) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_read_fn(s.png, &s, on_read);
  // Our own limits decide; libpng's default of 1,000,000 per side would be
  // stricter than the thumbnail rules allow.
  png_set_user_limits(s.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_read_info(s.png, s.info);

  const png_uint_32 width = png_get_image_width(s.png, s.info);
  const png_uint_32 height = png_get_image_height(s.png, s.info);
  const png_byte depth = png_get_bit_depth(s.png, s.info);

  // Bits per pixel as stored, before the expansions below.
  const std::uint64_t file_bits = std::uint64_t{png_get_channels(s.png, s.info)} * depth;

  // Palettes and low bit depths become 8-bit samples, tRNS an alpha channel;
  // 16-bit stays 16-bit.
  png_set_expand(s.png);
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(s.png);
  const int passes = png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);

  const png_byte out_type = png_get_color_type(s.png, s.info);
  const png_byte out_depth = png_get_bit_depth(s.png, s.info);
  const PixelLayout layout = layout_of(out_type);
  if (out_depth != 8 && out_depth != 16) png_error(s.png, "unsupported PNG bit depth");

  const std::uint64_t bytes_per_pixel = channel_count(layout) * (out_depth / 8u);
  if (auto ok = check_decode_limits(width, height, bytes_per_pixel, s.options.limits); !ok) {
    s.error = ok.error();
    return false;
  }
  // Deflate turns a byte into at most 1032, so a header that promises more
  // pixels than the rest of the file can inflate to fails here, before its
  // picture is allocated, rather than at the first row that is missing.
  const std::uint64_t least_data = std::uint64_t{width} * height * file_bits / 8;
  if (least_data / kMostInflated > s.input.size() - s.offset) {
    s.error = fmt::format("the file is too short for a picture of {} × {} pixels", width, height);
    return false;
  }
  if (png_get_rowbytes(s.png, s.info) != width * bytes_per_pixel) {
    png_error(s.png, "unexpected PNG row size");
  }
  s.picture = make_picture(width, height, layout, out_depth);
  const std::size_t row_bytes = s.picture.row_bytes();
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(s.png, s.picture.pixels.data() + y * row_bytes, nullptr);
    }
  }
  return true;
}

}  // namespace

Result<Picture> decode_png(ByteView bytes, const DecodeOptions& options) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return fail("not a PNG file");
  PngReadState state;
  state.input = bytes;
  state.options = options;
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
  if (!state.png) return fail("could not start the PNG decoder");
  state.info = png_create_info_struct(state.png);
  if (!state.info) {
    png_destroy_read_struct(&state.png, nullptr, nullptr);
    return fail("could not start the PNG decoder");
  }
  const bool ok = read_png(state);
  png_destroy_read_struct(&state.png, &state.info, nullptr);
  if (!ok) return fail("PNG: " + state.error);
  return std::move(state.picture);
}

}  // namespace vellorin::imaging
