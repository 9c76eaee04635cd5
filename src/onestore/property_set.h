#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "onestore/byte_reader.h"
#include "onestore/text_objects.h"

namespace vellorin::onestore {

// Property ids whose values hold text (matched on the whole 32-bit id).
inline constexpr std::uint32_t kRichEditTextUnicode = 0x1C001C22;
inline constexpr std::uint32_t kTextExtendedAscii = 0x1C003498;
inline constexpr std::uint32_t kCachedTitleString = 0x1C001CF3;
inline constexpr std::uint32_t kCachedTitleStringFromPage = 0x1C001D3C;

// Limits that keep a hostile property set from recursing or looping.
inline constexpr std::size_t kMaxPropertySetDepth = 16;
inline constexpr std::uint32_t kMaxProperties = 4096;

// Where the text values met by one property-set walk lie, undecoded.
struct PropertyTexts {
  std::vector<ByteView> unicode_texts;         // UTF-16LE
  std::vector<ByteView> extended_ascii_texts;  // Latin-1
  std::optional<ByteView> title;               // the first title property met, even if empty

  void clear() {
    unicode_texts.clear();
    extended_ascii_texts.clear();
    title.reset();
  }
};

struct PropSetText {
  std::string text;                  // untrimmed
  std::optional<std::string> title;  // as collected, possibly empty
};

struct PropertySetWalk {
  bool ok = false;
  std::size_t end = 0;  // offset just past the set when ok
};

// Walks the PropertySet at `start` inside `buffer`, filing text properties
// into `texts`. A failure stops the walk; what was collected stays.
PropertySetWalk parse_property_set(ByteView buffer, std::size_t start, std::size_t depth,
                                   PropertyTexts& texts);

// The text values of one ObjectSpaceObjectPropSet chunk, in `texts`, which
// is emptied first (and keeps its capacity, since readers reuse one).
void collect_object_prop_set(ByteView chunk, PropertyTexts& texts);

// Text and title of one ObjectSpaceObjectPropSet chunk, or nothing when it
// holds neither non-blank text nor a title. The section readers record
// through `collect_object_prop_set` and `record_text_object` instead; this
// view, with the title as collected, serves the tests and the fuzz target.
std::optional<PropSetText> parse_object_prop_set(ByteView chunk);

// The recording rule shared by both readers, decoding the collected values
// straight into `out`: the text is the Unicode values joined by line feeds,
// or failing those the extended-ASCII ones; a blank title does not count,
// and an object with neither non-blank text nor a counting title is dropped.
void record_text_object(TextObjects& out, const PropertyTexts& texts, bool read_only);

}  // namespace vellorin::onestore
