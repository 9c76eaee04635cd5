#include <fmt/format.h>
#include <gif_lib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/picture_decoder.h"

namespace vellorin::imaging {
namespace {

struct GifSource {
  ByteView input;
  std::size_t offset = 0;
};

int on_read(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  if (length <= 0) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length),
                                              source->input.size() - source->offset);
  if (n == 0) return 0;
  std::memcpy(out, source->input.data() + source->offset, n);
  source->offset += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// The most pixels that `bytes` of LZW data can ever decode to, for codes of
// a minimum size of `min_code_size` bits. After a clear code the n-th code
// stands for at most n pixels (each new table entry is one pixel longer than
// one made before it), and it is read with at least as many bits as the
// table then needs: min_code_size + 1 at first, one more each time the table
// doubles, 12 once its 4096 entries are made; from there on no entry grows.
// A clear code only starts that growth over, so the bound follows the
// growth from one clear code to the end of the data.
std::uint64_t most_pixels_from(std::uint64_t bytes, int min_code_size) {
  constexpr std::uint64_t kMostCodes = 4096;
  constexpr int kWidestCode = 12;
  const int k = std::clamp(min_code_size, 0, 8);
  const std::uint64_t roots = std::uint64_t{1} << k;
  // The longest entry: a root and one pixel for every entry made after the
  // roots, the clear and the end codes (and one more, in case a decoder
  // fills the last slot too).
  const std::uint64_t longest = kMostCodes - roots;
  std::uint64_t bits = std::min<std::uint64_t>(bytes, UINT64_MAX / 16) * 8;
  std::uint64_t pixels = 0;
  for (std::uint64_t n = 1; n <= longest; ++n) {
    // The width the table needs before the n-th code, never overstated.
    const int needed = static_cast<int>(std::bit_width(roots + n)) - 1;
    const auto width = static_cast<std::uint64_t>(std::clamp(needed, k + 1, kWidestCode));
    if (bits < width) return pixels;
    bits -= width;
    pixels += n;
  }
  return pixels + bits / kWidestCode * longest;
}

std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return std::string("GIF: ") + (text ? text : "corrupt data");
}

// A graphics control extension may name the transparent colour of the frame
// that follows; every other extension is passed over.
Result<void> read_extension(GifFileType* gif, int& transparent) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return fail(gif_error(gif->Error));
  if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
    GraphicsControlBlock gcb;
    if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
      transparent = gcb.TransparentColor;
    }
  }
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return fail(gif_error(gif->Error));
  }
  return {};
}

// Reads the frame's rows in file order and hands each to `put_row` with its
// row number; interlaced frames come in four passes.
template <class PutRow>
Result<void> read_rows(GifFileType* gif, std::vector<GifPixelType>& line, PutRow put_row) {
  const GifImageDesc& desc = gif->Image;
  auto read_row = [&](int y) -> Result<void> {
    if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return fail(gif_error(gif->Error));
    put_row(static_cast<std::uint64_t>(y));
    return {};
  };
  if (desc.Interlace) {
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kStart[pass]; y < desc.Height; y += kStep[pass]) TRY_VOID(read_row(y));
    }
  } else {
    for (int y = 0; y < desc.Height; ++y) TRY_VOID(read_row(y));
  }
  return {};
}

// The frame whose descriptor comes next, placed on the logical screen.
Result<Picture> decode_frame(GifFileType* gif, const GifSource& source, int transparent,
                             const DecodeOptions& options) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) return fail(gif_error(gif->Error));
  const GifImageDesc& desc = gif->Image;
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (map == nullptr || map->Colors == nullptr) return fail("GIF: the picture has no colours");
  if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) {
    return fail("GIF: the picture has no pixels");
  }
  const std::uint64_t frame_right = std::uint64_t(desc.Left) + std::uint64_t(desc.Width);
  const std::uint64_t frame_bottom = std::uint64_t(desc.Top) + std::uint64_t(desc.Height);
  const std::uint64_t width = std::max<std::uint64_t>(std::max(gif->SWidth, 0), frame_right);
  const std::uint64_t height = std::max<std::uint64_t>(std::max(gif->SHeight, 0), frame_bottom);
  const bool covers =
      desc.Left == 0 && desc.Top == 0 && frame_right == width && frame_bottom == height;
  const bool alpha = transparent != NO_TRANSPARENT_COLOR || !covers;
  const PixelLayout layout = alpha ? PixelLayout::Rgba : PixelLayout::Rgb;
  if (auto ok = check_decode_limits(width, height, channel_count(layout), options.limits); !ok) {
    return fail(ok.error().prefixed("GIF: "));
  }
  // A few dozen bytes may claim a screen, or a frame, of millions of pixels.
  // giflib fails a frame whose data runs out, but only after the whole canvas
  // has been allocated and cleared; so the rest of the file must at least be
  // able to describe that many pixels before the canvas is paid for. (A
  // first frame that is a speck on a vast empty screen is refused too.)
  // giflib has just read the frame's minimum code size, the byte before
  // its data.
  const int min_code_size = source.offset > 0 ? source.input[source.offset - 1] : 0;
  if (width * height > most_pixels_from(source.input.size() - source.offset, min_code_size)) {
    return fail(
        fmt::format("GIF: the file is too short for a picture of {} × {} pixels", width, height));
  }

  Picture picture = make_picture(static_cast<std::uint32_t>(width),
                                 static_cast<std::uint32_t>(height), layout, 8);
  const unsigned channels = channel_count(layout);
  std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
  auto put_row = [&](std::uint64_t y) {
    std::uint8_t* out = picture.pixels.data() + ((desc.Top + y) * width + desc.Left) * channels;
    for (int x = 0; x < desc.Width; ++x, out += channels) {
      const int index = line[static_cast<std::size_t>(x)];
      if (index == transparent) continue;  // stays transparent black
      if (index < map->ColorCount) {
        out[0] = map->Colors[index].Red;
        out[1] = map->Colors[index].Green;
        out[2] = map->Colors[index].Blue;
      }
      if (alpha) out[3] = 255;
    }
  };
  TRY_VOID(read_rows(gif, line, put_row));
  return picture;
}

}  // namespace

// The first frame, placed on its logical screen. Pixels it does not cover,
// and its transparent colour, become transparent; without either the picture
// is plain RGB.
Result<Picture> decode_gif(ByteView bytes, const DecodeOptions& options) {
  GifSource source{bytes, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, on_read, &error));
  if (!gif) return fail(gif_error(error));

  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return fail(gif_error(gif->Error));
    if (record == TERMINATE_RECORD_TYPE) return fail("GIF: the file holds no picture");
    if (record == EXTENSION_RECORD_TYPE) TRY_VOID(read_extension(gif.get(), transparent));
    if (record == IMAGE_DESC_RECORD_TYPE) {
      return decode_frame(gif.get(), source, transparent, options);
    }
  }
}

}  // namespace vellorin::imaging
