#pragma once

// Small pictures made in the tests, written with the format libraries
// themselves (or, for BMP, by hand), so that decoding is checked against an
// independent writer.

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/picture.h"

namespace vellorin::imaging::test {

using Bytes = std::vector<std::uint8_t>;

// A picture whose every sample differs from its neighbours, alpha included.
inline Picture pattern_picture(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                               std::uint8_t bit_depth = 8) {
  Picture p = make_picture(width, height, layout, bit_depth);
  const unsigned channels = channel_count(layout);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (unsigned c = 0; c < channels; ++c) {
        const std::size_t i = (std::size_t{y} * width + x) * channels + c;
        const unsigned v = (x * 37 + y * 91 + c * 53 + 11) & 0xFF;
        if (bit_depth == 16) {
          const std::uint16_t s = static_cast<std::uint16_t>(v * 257 + c + 1);
          std::memcpy(p.pixels.data() + i * 2, &s, 2);
        } else {
          p.pixels[i] = static_cast<std::uint8_t>(v);
        }
      }
    }
  }
  return p;
}

// Pseudo-random samples: compresses badly, so reduced copies are smaller.
inline Picture noise_picture(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                             std::uint32_t seed = 1) {
  Picture p = make_picture(width, height, layout, 8);
  std::uint32_t state = seed;
  for (auto& v : p.pixels) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<std::uint8_t>(state >> 24);
  }
  return p;
}

inline Picture solid_picture(std::uint32_t width, std::uint32_t height, std::uint8_t r,
                             std::uint8_t g, std::uint8_t b) {
  Picture p = make_picture(width, height, PixelLayout::Rgb, 8);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    p.pixels[i * 3] = r;
    p.pixels[i * 3 + 1] = g;
    p.pixels[i * 3 + 2] = b;
  }
  return p;
}

// ---- PNG through libpng -------------------------------------------------

struct PngShape {
  std::uint32_t width = 4;
  std::uint32_t height = 3;
  int color_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  bool interlaced = false;
  bool palette_transparency = false;  // tRNS on a palette picture
};

