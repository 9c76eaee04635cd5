#include <cstdio>  // jpeglib.h needs FILE and size_t first
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/jpeg_errors.h"
#include "imaging/picture_decoder.h"
#include "imaging/picture_size.h"

namespace vellorin::imaging {
namespace {

// A progressive file can ask for any number of scans, each a pass over the
// whole coefficient buffer; a real encoder never needs this many.
constexpr int kMaxScans = 500;
// DC-only decoding averages 8 × 8 blocks; it is used only when the fitted
// picture is at least this many times smaller on both sides, so that the
// block means stay well below one output pixel.
constexpr std::uint32_t kBlockDecodeFactor = 16;

void on_progress(j_common_ptr common) {
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  if (cinfo->is_decompressor && cinfo->input_scan_number > kMaxScans) {
    auto* err = reinterpret_cast<JpegErrorManager*>(common->err);
    std::snprintf(err->message, sizeof err->message, "the JPEG has more than %d scans", kMaxScans);
    std::longjmp(err->jump, 1);
  }
}

// libjpeg only warns about missing or damaged data and paints the gap grey;
// such a picture is not the one that was saved, so these warnings fail the
// decode. Warnings about metadata (JFIF version, ICC, Adobe transform) do not.
bool is_damage_warning(int code) {
  switch (code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
      return true;
    default:
      return false;
  }
}

struct JpegReadState {
  ByteView input;
  DecodeOptions options;
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  jpeg_progress_mgr progress;
  Picture picture;
  std::string limit_error;
  // The first row, decoded before the picture's buffer exists.
  std::vector<JSAMPLE> first_row;
  bool reading_first_row = false;
};

void on_message(j_common_ptr common, int level) {
  if (level >= 0 || !is_damage_warning(common->err->msg_code)) return;
  auto* err = reinterpret_cast<JpegErrorManager*>(common->err);
  const auto* state = static_cast<const JpegReadState*>(common->client_data);
  // The scan data ended (at the file's end or at a marker) before the
  // first row was complete.
  const bool data_ended =
      common->err->msg_code == JWRN_JPEG_EOF || common->err->msg_code == JWRN_HIT_MARKER;
  if (data_ended && state != nullptr && state->reading_first_row) {
    std::snprintf(err->message, sizeof err->message,
                  "the file is too short for a picture of %u × %u pixels", state->cinfo.image_width,
                  state->cinfo.image_height);
  } else {
    (*common->err->format_message)(common, err->message);
  }
  std::longjmp(err->jump, 1);
}

// Adobe writes CMYK inverted; others store it plain.
void cmyk_to_rgb(Picture& picture, bool inverted) {
  const std::size_t count = std::size_t{picture.width} * picture.height;
  std::uint8_t* p = picture.pixels.data();
  for (std::size_t i = 0; i < count; ++i) {
    unsigned c = p[i * 4], m = p[i * 4 + 1], y = p[i * 4 + 2], k = p[i * 4 + 3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    p[i * 3] = static_cast<std::uint8_t>((c * k + 127) / 255);
    p[i * 3 + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    p[i * 3 + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
  picture.layout = PixelLayout::Rgb;
  picture.pixels.resize(count * 3);
}

bool read_jpeg(JpegReadState& s) {
  jpeg_decompress_struct& cinfo = s.cinfo;
  if (setjmp(s.err.jump)) return false;
  jpeg_create_decompress(&cinfo);
  cinfo.client_data = &s;
  s.progress.progress_monitor = on_progress;
  cinfo.progress = &s.progress;
  jpeg_mem_src(&cinfo, s.input.data(), static_cast<unsigned long>(s.input.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    std::snprintf(s.err.message, sizeof s.err.message, "the JPEG holds no picture");
    return false;
  }

  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  PixelLayout layout = PixelLayout::Rgb;
  unsigned components = 3;
  if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
    cinfo.out_color_space = JCS_GRAYSCALE;
    layout = PixelLayout::Grey;
    components = 1;
  } else if (cmyk) {
    cinfo.out_color_space = JCS_CMYK;
    components = 4;
  } else {
    cinfo.out_color_space = JCS_RGB;
  }
  const std::uint32_t full_width = cinfo.image_width;
  const std::uint32_t full_height = cinfo.image_height;
  if (auto ok = check_decode_limits(full_width, full_height, components, s.options.limits); !ok) {
    s.limit_error = ok.error();
    return false;
  }
  // The same budget bounds libjpeg's own buffers (a progressive file keeps
  // every coefficient); with no backing store it fails instead of growing.
  cinfo.mem->max_memory_to_use = static_cast<long>(s.options.limits.max_bytes);

  std::uint32_t block = 1;
  if (s.options.fit_box != 0) {
    const PictureSize fitted = fit_into_box(full_width, full_height, s.options.fit_box);
    if (full_width / fitted.width >= kBlockDecodeFactor &&
        full_height / fitted.height >= kBlockDecodeFactor) {
      cinfo.scale_num = 1;
      cinfo.scale_denom = 8;
      block = 8;
    }
  }

  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != static_cast<int>(components)) {
    std::snprintf(s.err.message, sizeof s.err.message, "unexpected JPEG colour layout");
    return false;
  }
  // The first row comes before the picture's buffer: a file of a few bytes
  // that claims thousands of pixels runs out of data here, without paying
  // for the whole picture first.
  const std::size_t row_bytes = std::size_t{cinfo.output_width} * components;
  s.first_row.resize(row_bytes);
  JSAMPROW first = s.first_row.data();
  s.reading_first_row = true;
  if (jpeg_read_scanlines(&cinfo, &first, 1) != 1) {
    std::snprintf(s.err.message, sizeof s.err.message, "the JPEG ended early");
    return false;
  }
  s.reading_first_row = false;
  s.picture = make_picture(cinfo.output_width, cinfo.output_height, layout, 8);
  if (cmyk) s.picture.pixels.resize(std::size_t{cinfo.output_width} * cinfo.output_height * 4);
  s.picture.full_width = full_width;
  s.picture.full_height = full_height;
  s.picture.block = block;
  std::memcpy(s.picture.pixels.data(), s.first_row.data(), row_bytes);
  s.first_row = {};
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = s.picture.pixels.data() + cinfo.output_scanline * row_bytes;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      std::snprintf(s.err.message, sizeof s.err.message, "the JPEG ended early");
      return false;
    }
  }
  // Reads up to the end marker, where damage after the last rows shows.
  jpeg_finish_decompress(&cinfo);
  if (cmyk) cmyk_to_rgb(s.picture, cinfo.saw_Adobe_marker);
  return true;
}

}  // namespace

Result<Picture> decode_jpeg(ByteView bytes, const DecodeOptions& options) {
  if (bytes.size() < 3) return fail("not a JPEG file");
  // Value-initialised, so the libjpeg structs start zeroed and destroying
  // one that was never fully created is safe.
  auto state = std::make_unique<JpegReadState>();
  JpegReadState& s = *state;
  s.input = bytes;
  s.options = options;
  install_jpeg_error_manager(*reinterpret_cast<jpeg_common_struct*>(&s.cinfo), s.err);
  s.err.base.emit_message = on_message;
  const bool ok = read_jpeg(s);
  jpeg_destroy_decompress(&s.cinfo);
  if (!ok) {
    if (!s.limit_error.empty()) return fail("JPEG: " + s.limit_error);
    return fail(std::string("JPEG: ") + s.err.message);
  }
  return std::move(s.picture);
}

}  // namespace vellorin::imaging
