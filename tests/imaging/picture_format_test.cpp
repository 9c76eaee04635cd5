/*
 * Table tests for the two ways a format is chosen: by a picture's leading signature bytes and by
 * the last extension of its file name.
 */
#include "imaging/picture_format.h"

#include <gtest/gtest.h>

#include <string>

namespace vellorin::imaging {
namespace {

// Views a string's bytes without copying, valid only while the string lives. Data with zero bytes
// inside needs an explicit length, as in the PNG case.
ByteView bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(RecognisePictureFormat, LooksOnlyAtTheFirstBytes) {
  struct Case {
    std::string bytes;
    std::optional<PictureFormat> format;
  };
  // A signature one byte short, an unknown GIF version, TIFF and WebP data, and empty data all
  // give nullopt.
  const Case cases[] = {
      {std::string("\x89PNG\r\n\x1a\n\0\0", 10), PictureFormat::Png},
      {"\xFF\xD8\xFF\xE0", PictureFormat::Jpeg},
      {"GIF87a..", PictureFormat::Gif},
      {"GIF89a", PictureFormat::Gif},
      {"BM", PictureFormat::Bmp},
      {"\x89PNG\r\n\x1a", std::nullopt},  // one byte short of the signature
      {"\xFF\xD8", std::nullopt},
      {"GIF88a", std::nullopt},
      {"II*\0", std::nullopt},  // TIFF is chosen by name only
      {"RIFF....WEBP", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recognise_picture_format(bytes_of(c.bytes)), c.format) << c.bytes;
  }
}

TEST(PictureFormatFromFileName, UsesTheLastExtensionIgnoringCase) {
  struct Case {
    const char* name;
    std::optional<PictureFormat> format;
  };
  // Only the text after the last dot counts, in any case. A leading dot alone or a trailing dot
  // yields no extension.
  const Case cases[] = {
      {"a.png", PictureFormat::Png},
      {"a.PNG", PictureFormat::Png},
      {"a.apng", PictureFormat::Png},
      {"a.jpg", PictureFormat::Jpeg},
      {"a.JpEg", PictureFormat::Jpeg},
      {"a.jfif", PictureFormat::Jpeg},
      {"a.gif", PictureFormat::Gif},
      {"a.bmp", PictureFormat::Bmp},
      {"a.tif", PictureFormat::Tiff},
      {"a.TIFF", PictureFormat::Tiff},
      {"attachment-001-preview (2).jpg", PictureFormat::Jpeg},
      {"a.png.txt", std::nullopt},
      {"a.webp", std::nullopt},
      {"png", std::nullopt},
      {".png", std::nullopt},  // a hidden name, not an extension
      {"a.", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picture_format_from_file_name(c.name), c.format) << c.name;
  }
}

}  // namespace
}  // namespace vellorin::imaging
