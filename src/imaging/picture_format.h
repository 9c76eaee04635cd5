#pragma once

#include <optional>
#include <string_view>

#include "imaging/picture.h"

namespace vellorin::imaging {

enum class PictureFormat { Png, Jpeg, Gif, Bmp, Tiff };

// From the first bytes only (PNG, JPEG, GIF, BMP): how embedded pictures are
// recognised, whatever they are called.
std::optional<PictureFormat> recognise_picture_format(ByteView bytes);

// From a file name's last extension, ignoring ASCII case (png/apng, jpg/jpeg/
// jfif, gif, bmp, tif/tiff); the contents are not looked at.
std::optional<PictureFormat> picture_format_from_file_name(std::string_view file_name);

}  // namespace vellorin::imaging
