/*
 * Identifies an embedded file by fixed magic bytes at fixed offsets and gives back a kind name and
 * a file extension. A static table lists each format with the byte count it needs and a matcher.
 * sniff_file_signature walks the table in order and returns the first entry whose length check and
 * matcher both pass. Nothing is inferred from anything beyond these bytes.
 */
#include "onestore/file_signature.h"

#include <cstring>
#include <initializer_list>

namespace vellorin::onestore {
namespace {

// minimum must be at least as many leading bytes as the matcher reads; EMF, for example, tests 4
// bytes at offset 40, so it needs 44.
struct Signature {
  const char* kind;
  const char* extension;
  std::size_t minimum;
  bool (*matches)(const std::uint8_t*);
};

// There is no bounds check here; the table's minimum is what guards every call.
template <std::size_t N>
bool at(const std::uint8_t* p, std::size_t offset, const std::uint8_t (&magic)[N]) {
  return std::memcmp(p + offset, magic, N) == 0;
}

constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
constexpr std::uint8_t kGif87[] = {'G', 'I', 'F', '8', '7', 'a'};
constexpr std::uint8_t kGif89[] = {'G', 'I', 'F', '8', '9', 'a'};
constexpr std::uint8_t kBmp[] = {'B', 'M'};
constexpr std::uint8_t kPdf[] = {'%', 'P', 'D', 'F', '-'};
constexpr std::uint8_t kWmf[] = {0xD7, 0xCD, 0xC6, 0x9A};
constexpr std::uint8_t kEmfRecord[] = {0x01, 0x00, 0x00, 0x00};
constexpr std::uint8_t kEmfMark[] = {' ', 'E', 'M', 'F'};
constexpr std::uint8_t kZip[] = {'P', 'K', 0x03, 0x04};
constexpr std::uint8_t kOle[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint8_t kFtyp[] = {'f', 't', 'y', 'p'};
constexpr std::uint8_t kRiff[] = {'R', 'I', 'F', 'F'};
constexpr std::uint8_t kWave[] = {'W', 'A', 'V', 'E'};
constexpr std::uint8_t kWebp[] = {'W', 'E', 'B', 'P'};

// Tested in this order; the first match wins. Only MP4 (ftyp at offset 4)
// could collide with an earlier one, so order matters only for it.
constexpr Signature kSignatures[] = {
    {"PNG", "png", 8, [](const std::uint8_t* p) { return at(p, 0, kPng); }},
    {"JPEG", "jpg", 3, [](const std::uint8_t* p) { return at(p, 0, kJpeg); }},
    {"GIF", "gif", 6, [](const std::uint8_t* p) { return at(p, 0, kGif87) || at(p, 0, kGif89); }},
    {"BMP", "bmp", 2, [](const std::uint8_t* p) { return at(p, 0, kBmp); }},
    {"PDF", "pdf", 5, [](const std::uint8_t* p) { return at(p, 0, kPdf); }},
    {"WMF", "wmf", 4, [](const std::uint8_t* p) { return at(p, 0, kWmf); }},
    {"EMF", "emf", 44,
     [](const std::uint8_t* p) { return at(p, 0, kEmfRecord) && at(p, 40, kEmfMark); }},
    {"ZIP/Office", "zip", 4, [](const std::uint8_t* p) { return at(p, 0, kZip); }},
    {"OLE-document", "bin", 8, [](const std::uint8_t* p) { return at(p, 0, kOle); }},
    {"MP4/ISO-media", "mp4", 12, [](const std::uint8_t* p) { return at(p, 4, kFtyp); }},
    {"WAV", "wav", 12, [](const std::uint8_t* p) { return at(p, 0, kRiff) && at(p, 8, kWave); }},
    {"WEBP", "webp", 12, [](const std::uint8_t* p) { return at(p, 0, kRiff) && at(p, 8, kWebp); }},
};

}  // namespace

// Length is checked before the matcher runs, so a 10-byte input is never handed to the 12-byte
// MP4, WAV or WEBP matchers, and empty input matches nothing.
std::optional<FileSignature> sniff_file_signature(ByteView bytes) {
  for (const Signature& s : kSignatures) {
    if (bytes.size() >= s.minimum && s.matches(bytes.data())) {
      return FileSignature{s.kind, s.extension};
    }
  }
  return std::nullopt;
}

}  // namespace vellorin::onestore
