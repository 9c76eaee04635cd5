#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace vellorin::base {

// One step through UTF-8 text: the well-formed sequence at a position (no
// overlong forms, no surrogates, nothing above U+10FFFF), or, when none starts
// there, the length of the maximal ill-formed subpart, at least one byte.
struct Utf8Step {
  std::size_t length = 0;
  char32_t code_point = 0;  // U+FFFD when not valid
  bool valid = false;
};
Utf8Step utf8_step(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// Bytes that the UTF-8 form of a code point takes.
constexpr std::size_t utf8_length(char32_t cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Writes the UTF-8 form of one code point at `out`; returns the end.
char* encode_utf8(char32_t code_point, char* out);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t code_point);

// Bytes as UTF-8 text; each maximal ill-formed subpart becomes one U+FFFD.
std::string decode_utf8_lossy(ByteView bytes);

}  // namespace vellorin::base
