#include "imaging/picture_decoder.h"

#include <new>

namespace vellorin::imaging {

Result<Picture> decode_picture(ByteView bytes, PictureFormat format, const DecodeOptions& options) {
  // Pixel buffers are sized from checked headers, but the machine may still
  // refuse them; that is a failed decode, not a crash.
  try {
    switch (format) {
      case PictureFormat::Png:
        return decode_png(bytes, options);
      case PictureFormat::Jpeg:
        return decode_jpeg(bytes, options);
      case PictureFormat::Gif:
        return decode_gif(bytes, options);
      case PictureFormat::Bmp:
        return decode_bmp(bytes, options);
      case PictureFormat::Tiff:
        return decode_tiff(bytes, options);
    }
  } catch (const std::bad_alloc&) {
    return fail("not enough memory to decode the picture");
  }
  return fail("unknown picture format");
}

}  // namespace vellorin::imaging
