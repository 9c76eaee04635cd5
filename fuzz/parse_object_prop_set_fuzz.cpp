// Property-set chunks come straight from the file: any bytes must parse to
// nothing or to valid UTF-8 text without running away.
#include <cstdint>
#include <cstdlib>

#include "base/utf8.h"
#include "onestore/property_set.h"

using vellorin::base::is_valid_utf8;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto found = vellorin::onestore::parse_object_prop_set({data, size});
  if (!found) return 0;
  if (!is_valid_utf8(found->text)) std::abort();
  if (found->title && !is_valid_utf8(*found->title)) std::abort();
  return 0;
}