inline void png_write_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Rows are filled with (x * 37 + y * 91 + c * 53 + 11) for 8-bit samples, the
// same value × 257 for 16-bit, and the low bits of it for smaller depths.
inline Bytes make_png(const PngShape& shape) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng failed in a test");
  png_set_write_fn(png, &out, png_write_to_vector, nullptr);
  png_set_IHDR(png, info, shape.width, shape.height, shape.bit_depth, shape.color_type,
               shape.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (shape.color_type == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    png_set_PLTE(png, info, palette, 4);
    if (shape.palette_transparency) {
      png_byte alpha[4] = {255, 128, 0, 255};
      png_set_tRNS(png, info, alpha, 4, nullptr);
    }
  }
  png_write_info(png, info);
  const int channels = png_get_channels(png, info);
  std::vector<png_byte> row(png_get_rowbytes(png, info));
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < shape.height; ++y) {
      std::fill(row.begin(), row.end(), 0);
      for (std::uint32_t x = 0; x < shape.width; ++x) {
        for (int c = 0; c < channels; ++c) {
          const unsigned v = (x * 37 + y * 91 + c * 53 + 11) & 0xFF;
          const std::size_t i = std::size_t{x} * channels + c;
          if (shape.bit_depth == 16) {
            row[i * 2] = static_cast<png_byte>(v);
            row[i * 2 + 1] = static_cast<png_byte>(v);
          } else if (shape.bit_depth == 8) {
            row[i] =
                static_cast<png_byte>(shape.color_type == PNG_COLOR_TYPE_PALETTE ? (x + y) % 4 : v);
          } else {  // packed samples, one channel
            const unsigned bits = shape.bit_depth;
            const unsigned value =
                (shape.color_type == PNG_COLOR_TYPE_PALETTE) ? (x + y) % 4 : v & ((1u << bits) - 1);
            const std::size_t bit = std::size_t{x} * bits;
            row[bit / 8] |= static_cast<png_byte>(value << (8 - bits - bit % 8));
          }
        }
      }
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// ---- JPEG through libjpeg -------------------------------------------------

struct JpegShape {
  std::uint32_t width = 16;
  std::uint32_t height = 8;
  bool grey = false;
  bool progressive = false;
  int quality = 95;
};

inline Bytes make_jpeg(const JpegShape& shape, const Picture* source = nullptr) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = shape.width;
  cinfo.image_height = shape.height;
  cinfo.input_components = shape.grey ? 1 : 3;
  cinfo.in_color_space = shape.grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, shape.quality, TRUE);
  if (shape.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(std::size_t{shape.width} * cinfo.input_components);
  while (cinfo.next_scanline < cinfo.image_height) {
    const std::uint32_t y = cinfo.next_scanline;
    if (source) {
      std::memcpy(row.data(), source->pixels.data() + y * source->row_bytes(), row.size());
    } else {
      for (std::size_t i = 0; i < row.size(); ++i) {
        row[i] = static_cast<JSAMPLE>((i * 5 + y * 7) & 0xFF);
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// ---- GIF through giflib ----------------------------------------------------

struct GifShape {
  int screen_width = 6;
  int screen_height = 4;
  int left = 0, top = 0, width = 6, height = 4;
  int transparent_index = -1;
  bool interlaced = false;
  // How many rows of the frame are written; fewer than its height leave the
  // file without the rest of its data (giflib only flushes a finished frame).
  int rows = -1;
};

inline int gif_write_to_vector(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// Palette: 0 red, 1 green, 2 blue, 3 white; pixel (x, y) has index (x + y) % 4.
inline Bytes make_gif(const GifShape& shape) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write_to_vector, &error);
  GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, shape.screen_width, shape.screen_height, 2, 0, map);
  if (shape.transparent_index >= 0) {
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = shape.transparent_index;
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
  }
  EGifPutImageDesc(gif, shape.left, shape.top, shape.width, shape.height, shape.interlaced,
                   nullptr);
  std::vector<GifPixelType> line(static_cast<std::size_t>(shape.width));
  auto put = [&](int y) {
    for (int x = 0; x < shape.width; ++x) line[x] = static_cast<GifPixelType>((x + y) % 4);
    EGifPutLine(gif, line.data(), shape.width);
  };
  int left = shape.rows < 0 ? shape.height : shape.rows;
  if (shape.interlaced) {
    const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = start[pass]; y < shape.height && left-- > 0; y += step[pass]) put(y);
    }
  } else {
    for (int y = 0; y < shape.height && left-- > 0; ++y) put(y);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// A picture of one colour with a table of 256 (LZW minimum code size 8),
// which giflib's encoder compresses as far as GIF goes.
inline Bytes make_one_colour_gif(int width, int height) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write_to_vector, &error);
  std::vector<GifColorType> colours(256);
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<GifByteType>(i);
    colours[static_cast<std::size_t>(i)] = {v, v, v};
  }
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, width, height, 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
  std::vector<GifPixelType> line(static_cast<std::size_t>(width), 200);
  for (int y = 0; y < height; ++y) EGifPutLine(gif, line.data(), width);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// ---- BMP by hand (BITMAPINFOHEADER, bottom-up, BGR(A)) ---------------------

