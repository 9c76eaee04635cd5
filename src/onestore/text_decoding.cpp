#include "onestore/text_decoding.h"

namespace vellorin::onestore {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 sequence starting at `i`; gives its length and code
// point, or length 0 for an invalid sequence.
struct Utf8Char {
  std::size_t length = 0;
  char32_t code_point = 0;
};

Utf8Char decode_at(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return {1, b0};
  std::size_t n = (b0 >= 0xF0 && b0 <= 0xF4) ? 4 : (b0 >= 0xE0) ? 3 : (b0 >= 0xC2 && b0 < 0xE0) ? 2 : 0;
  if (n == 0 || n > s.size() - i) return {};
  char32_t cp = b0 & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return {};
  }
  return {n, cp};
}

// Start of the last UTF-8 character that ends at `end` (exclusive).
std::size_t last_char_start(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string decode_utf16_text(Bytes bytes) {
  const std::uint8_t* data = bytes.data();
  std::size_t units = bytes.size() / 2;  // an odd last byte is ignored
  // Trailing U+0000 units are not part of the text.
  while (units > 0 && load_u16le(data + 2 * (units - 1)) == 0) --units;

  // Most text is ASCII: copy it in one pass, and fall back to sizing the
  // result exactly first when a unit needs more than one byte.
  {
    std::string ascii(units, '\0');
    std::size_t i = 0;
    for (; i < units; ++i) {
      const std::uint16_t unit = load_u16le(data + 2 * i);
      if (unit >= 0x80) break;
      ascii[i] = static_cast<char>(unit);
    }
    if (i == units) return ascii;
  }

  auto decode = [&](auto&& emit) {
    for (std::size_t i = 0; i < units; ++i) {
      char32_t unit = load_u16le(data + 2 * i);
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
        const char32_t next = load_u16le(data + 2 * (i + 1));
        if (next >= 0xDC00 && next <= 0xDFFF) {
          emit(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
          ++i;
          continue;
        }
      }
      if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;  // unpaired surrogate
      emit(unit);
    }
  };
  std::size_t length = 0;
  decode([&](char32_t cp) { length += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; });
  std::string out(length, '\0');
  char* p = out.data();
  decode([&](char32_t cp) {
    if (cp < 0x80) {
      *p++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *p++ = static_cast<char>(0xC0 | (cp >> 6));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (cp >> 12));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (cp >> 18));
      *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  });
  return out;
}

std::string decode_extended_ascii(Bytes bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) {
    if (b != 0) append_utf8(out, b);
  }
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Utf8Char c = decode_at(text, begin);
    if (c.length == 0 || !is_white_space(c.code_point)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = last_char_start(text, end);
    if (start < begin) break;
    Utf8Char c = decode_at(text, start);
    if (c.length != end - start || !is_white_space(c.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::string> keep_non_empty_title(std::optional<std::string> title) {
  if (title && !is_blank(*title)) return title;
  return std::nullopt;
}

}  // namespace vellorin::onestore
