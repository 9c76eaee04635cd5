#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "onestore/byte_reader.h"

namespace vellorin::onestore {

// UTF-16LE to UTF-8. An odd last byte is ignored, unpaired surrogates become
// U+FFFD and trailing U+0000 units are dropped. Never fails.
std::string decode_utf16_text(Bytes bytes);

// Latin-1 to UTF-8, dropping every 0x00 byte. Never fails.
std::string decode_extended_ascii(Bytes bytes);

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

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t code_point);

// Removes leading and trailing characters with the Unicode White_Space
// property from UTF-8 text. Invalid sequences are kept as they stand.
std::string_view trim_unicode_whitespace(std::string_view text);

inline bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

// The title when it is present and not blank after trimming, else nothing.
std::optional<std::string> keep_non_empty_title(std::optional<std::string> title);

}  // namespace vellorin::onestore
