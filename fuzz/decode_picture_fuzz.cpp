// The path an embedded picture takes in a preview run: recognised from its
// bytes, decoded under the preview limits, reduced and encoded again.
#include <cstddef>
#include <cstdint>

#include "imaging/area_resampler.h"
#include "imaging/picture_decoder.h"
#include "imaging/picture_encoder.h"
#include "imaging/picture_size.h"
#include "imaging/preview_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vellorin::imaging;
  const ByteView bytes(data, size);
  const auto format = recognise_picture_format(bytes);
  if (!format) return 0;
  auto picture = decode_picture(bytes, *format, {kPreviewDecodeLimits, kPreviewBox});
  if (!picture) return 0;

  if (picture->full_width > kPreviewBox || picture->full_height > kPreviewBox) {
    // What make_preview_picture does, without decoding a large picture twice.
    const PictureSize fitted = fit_into_box(picture->full_width, picture->full_height, kPreviewBox);
    const Picture reduced = resample_area_average(*picture, fitted.width, fitted.height);
    if (*format == PictureFormat::Jpeg) {
      (void)encode_jpeg(to_rgb8(reduced), {kPreviewJpegQuality, false});
    } else {
      (void)encode_png(reduced);
    }
    return 0;
  }
  // Pictures that fit are not reduced in a preview; encode them anyway so
  // that every decoded layout reaches both encoders.
  (void)make_preview_picture(bytes);
  (void)encode_png(*picture);
  (void)encode_jpeg(to_rgb8(*picture), {kPreviewJpegQuality, false});
  return 0;
}
