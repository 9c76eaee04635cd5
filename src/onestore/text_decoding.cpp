#include "onestore/text_decoding.h"

namespace vellorin::onestore {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Start of the last UTF-8 character that ends at `end` (exclusive).
std::size_t last_char_start(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

Utf8Step utf8_step(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {1, lead, true};
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;  // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, 0xFFFD, false};
  }
  char32_t cp = lead & (0x3F >> need);
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= text.size()) return {k, 0xFFFD, false};
    const unsigned char b = byte(pos + k);
    if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) return {k, 0xFFFD, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {need + 1, cp, true};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = utf8_step(text, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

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
    const Utf8Step c = utf8_step(text, begin);
    if (!c.valid || !is_white_space(c.code_point)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = last_char_start(text, end);
    if (start < begin) break;
    const Utf8Step c = utf8_step(text, start);
    if (!c.valid || c.length != end - start || !is_white_space(c.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::string> keep_non_empty_title(std::optional<std::string> title) {
  if (title && !is_blank(*title)) return title;
  return std::nullopt;
}

}  // namespace vellorin::onestore