inline void put_le(Bytes& out, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline Bytes make_bmp(const Picture& rgb_or_rgba) {
  const unsigned channels = channel_count(rgb_or_rgba.layout);
  const std::uint32_t w = rgb_or_rgba.width, h = rgb_or_rgba.height;
  const std::uint32_t stride = (w * channels + 3) & ~3u;
  Bytes out;
  out.push_back('B');
  out.push_back('M');
  put_le(out, 54 + stride * h, 4);
  put_le(out, 0, 4);
  put_le(out, 54, 4);
  put_le(out, 40, 4);
  put_le(out, w, 4);
  put_le(out, h, 4);
  put_le(out, 1, 2);
  put_le(out, channels * 8, 2);
  put_le(out, 0, 4);  // BI_RGB
  put_le(out, stride * h, 4);
  put_le(out, 2835, 4);
  put_le(out, 2835, 4);
  put_le(out, 0, 4);
  put_le(out, 0, 4);
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint32_t y = h - 1 - row;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = rgb_or_rgba.pixels.data() + (std::size_t{y} * w + x) * channels;
      out.push_back(p[2]);
      out.push_back(p[1]);
      out.push_back(p[0]);
      if (channels == 4) out.push_back(p[3]);
    }
    for (std::uint32_t pad = w * channels; pad < stride; ++pad) out.push_back(0);
  }
  return out;
}

// ---- TIFF through libtiff (written to a temporary file) --------------------

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

inline Bytes make_tiff(const Picture& rgb_or_rgba) {
  const unsigned channels = channel_count(rgb_or_rgba.layout);
  const auto path = std::filesystem::temp_directory_path() /
                    ("vellorin-test-" + std::to_string(::getpid()) + ".tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) throw std::runtime_error("libtiff could not write a test file");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, rgb_or_rgba.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rgb_or_rgba.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
  if (channels == 4) {
    std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  for (std::uint32_t y = 0; y < rgb_or_rgba.height; ++y) {
    TIFFWriteScanline(
        tif, const_cast<std::uint8_t*>(rgb_or_rgba.pixels.data()) + y * rgb_or_rgba.row_bytes(), y,
        0);
  }
  TIFFClose(tif);
  Bytes bytes = read_file(path);
  std::filesystem::remove(path);
  return bytes;
}

// A 1-bit fax page in CCITT Group 4, white but for one line of marks
// (random runs of black and white) `mark_rows` rows high, in its middle.
inline Bytes make_group4_page(std::uint32_t width, std::uint32_t height,
                              std::uint32_t mark_rows = 12) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("vellorin-test-g4-" + std::to_string(::getpid()) + ".tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) throw std::runtime_error("libtiff could not write a test file");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  std::vector<std::uint8_t> row((width + 7) / 8);
  std::uint32_t state = 3;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    if (y >= height / 2 && y < height / 2 + mark_rows) {
      for (std::uint32_t x = width / 8; x < width - width / 8; ++x) {
        state = state * 1664525u + 1013904223u;
        if ((state >> 28) < 5) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    TIFFWriteScanline(tif, row.data(), y, 0);
  }
  TIFFClose(tif);
  Bytes bytes = read_file(path);
  std::filesystem::remove(path);
  return bytes;
}

// ---- Raw edits --------------------------------------------------------------

inline std::uint32_t crc32_of(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Rewrites a PNG's IHDR size (and its CRC): the header then claims a picture
// the data cannot hold.
inline Bytes png_with_size(Bytes png, std::uint32_t width, std::uint32_t height) {
  put_be32(&png[16], width);
  put_be32(&png[20], height);
  put_be32(&png[29], crc32_of(&png[12], 17));
  return png;
}

// Rewrites the frame size in a JPEG's SOF marker.
inline Bytes jpeg_with_size(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
  }
  throw std::runtime_error("no SOF marker");
}

// Rewrites the size of a little-endian TIFF's first page (and its rows per
// strip, so that its one strip still covers the page).
inline Bytes tiff_with_size(Bytes tiff, std::uint16_t width, std::uint16_t height) {
  auto u16 = [&](std::size_t at) { return std::uint32_t(tiff.at(at)) | tiff.at(at + 1) << 8; };
  const std::size_t ifd = u16(4) | u16(6) << 16;
  for (std::uint32_t i = 0, n = u16(ifd); i < n; ++i) {
    const std::size_t entry = ifd + 2 + 12 * std::size_t{i};
    const std::uint32_t tag = u16(entry);
    if (tag != TIFFTAG_IMAGEWIDTH && tag != TIFFTAG_IMAGELENGTH && tag != TIFFTAG_ROWSPERSTRIP) {
      continue;
    }
    const std::uint32_t value = tag == TIFFTAG_IMAGEWIDTH ? width : height;
    for (int b = 0; b < 4; ++b) tiff[entry + 8 + b] = 0;
    tiff[entry + 8] = static_cast<std::uint8_t>(value);
    tiff[entry + 9] = static_cast<std::uint8_t>(value >> 8);
  }
  return tiff;
}

// ---- Crafted files: a few bytes that ask for a lot of work -----------------

inline void put_be16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// A GIF89a with a 256-colour table whose one frame is `data_bytes` random
// bytes of LZW data (minimum code size 8), in sub-blocks of 255.
inline Bytes random_data_gif(std::uint16_t screen_width, std::uint16_t screen_height,
                             std::uint16_t frame_width, std::uint16_t frame_height, bool interlaced,
                             std::size_t data_bytes = 2900, std::uint32_t seed = 7) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  put_le(out, screen_width, 2);
  put_le(out, screen_height, 2);
  out.insert(out.end(), {0xF7, 0, 0});  // global table of 256 colours
  for (int i = 0; i < 256; ++i) {
    out.insert(out.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                           static_cast<std::uint8_t>(i * 3)});
  }
  out.push_back(0x2C);
  put_le(out, 0, 2);
  put_le(out, 0, 2);
  put_le(out, frame_width, 2);
  put_le(out, frame_height, 2);
  out.push_back(interlaced ? 0x40 : 0x00);
  out.push_back(8);  // LZW minimum code size
  std::uint32_t state = seed;
  for (std::size_t left = data_bytes; left > 0;) {
    const std::size_t n = std::min<std::size_t>(left, 255);
    out.push_back(static_cast<std::uint8_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
      state = state * 1664525u + 1013904223u;
      out.push_back(static_cast<std::uint8_t>(state >> 24));
    }
    left -= n;
  }
  out.push_back(0);
  out.push_back(0x3B);
  return out;
}

// Writes entropy-coded bits most significant first, stuffing a zero after
// every 0xFF, and pads the last byte with ones.
class JpegBitWriter {
 public:
  explicit JpegBitWriter(Bytes& out) : out_(out) {}
  void put(std::uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      byte_ = static_cast<std::uint8_t>(byte_ << 1 | ((bits >> i) & 1));
      if (++filled_ == 8) flush_byte();
    }
  }
  void finish() {
    while (filled_ != 0) put(1, 1);
  }

 private:
  void flush_byte() {
    out_.push_back(byte_);
    if (byte_ == 0xFF) out_.push_back(0);
    byte_ = 0;
    filled_ = 0;
  }
  Bytes& out_;
  std::uint8_t byte_ = 0;
  int filled_ = 0;
};

