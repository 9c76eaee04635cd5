#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"
#include "onestore/byte_reader.h"

namespace vellorin::onestore {

// UTF-16LE to UTF-8. An odd last byte is ignored, unpaired surrogates become
// U+FFFD and trailing U+0000 units are dropped. Never fails.
std::string decode_utf16_text(ByteView bytes);

// Latin-1 to UTF-8, dropping every 0x00 byte. Never fails.
std::string decode_extended_ascii(ByteView bytes);

// The same two, writing at `out`, which has room for the bound below;
// they return the end of what they wrote.
char* decode_utf16_text_into(ByteView bytes, char* out);
char* decode_extended_ascii_into(ByteView bytes, char* out);
inline std::size_t utf16_text_bound(ByteView bytes) { return bytes.size() / 2 * 3; }
inline std::size_t extended_ascii_bound(ByteView bytes) { return bytes.size() * 2; }

// The UTF-8 helpers live in base; the readers' tests and callers use them from here.
using base::append_utf8;
using base::is_valid_utf8;

// Removes leading and trailing characters with the Unicode White_Space
// property from UTF-8 text. Invalid sequences are kept as they stand.
std::string_view trim_unicode_whitespace(std::string_view text);

inline bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

}  // namespace vellorin::onestore
