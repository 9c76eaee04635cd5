/*
 * Spells each byte as two lowercase hexadecimal digits, high nibble first, into a string reserved
 * at twice the byte count.
 */
#include "base/hex.h"

namespace vellorin::base {

std::string to_hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

}  // namespace vellorin::base
