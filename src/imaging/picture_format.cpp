/*
 * Tells a picture's format in two ways: by comparing the first bytes with fixed signatures, or by
 * the last extension of a file name, lowered in ASCII. The two can disagree, and TIFF is only ever
 * found by name.
 */
#include "imaging/picture_format.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

namespace vellorin::imaging {
namespace {

// Input shorter than the signature never matches, so memcmp never reads past the data.
bool starts_with(ByteView bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

std::optional<PictureFormat> recognise_picture_format(ByteView bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return PictureFormat::Png;
  if (starts_with(bytes, "\xFF\xD8\xFF")) return PictureFormat::Jpeg;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return PictureFormat::Gif;
  if (starts_with(bytes, "BM")) return PictureFormat::Bmp;
  return std::nullopt;
}

std::optional<PictureFormat> picture_format_from_file_name(std::string_view file_name) {
  // A leading dot starts a hidden name, not an extension (".png" has none).
  const std::string dotted = std::filesystem::path(file_name).extension().native();
  if (dotted.empty()) return std::nullopt;
  std::string ext = dotted.substr(1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
    // Only A to Z are lowered, whatever the locale; every other byte is kept.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (ext == "png" || ext == "apng") return PictureFormat::Png;
  if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return PictureFormat::Jpeg;
  if (ext == "gif") return PictureFormat::Gif;
  if (ext == "bmp") return PictureFormat::Bmp;
  if (ext == "tif" || ext == "tiff") return PictureFormat::Tiff;
  return std::nullopt;
}

}  // namespace vellorin::imaging
