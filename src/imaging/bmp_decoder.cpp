// stb_image's implementation lives here, with only its BMP reader compiled.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
#include <fmt/format.h>
#include <stb/stb_image.h>

#include <climits>
#include <cstring>
#include <memory>

#include "imaging/picture_decoder.h"

namespace vellorin::imaging {

Result<Picture> decode_bmp(ByteView bytes, const DecodeOptions& options) {
  if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M') return fail("not a BMP file");
  if (bytes.size() > INT_MAX) return fail("BMP: the file is too large");
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int size = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, size, &width, &height, &channels)) {
    return fail("BMP: unreadable header");
  }
  // A negative height marks a top-down file; stb's header probe passes the
  // sign through while its loader takes the magnitude.
  if (height < 0 && height != INT_MIN) height = -height;
  if (width <= 0 || height <= 0) return fail("BMP: the picture has no pixels");
  // The reader returns 3 or 4 channels: 4 only when the file has alpha.
  const unsigned out_channels = channels == 4 ? 4 : 3;
  // stb's buffer and ours are both alive while the pixels are copied.
  if (auto ok =
          check_decode_limits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                              out_channels, options.limits, 2);
      !ok) {
    return fail(ok.error().prefixed("BMP: "));
  }
  // Every BMP stb reads stores at least one bit per pixel; a header that
  // claims more pixels than the file could hold would only decode padding.
  if (std::uint64_t(width) * std::uint64_t(height) / 8 > bytes.size()) {
    return fail(
        fmt::format("BMP: the file is too short for a picture of {} × {} pixels", width, height));
  }
  int got_width = 0, got_height = 0, got_channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(data, size, &got_width, &got_height, &got_channels,
                            static_cast<int>(out_channels)),
      stbi_image_free);
  if (!pixels || got_width != width || got_height != height) return fail("BMP: corrupt data");
  Picture picture =
      make_picture(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                   out_channels == 4 ? PixelLayout::Rgba : PixelLayout::Rgb, 8);
  std::memcpy(picture.pixels.data(), pixels.get(), picture.pixels.size());
  return picture;
}

}  // namespace vellorin::imaging
