// Property-set chunks come straight from the file: any bytes must parse to
// nothing or to valid UTF-8 text without running away.
#include <cstdint>
#include <cstdlib>

#include "onestore/property_set.h"
#include "onestore/text_decoding.h"

namespace {

bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto found = vellorin::onestore::parse_object_prop_set({data, size});
  if (!found) return 0;
  if (!valid_utf8(found->text)) std::abort();
  if (found->title && !valid_utf8(*found->title)) std::abort();
  return 0;
}
