// The path a picture file takes to a thumbnail: the decoder is chosen by the
// file's extension, not its bytes, so every decoder (TIFF included) must cope
// with any content. Each input goes through all five.
#include <cstddef>
#include <cstdint>

#include "imaging/picture_format.h"
#include "imaging/thumbnail_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vellorin::imaging;
  const ByteView bytes(data, size);
  for (PictureFormat format : {PictureFormat::Png, PictureFormat::Jpeg, PictureFormat::Gif,
                               PictureFormat::Bmp, PictureFormat::Tiff}) {
    (void)make_thumbnail_picture(bytes, format, 64);
  }
  return 0;
}
