/*
 * Encodes a Picture as PNG in memory through libpng. encode_png checks the picture and makes the
 * write and info structs, with callbacks that append the output to a PngWriteState. write_png runs
 * every step that can longjmp. On error, on_error stores the message and jumps back to the setjmp
 * in write_png, which then returns false. encode_png destroys the structs on both paths and turns
 * a stored message into a failure.
 */
#include <png.h>

#include <bit>
#include <csetjmp>
#include <string>

#include "imaging/picture_encoder.h"

namespace vellorin::imaging {
namespace {

// Reached by the callbacks through libpng's io and error pointers; bytes grows as each chunk of
// the file is written.
struct PngWriteState {
  const Picture* picture = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<std::uint8_t> bytes;
  std::string error;
};

void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngWriteState*>(png_get_error_ptr(png));
  state->error = message ? message : "PNG encoder failed";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<PngWriteState*>(png_get_io_ptr(png));
  // libpng may hand data in many small pieces; each one is appended in order, so there is nothing
  // for on_flush to flush.
  state->bytes.insert(state->bytes.end(), data, data + length);
}

void on_flush(png_structp) {}

int color_type_of(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Grey:
      return PNG_COLOR_TYPE_GRAY;
    case PixelLayout::GreyAlpha:
      return PNG_COLOR_TYPE_GRAY_ALPHA;
    case PixelLayout::Rgb:
      return PNG_COLOR_TYPE_RGB;
    case PixelLayout::Rgba:
      return PNG_COLOR_TYPE_RGB_ALPHA;
  }
  // Each of the four layouts returns above, so this is reached only by a value outside the enum.
  return PNG_COLOR_TYPE_RGB;
}

bool write_png(PngWriteState& s) {
  // Non-zero means on_error jumped back. All state lives in s, so no local is left indeterminate.
  if (setjmp(png_jmpbuf(s.png))) return false;
  const Picture& p = *s.picture;
  png_set_write_fn(s.png, &s, on_write, on_flush);
  png_set_IHDR(s.png, s.info, p.width, p.height, p.bit_depth, color_type_of(p.layout),
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(s.png, s.info);
  // PNG stores 16-bit samples big-endian; ours are in host order.
  if (p.bit_depth == 16 && std::endian::native == std::endian::little) png_set_swap(s.png);
  const std::size_t row_bytes = p.row_bytes();
  for (std::uint32_t y = 0; y < p.height; ++y) {
    // Rows have no padding, so row y starts at y × row_bytes; for a 3 × 2 8-bit RGB picture these
    // are bytes 0 and 9.
    png_write_row(s.png, p.pixels.data() + y * row_bytes);
  }
  png_write_end(s.png, nullptr);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(const Picture& picture) {
  // Requiring height whole rows of pixels keeps the row loop inside the buffer: 3 × 2 8-bit RGB
  // needs at least 18 bytes.
  if (picture.width == 0 || picture.height == 0 ||
      (picture.bit_depth != 8 && picture.bit_depth != 16) ||
      picture.pixels.size() < picture.row_bytes() * picture.height) {
    return fail("PNG encoding needs a non-empty 8- or 16-bit picture");
  }
  PngWriteState state;
  state.picture = &picture;
  state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
  if (!state.png) return fail("could not start the PNG encoder");
  state.info = png_create_info_struct(state.png);
  if (!state.info) {
    png_destroy_write_struct(&state.png, nullptr);
    return fail("could not start the PNG encoder");
  }
  const bool ok = write_png(state);
  png_destroy_write_struct(&state.png, &state.info);
  if (!ok) return fail("PNG: " + state.error);
  return std::move(state.bytes);
}

}  // namespace vellorin::imaging
