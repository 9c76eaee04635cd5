#include <cstdio>  // jpeglib.h needs FILE and size_t first
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>
#include <memory>
#include <string>

#include "imaging/jpeg_errors.h"
#include "imaging/picture_encoder.h"

namespace vellorin::imaging {
namespace {

struct JpegWriteState {
  const Picture* picture = nullptr;
  JpegSettings settings;
  jpeg_compress_struct cinfo;
  JpegErrorManager err;
  unsigned char* buffer = nullptr;  // malloc'ed by jpeg_mem_dest
  unsigned long size = 0;
};

bool write_jpeg(JpegWriteState& s) {
  jpeg_compress_struct& cinfo = s.cinfo;
  if (setjmp(s.err.jump)) return false;
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &s.buffer, &s.size);
  cinfo.image_width = s.picture->width;
  cinfo.image_height = s.picture->height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Defaults give YCbCr with ids 1, 2, 3, Y on tables 0 and Cb, Cr on
  // tables 1, the Annex K Huffman tables and a JFIF header.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, s.settings.quality, TRUE);  // force_baseline: entries ≤ 255
  cinfo.optimize_coding = FALSE;                       // keep the standard Huffman tables
  cinfo.arith_code = FALSE;
  cinfo.write_JFIF_header = TRUE;
  cinfo.density_unit = 0;  // aspect ratio only
  cinfo.X_density = 1;
  cinfo.Y_density = 1;
  cinfo.write_Adobe_marker = FALSE;
  if (s.settings.full_chroma) {
    for (int c = 0; c < cinfo.num_components; ++c) {
      cinfo.comp_info[c].h_samp_factor = 1;
      cinfo.comp_info[c].v_samp_factor = 1;
    }
  }
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t row_bytes = s.picture->row_bytes();
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg takes non-const rows but only reads them.
    auto* row = const_cast<JSAMPLE*>(s.picture->pixels.data() + cinfo.next_scanline * row_bytes);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg(const Picture& rgb8, const JpegSettings& settings) {
  if (rgb8.layout != PixelLayout::Rgb || rgb8.bit_depth != 8 || rgb8.width == 0 ||
      rgb8.height == 0 || rgb8.pixels.size() < rgb8.row_bytes() * rgb8.height) {
    return fail("JPEG encoding needs an 8-bit RGB picture");
  }
  if (rgb8.width > JPEG_MAX_DIMENSION || rgb8.height > JPEG_MAX_DIMENSION) {
    return fail("the picture is too large for JPEG");
  }
  // Value-initialised: the libjpeg struct starts zeroed, so destroying it is
  // safe even if creating it failed.
  auto state = std::make_unique<JpegWriteState>();
  JpegWriteState& s = *state;
  s.picture = &rgb8;
  s.settings = settings;
  install_jpeg_error_manager(*reinterpret_cast<jpeg_common_struct*>(&s.cinfo), s.err);
  const bool ok = write_jpeg(s);
  jpeg_destroy_compress(&s.cinfo);
  std::vector<std::uint8_t> bytes;
  if (ok) bytes.assign(s.buffer, s.buffer + s.size);
  std::free(s.buffer);
  if (!ok) return fail(std::string("JPEG: ") + s.err.message);
  return bytes;
}

}  // namespace vellorin::imaging
