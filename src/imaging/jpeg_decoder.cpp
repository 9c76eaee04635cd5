#include <cstdio>  // jpeglib.h needs FILE and size_t first
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <fmt/format.h>

#include <algorithm>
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
// Each scan visits every block of the components it covers. A valid file can
// have a few hundred scans of a few bytes each over a picture of millions of
// blocks; real encoders use a dozen scans at most, and even a picture of one
// colour takes at least a bit per block, so its visits stay far below this
// many per byte of the file. Small files get the floor.
constexpr std::uint64_t kMostVisitsPerByte = 128;
constexpr std::uint64_t kLeastVisits = std::uint64_t{1} << 20;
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

// The scans of the file, and the blocks they visit in all, read from its
// markers before libjpeg buffers a single coefficient. Bytes between markers
// are entropy-coded data, where 0xFF is always followed by 0 or a restart
// marker.
struct ScanWork {
  std::uint64_t scans = 0;
  std::uint64_t visits = 0;
};

ScanWork scan_work(const jpeg_decompress_struct& cinfo, ByteView bytes) {
  ScanWork work;
  const std::size_t n = bytes.size();
  std::size_t i = 2;
  while (i + 1 < n) {
    const std::uint8_t marker = bytes[i + 1];
    if (bytes[i] != 0xFF || marker == 0xFF) {
      ++i;
      continue;
    }
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    if (marker == 0xD9 || i + 3 >= n) break;
    const std::size_t length = std::size_t{bytes[i + 2]} << 8 | bytes[i + 3];
    if (marker == 0xDA && i + 4 < n) {
      ++work.scans;
      const std::size_t count = bytes[i + 4];
      for (std::size_t c = 0; c < count && 5 + 2 * c < length + 2 && i + 5 + 2 * c < n; ++c) {
        const int id = bytes[i + 5 + 2 * c];
        for (int k = 0; k < cinfo.num_components; ++k) {
          const jpeg_component_info& component = cinfo.comp_info[k];
          if (component.component_id != id) continue;
          work.visits += std::uint64_t{component.width_in_blocks} * component.height_in_blocks;
          break;
        }
      }
    }
    i += 2 + length;
  }
  return work;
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
  // A progressive file is read whole, every scan a pass over all its
  // blocks, before the first row comes out: its work must be what the bytes
  // can justify before any of it starts.
  const ScanWork work = scan_work(cinfo, s.input);
  if (work.visits > std::max<std::uint64_t>(kLeastVisits, kMostVisitsPerByte * s.input.size())) {
    s.limit_error = fmt::format("the file is too short for a picture of {} × {} pixels in {} scans",
                                full_width, full_height, work.scans);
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
