// The path an embedded picture takes in a preview run: recognised from its
// bytes, decoded under the preview limits, reduced and encoded again.
#include <cstddef>
#include <cstdint>

#include "imaging/area_resampler.h"
#include "imaging/picture_decoder.h"
#include "imaging/picture_encoder.h"
#include "imaging/preview_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vellorin::imaging;
  const ByteView bytes(data, size);
  (void)make_preview_picture(bytes);

  // Pictures that already fit are not reduced in a preview; encode them
  // anyway so that every decoded layout reaches the encoders.
  const auto format = recognise_picture_format(bytes);
  if (!format) return 0;
  auto picture = decode_picture(bytes, *format, {kPreviewDecodeLimits, 0});
  if (!picture || std::uint64_t{picture->width} * picture->height > 256 * 256) return 0;
  (void)encode_png(*picture);
  (void)encode_jpeg(to_rgb8(resample_area_average(*picture, 17, 9)), {kPreviewJpegQuality, false});
  return 0;
}
