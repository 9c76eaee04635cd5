// Any byte string is a possible section file: reading it must end, stay in
// bounds and keep the result's promises.
#include <cstdint>
#include <cstdlib>

#include "onestore/packaged_section.h"
#include "onestore/text_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto section = vellorin::onestore::open_onenote_file({data, size});
  if (!section) return 0;
  for (const auto& object : section->text_objects) {
    // Every recorded object carries non-blank text or a non-blank title.
    bool has_text = !vellorin::onestore::is_blank(object.text);
    bool has_title = object.title && !vellorin::onestore::is_blank(*object.title);
    if (!has_text && !has_title) std::abort();
  }
  for (std::size_t i = 0; i < section->attachments.size(); ++i) {
    if (section->attachments[i].index != i + 1) std::abort();
  }
  return 0;
}
