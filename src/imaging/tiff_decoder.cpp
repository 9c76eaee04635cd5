#include <fmt/format.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/picture_decoder.h"

namespace vellorin::imaging {
namespace {

struct TiffSource {
  ByteView input;
  toff_t offset = 0;
  std::string error;
};

tmsize_t on_read(thandle_t handle, void* out, tmsize_t length) {
  auto* source = static_cast<TiffSource*>(handle);
  if (length <= 0 || source->offset >= source->input.size()) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length),
                                              source->input.size() - source->offset);
  std::memcpy(out, source->input.data() + source->offset, n);
  source->offset += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t on_write(thandle_t, void*, tmsize_t) { return 0; }

toff_t on_seek(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = source->offset;
  if (whence == SEEK_END) base = source->input.size();
  // Seeking past the end is allowed; reads there simply return nothing.
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  source->offset = base + offset;
  return source->offset;
}

int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t handle) { return static_cast<TiffSource*>(handle)->input.size(); }
int on_map(thandle_t, void**, toff_t*) { return 0; }
void on_unmap(thandle_t, void*, toff_t) {}

// Keeps libtiff's messages away from the console; the first error is kept.
int on_error(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* source = static_cast<TiffSource*>(user);
  if (source->error.empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    source->error = text;
  }
  return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// The most bytes one byte of the page's data may expand to. CCITT fax and
// the newer dictionary coders can go much further for a page of one colour
// (Group 4 codes a blank row in one bit, whatever its width); such a page
// is refused like any file too short for its picture, because it would cost
// hundreds of megabytes to decode from a few kilobytes, while real pages
// stay well within deflate's bound.
std::uint64_t most_expanded(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_PACKBITS:
      return 64;  // a run of 128 bytes from two
    case COMPRESSION_LZW:
      return 4096;  // a code of at least 9 bits stands for at most 4096 bytes
    default:
      return 1032;  // deflate's 258 bytes from two one-bit codes
  }
}

// Whether the strips or tiles that the file really holds could give at least
// one sample per pixel. A header may promise millions of pixels in a few
// dozen bytes; libtiff only finds the data missing once the raster exists.
bool holds_enough_data(TIFF* tif, std::uint64_t file_size, std::uint64_t width,
                       std::uint64_t height) {
  std::uint16_t bits = 1, compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const std::uint64_t ratio = most_expanded(compression);
  const std::uint64_t least_data = width * height * std::max<std::uint16_t>(bits, 1) / 8;
  const std::uint64_t wanted = (least_data + ratio - 1) / ratio;
  const std::uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  std::uint64_t held = 0;
  for (std::uint32_t i = 0; i < count && held < wanted; ++i) {
    const std::uint64_t offset = TIFFGetStrileOffset(tif, i);
    if (offset >= file_size) continue;
    held += std::min(TIFFGetStrileByteCount(tif, i), file_size - offset);
  }
  return held >= wanted;
}

}  // namespace

// The first page through libtiff's RGBA reader, which handles every
// photometric and compression it knows; alpha, when present, is kept.
Result<Picture> decode_tiff(ByteView bytes, const DecodeOptions& options) {
  TiffSource source{bytes, 0, {}};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> open_options(TIFFOpenOptionsAlloc());
  if (!open_options) return fail("could not start the TIFF decoder");
  TIFFOpenOptionsSetErrorHandlerExtR(open_options.get(), on_error, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(open_options.get(), on_warning, &source);
  if (options.limits.max_bytes != 0 && options.limits.max_bytes <= INT64_MAX) {
    TIFFOpenOptionsSetMaxSingleMemAlloc(open_options.get(),
                                        static_cast<tmsize_t>(options.limits.max_bytes));
  }
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("picture", "rm", &source, on_read,
                                                          on_write, on_seek, on_close, on_size,
                                                          on_map, on_unmap, open_options.get()));
  if (!tif) return fail("TIFF: " + (source.error.empty() ? "unreadable file" : source.error));

  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height)) {
    return fail("TIFF: the picture has no size");
  }
  std::uint16_t extra_count = 0;
  std::uint16_t* extra_types = nullptr;
  const bool alpha =
      TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types) && extra_count > 0;
  // libtiff's reader fills a 4-byte RGBA raster whatever we keep.
  if (auto ok = check_decode_limits(width, height, 4, options.limits); !ok) {
    return fail(ok.error().prefixed("TIFF: "));
  }
  if (!holds_enough_data(tif.get(), bytes.size(), width, height)) {
    return fail(
        fmt::format("TIFF: the file is too short for a picture of {} × {} pixels", width, height));
  }
  Picture picture = make_picture(width, height, PixelLayout::Rgba, 8);
  auto* raster = reinterpret_cast<std::uint32_t*>(picture.pixels.data());
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tif.get(), message)) return fail(std::string("TIFF: ") + message);
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster, ORIENTATION_TOPLEFT, 1)) {
    return fail("TIFF: " + (source.error.empty() ? "corrupt data" : source.error));
  }

  // Packed ABGR words to R, G, B(, A) bytes; libtiff premultiplies alpha,
  // our pictures keep it straight.
  const std::size_t count = std::size_t{width} * height;
  std::uint8_t* out = picture.pixels.data();
  const unsigned channels = alpha ? 4 : 3;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t word;
    std::memcpy(&word, picture.pixels.data() + i * 4, 4);
    unsigned r = TIFFGetR(word), g = TIFFGetG(word), b = TIFFGetB(word);
    const unsigned a = TIFFGetA(word);
    if (alpha && a != 0 && a != 255) {
      r = std::min(255u, (r * 255 + a / 2) / a);
      g = std::min(255u, (g * 255 + a / 2) / a);
      b = std::min(255u, (b * 255 + a / 2) / a);
    }
    std::uint8_t* p = out + i * channels;
    p[0] = static_cast<std::uint8_t>(r);
    p[1] = static_cast<std::uint8_t>(g);
    p[2] = static_cast<std::uint8_t>(b);
    if (alpha) p[3] = static_cast<std::uint8_t>(a);
  }
  if (!alpha) {
    picture.layout = PixelLayout::Rgb;
    picture.pixels.resize(count * 3);
  }
  return picture;
}

}  // namespace vellorin::imaging
