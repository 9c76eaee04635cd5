#include "imaging/preview_picture.h"

#include "imaging/area_resampler.h"
#include "imaging/picture_decoder.h"
#include "imaging/picture_encoder.h"
#include "imaging/picture_format.h"
#include "imaging/picture_size.h"

namespace vellorin::imaging {

Result<PreviewPicture> make_preview_picture(ByteView embedded) {
  const auto format = recognise_picture_format(embedded);
  if (!format) return fail("not a picture format that previews are made of");
  TRY(Picture decoded, decode_picture(embedded, *format, {kPreviewDecodeLimits, kPreviewBox}));
  // Sizes are those of the picture in the file, even when the decoder has
  // already averaged it down.
  if (decoded.full_width <= kPreviewBox && decoded.full_height <= kPreviewBox) {
    return fail("the picture already fits the preview box");
  }
  const PictureSize size = fit_into_box(decoded.full_width, decoded.full_height, kPreviewBox);
  Picture reduced = resample_area_average(decoded, size.width, size.height);
  decoded.pixels = {};  // at most one full picture and its copy at a time

  PreviewPicture preview;
  preview.width = size.width;
  preview.height = size.height;
  if (*format == PictureFormat::Jpeg) {
    TRY(preview.bytes, encode_jpeg(to_rgb8(reduced), {kPreviewJpegQuality, false}));
    preview.extension = "jpg";
  } else {
    TRY(preview.bytes, encode_png(reduced));
    preview.extension = "png";
  }
  return preview;
}

}  // namespace vellorin::imaging
