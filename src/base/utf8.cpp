/*
 * Walks UTF-8 text one well-formed sequence, or one ill-formed subpart, at a time, and writes code
 * points back as UTF-8. Validation and lossy decoding both loop over utf8_step, advancing by its
 * length.
 */
#include "base/utf8.h"

namespace vellorin::base {

Utf8Step utf8_step(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  // pos must lie inside text, because the lead byte is read without a check.
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {1, lead, true};
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so each counts as one bad
    // byte.
    return {1, 0xFFFD, false};
  }
  // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three and 0x07 for
  // four.
  char32_t cp = lead & (0x3F >> need);
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end of the text is one bad subpart made of the k bytes seen so
    // far.
    if (pos + k >= text.size()) return {k, 0xFFFD, false};
    const unsigned char b = byte(pos + k);
    // Only the second byte has the narrowed range. E0 80 fails at k 1 with length 1, so 80 is then
    // read as its own bad byte. E2 82 AC builds 0x2, then 0x82, then 0x20AC.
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

char* encode_utf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  char buffer[4];
  // At most four bytes are written, which the buffer holds.
  out.append(buffer, encode_utf8(cp, buffer));
}

std::string decode_utf8_lossy(ByteView bytes) {
  const std::string_view text = as_text(bytes);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = utf8_step(text, pos);
    if (step.valid) {
      // Valid sequences are copied as they are, and each bad subpart adds the three bytes of
      // U+FFFD, so the output can outgrow the reservation. For example, A E2 82 gives A and then
      // one U+FFFD.
      out.append(text.substr(pos, step.length));
    } else {
      append_utf8(out, 0xFFFD);
    }
    pos += step.length;
  }
  return out;
}

}  // namespace vellorin::base
