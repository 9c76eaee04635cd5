#include "onestore/text_decoding.h"

#include "base/utf8.h"

namespace vellorin::onestore {

using base::append_utf8;
using base::utf8_step;
using base::Utf8Step;

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Start of the last UTF-8 character that ends at `end` (exclusive).
std::size_t last_char_start(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

char* decode_utf16_text_into(ByteView bytes, char* out) {
  const std::uint8_t* data = bytes.data();
  std::size_t units = bytes.size() / 2;  // an odd last byte is ignored
  // Trailing U+0000 units are not part of the text.
  while (units > 0 && load_u16le(data + 2 * (units - 1)) == 0) --units;
  for (std::size_t i = 0; i < units; ++i) {
    // Runs of ASCII, most of most text, go four units at a time.
    while (i + 4 <= units) {
      const std::uint64_t four = load_u64le(data + 2 * i);
      if ((four & 0xFF80FF80FF80FF80ull) != 0) break;
      out[0] = static_cast<char>(four);
      out[1] = static_cast<char>(four >> 16);
      out[2] = static_cast<char>(four >> 32);
      out[3] = static_cast<char>(four >> 48);
      out += 4;
      i += 4;
    }
    if (i == units) break;
    char32_t unit = load_u16le(data + 2 * i);
    if (unit < 0x80) {
      *out++ = static_cast<char>(unit);
      continue;
    }
    // Accented letters and punctuation, two or three bytes, written here
    // rather than through a call per character.
    if (unit < 0x800) {
      out[0] = static_cast<char>(0xC0 | (unit >> 6));
      out[1] = static_cast<char>(0x80 | (unit & 0x3F));
      out += 2;
      continue;
    }
    if (unit < 0xD800 || unit > 0xDFFF) {
      out[0] = static_cast<char>(0xE0 | (unit >> 12));
      out[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out[2] = static_cast<char>(0x80 | (unit & 0x3F));
      out += 3;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      const char32_t next = load_u16le(data + 2 * (i + 1));
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out = base::encode_utf8(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), out);
        ++i;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;  // unpaired surrogate
    out = base::encode_utf8(unit, out);
  }
  return out;
}

char* decode_extended_ascii_into(ByteView bytes, char* out) {
  for (std::uint8_t b : bytes) {
    if (b != 0) out = base::encode_utf8(b, out);
  }
  return out;
}

namespace {

// Decodes into a string of at most `bound` bytes, kept at its exact size.
template <class Decode>
std::string decode_to_string(ByteView bytes, std::size_t bound, Decode decode) {
  std::string out(bound, '\0');
  out.resize(static_cast<std::size_t>(decode(bytes, out.data()) - out.data()));
  out.shrink_to_fit();
  return out;
}

}  // namespace

std::string decode_utf16_text(ByteView bytes) {
  return decode_to_string(bytes, utf16_text_bound(bytes), decode_utf16_text_into);
}

std::string decode_extended_ascii(ByteView bytes) {
  return decode_to_string(bytes, extended_ascii_bound(bytes), decode_extended_ascii_into);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    // An ASCII byte is a whole character: no decoding needed.
    if (const auto b = static_cast<unsigned char>(text[begin]); b < 0x80) {
      if (!is_white_space(b)) break;
      ++begin;
      continue;
    }
    const Utf8Step c = utf8_step(text, begin);
    if (!c.valid || !is_white_space(c.code_point)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    if (const auto b = static_cast<unsigned char>(text[end - 1]); b < 0x80) {
      if (!is_white_space(b)) break;
      --end;
      continue;
    }
    std::size_t start = last_char_start(text, end);
    if (start < begin) break;
    const Utf8Step c = utf8_step(text, start);
    if (!c.valid || c.length != end - start || !is_white_space(c.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vellorin::onestore
