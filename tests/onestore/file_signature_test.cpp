/*
 * Tests sniff_file_signature against a table of byte buffers, fixing the kind and extension each
 * signature yields and the shortened or altered inputs that must yield none.
 */
#include "onestore/file_signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/byte_writer.h"

namespace vellorin::onestore {
namespace {

using fixtures::ByteVec;

// `prefix` followed by zero bytes up to `size`.
ByteVec blob(ByteVec prefix, std::size_t size) {
  // resize also shrinks, so a prefix longer than `size` is cut.
  prefix.resize(size, 0);
  return prefix;
}

// `size` zero bytes with `part` written at `offset`.
ByteVec with_at(ByteVec base, std::size_t offset, std::string_view part) {
  for (std::size_t i = 0; i < part.size(); ++i)
    base.at(offset + i) = static_cast<std::uint8_t>(part[i]);
  return base;
}

// The table fixes minimum lengths: PNG needs all 8 signature bytes, JPEG 3, GIF 6, BMP 2, WMF 4,
// an ftyp mark at offset 4 needs 12, and EMF needs 44, a record type of 1 at offset 0 with " EMF"
// at 40. Only GIF87a and GIF89a, a %PDF- prefix, the PK\x03\x04 mark and RIFF with WAVE or WEBP
// match, and BM at offset 0 wins over ftyp at offset 4.
TEST(SniffFileSignature, Table) {
  const ByteVec png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  const ByteVec emf = with_at(blob({0x01, 0x00, 0x00, 0x00}, 44), 40, " EMF");
  const ByteVec ole = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  struct Case {
    const char* name;
    ByteVec bytes;
    std::string kind;  // empty: no signature
    std::string extension;
  };
  const Case cases[] = {
      {"empty", {}, "", ""},
      {"PNG", blob(png, 20), "PNG", "png"},
      {"PNG signature alone", png, "PNG", "png"},
      {"7 bytes of the PNG signature", ByteVec(png.begin(), png.begin() + 7), "", ""},
      {"JPEG of 3 bytes", {0xFF, 0xD8, 0xFF}, "JPEG", "jpg"},
      {"FF D8 FE", {0xFF, 0xD8, 0xFE, 0x00}, "", ""},
      {"GIF87a", with_at(ByteVec(6), 0, "GIF87a"), "GIF", "gif"},
      {"GIF89a", with_at(ByteVec(10), 0, "GIF89a"), "GIF", "gif"},
      {"GIF88a", with_at(ByteVec(10), 0, "GIF88a"), "", ""},
      {"GIF89 cut short", with_at(ByteVec(5), 0, "GIF89"), "", ""},
      {"BM of 2 bytes", {0x42, 0x4D}, "BMP", "bmp"},
      {"B alone", {0x42}, "", ""},
      {"BM with ftyp at 4", with_at(with_at(ByteVec(12), 0, "BM"), 4, "ftyp"), "BMP", "bmp"},
      {"PDF", with_at(ByteVec(9), 0, "%PDF-1.7"), "PDF", "pdf"},
      {"%PDF without dash", with_at(ByteVec(9), 0, "%PDF1"), "", ""},
      {"WMF", {0xD7, 0xCD, 0xC6, 0x9A}, "WMF", "wmf"},
      {"EMF of 44 bytes", emf, "EMF", "emf"},
      {"EMF-like of 43 bytes", ByteVec(emf.begin(), emf.begin() + 43), "", ""},
      {"EMF record without the mark", blob({0x01, 0x00, 0x00, 0x00}, 60), "", ""},
      {"ZIP/Office", with_at(ByteVec(4), 0, "PK\x03\x04"), "ZIP/Office", "zip"},
      {"PK empty archive", with_at(ByteVec(22), 0, "PK\x05\x06"), "", ""},
      {"OLE compound document", blob(ole, 512), "OLE-document", "bin"},
      {"MP4 of 12 bytes", with_at(ByteVec(12), 4, "ftyp"), "MP4/ISO-media", "mp4"},
      {"MP4 of 11 bytes", with_at(ByteVec(11), 4, "ftyp"), "", ""},
      {"WAV", with_at(with_at(ByteVec(12), 0, "RIFF"), 8, "WAVE"), "WAV", "wav"},
      {"WEBP", with_at(with_at(ByteVec(16), 0, "RIFF"), 8, "WEBP"), "WEBP", "webp"},
      {"AVI", with_at(with_at(ByteVec(16), 0, "RIFF"), 8, "AVI "), "", ""},
      {"RIFF WAVE cut to 11", with_at(with_at(ByteVec(12), 0, "RIFF"), 8, "WAV"), "", ""},
      {"text", with_at(ByteVec(30), 0, "plain text that is not a file"), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = sniff_file_signature(c.bytes);
    // A found signature and a non-empty expected kind must agree before the fields are compared.
    ASSERT_EQ(found.has_value(), !c.kind.empty());
    if (found) {
      EXPECT_EQ(found->kind, c.kind);
      EXPECT_EQ(found->extension, c.extension);
    }
  }
}

}  // namespace
}  // namespace vellorin::onestore
