#include "imaging/thumbnail_picture.h"

#include "imaging/area_resampler.h"
#include "imaging/picture_decoder.h"
#include "imaging/picture_encoder.h"
#include "imaging/picture_size.h"

namespace vellorin::imaging {

Result<ThumbnailPicture> make_thumbnail_picture(ByteView file_bytes, PictureFormat format,
                                                std::uint32_t edge) {
  if (edge == 0) return fail("the thumbnail box is empty");
  // Thumbnails decode the whole picture at full size before reducing it (no
  // block-averaged JPEG shortcut): their box is small and the files local.
  TRY(Picture decoded, decode_picture(file_bytes, format, {kThumbnailDecodeLimits, 0}));
  const PictureSize size = fit_into_box(decoded.full_width, decoded.full_height, edge);
  Picture fitted = resample_area_average(decoded, size.width, size.height);
  decoded.pixels = {};  // one full-size picture at a time is enough
  TRY(auto jpeg, encode_jpeg(to_rgb8(fitted), {kThumbnailJpegQuality, true}));
  return ThumbnailPicture{std::move(jpeg), size.width, size.height};
}

}  // namespace vellorin::imaging
