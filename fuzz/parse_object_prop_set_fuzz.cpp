// Property-set chunks come straight from the file: any bytes must parse to
// nothing or to valid UTF-8 text without running away, both in the one-chunk
// view and in the recording the section readers use.
#include <cstdint>
#include <cstdlib>

#include "base/utf8.h"
#include "onestore/property_set.h"
#include "onestore/text_decoding.h"
#include "onestore/text_objects.h"

using vellorin::base::is_valid_utf8;
namespace onestore = vellorin::onestore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto found = onestore::parse_object_prop_set({data, size});
  if (found) {
    if (!is_valid_utf8(found->text)) std::abort();
    if (found->title && !is_valid_utf8(*found->title)) std::abort();
  }

  onestore::PropertyTexts texts;
  onestore::collect_object_prop_set({data, size}, texts);
  onestore::TextObjects recorded;
  onestore::record_text_object(recorded, texts, false);
  if (recorded.size() > 1) std::abort();
  for (const onestore::TextObject object : recorded) {
    if (!is_valid_utf8(object.text)) std::abort();
    if (object.title && (!is_valid_utf8(*object.title) || onestore::is_blank(*object.title))) {
      std::abort();
    }
    if (!object.title && onestore::is_blank(object.text)) std::abort();
  }
  return 0;
}