// A valid grey progressive JPEG of `size` × `size` pixels (a multiple of 8)
// that holds one DC scan and then `ac_scans` AC scans, each a single
// coefficient band (first pass, then successive refinements) coded as
// end-of-band runs of 32767 blocks: every scan visits every block for a
// few bytes.
inline Bytes progressive_jpeg_of_band_runs(std::uint32_t size, int ac_scans) {
  Bytes out = {0xFF, 0xD8};
  out.insert(out.end(), {0xFF, 0xDB, 0, 67, 0});  // one table of ones
  out.insert(out.end(), 64, 1);
  out.insert(out.end(), {0xFF, 0xC2, 0, 11, 8});
  put_be16(out, size);
  put_be16(out, size);
  out.insert(out.end(), {1, 1, 0x11, 0});
  // DC: category 0 is the code "0"; AC: EOB14 (a run of 2^14 + 14 bits).
  const std::uint8_t dht[] = {0xFF, 0xC4, 0, 38};
  out.insert(out.end(), std::begin(dht), std::end(dht));
  for (const std::uint8_t table : {0x00, 0x10}) {
    out.push_back(table);
    out.push_back(1);  // one code of one bit
    out.insert(out.end(), 15, 0);
    out.push_back(table == 0x00 ? 0x00 : 0xE0);
  }
  const std::uint64_t blocks = std::uint64_t{size / 8} * (size / 8);
  auto start_scan = [&](int ss, int se, int ah, int al) {
    out.insert(out.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, static_cast<std::uint8_t>(ss),
                           static_cast<std::uint8_t>(se), static_cast<std::uint8_t>(ah << 4 | al)});
  };
  start_scan(0, 0, 0, 0);
  {
    JpegBitWriter bits(out);
    for (std::uint64_t b = 0; b < blocks; ++b) bits.put(0, 1);
    bits.finish();
  }
  int written = 0;
  for (int band = 1; band <= 63 && written < ac_scans; ++band) {
    for (int al = 13; al >= 0 && written < ac_scans; --al, ++written) {
      start_scan(band, band, al == 13 ? 0 : al + 1, al);
      JpegBitWriter bits(out);
      for (std::uint64_t covered = 0; covered < blocks; covered += 32767) {
        bits.put(0, 1);
        bits.put(0x3FFF, 14);
      }
      bits.finish();
    }
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// A little-endian TIFF of one grey page in one strip, written by hand, with
// `strip` as the strip's data.
inline Bytes one_strip_tiff(std::uint32_t width, std::uint32_t height, std::uint16_t compression,
                            std::uint16_t bits_per_sample, std::uint16_t photometric,
                            const Bytes& strip) {
  Bytes out = {'I', 'I', 42, 0};
  put_le(out, 8, 4);
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  const std::uint32_t entries = 8;
  const std::uint32_t data_at = 8 + 2 + entries * 12 + 4;
  const Entry list[entries] = {
      {TIFFTAG_IMAGEWIDTH, 4, width},
      {TIFFTAG_IMAGELENGTH, 4, height},
      {TIFFTAG_BITSPERSAMPLE, 3, bits_per_sample},
      {TIFFTAG_COMPRESSION, 3, compression},
      {TIFFTAG_PHOTOMETRIC, 3, photometric},
      {TIFFTAG_STRIPOFFSETS, 4, data_at},
      {TIFFTAG_ROWSPERSTRIP, 4, height},
      {TIFFTAG_STRIPBYTECOUNTS, 4, static_cast<std::uint32_t>(strip.size())},
  };
  put_le(out, entries, 2);
  for (const Entry& e : list) {
    put_le(out, e.tag, 2);
    put_le(out, e.type, 2);
    put_le(out, 1, 4);
    put_le(out, e.value, 4);
  }
  put_le(out, 0, 4);
  out.insert(out.end(), strip.begin(), strip.end());
  return out;
}

// An all-white CCITT Group 4 page: every row is one vertical-mode code, a
// single bit, whatever its width.
inline Bytes white_group4_tiff(std::uint32_t width, std::uint32_t height) {
  Bytes strip((height + 7) / 8, 0xFF);
  if (height % 8 != 0) strip.back() = static_cast<std::uint8_t>(0xFF << (8 - height % 8));
  return one_strip_tiff(width, height, COMPRESSION_CCITTFAX4, 1, PHOTOMETRIC_MINISWHITE, strip);
}

// A picture's sample as an integer, whatever its depth.
inline unsigned sample(const Picture& p, std::uint32_t x, std::uint32_t y, unsigned c) {
  const std::size_t i = (std::size_t{y} * p.width + x) * channel_count(p.layout) + c;
  if (p.bit_depth == 16) {
    std::uint16_t s;
    std::memcpy(&s, p.pixels.data() + i * 2, 2);
    return s;
  }
  return p.pixels[i];
}

}  // namespace vellorin::imaging::test
