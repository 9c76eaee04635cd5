#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "onestore/byte_reader.h"

namespace vellorin::onestore {

// Property ids whose values hold text (matched on the whole 32-bit id).
inline constexpr std::uint32_t kRichEditTextUnicode = 0x1C001C22;
inline constexpr std::uint32_t kTextExtendedAscii = 0x1C003498;
inline constexpr std::uint32_t kCachedTitleString = 0x1C001CF3;
inline constexpr std::uint32_t kCachedTitleStringFromPage = 0x1C001D3C;

// Limits that keep a hostile property set from recursing or looping.
inline constexpr std::size_t kMaxPropertySetDepth = 16;
inline constexpr std::uint32_t kMaxProperties = 4096;

// What one property-set walk collected.
struct PropertyTexts {
  std::vector<std::string> unicode_texts;
  std::vector<std::string> extended_ascii_texts;
  std::optional<std::string> title;  // the first title property met, even if empty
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

// Text and title of one ObjectSpaceObjectPropSet chunk, or nothing when it
// holds neither non-blank text nor a title.
std::optional<PropSetText> parse_object_prop_set(ByteView chunk);

}  // namespace vellorin::onestore

#include "onestore/parsed_section.h"

namespace vellorin::onestore {

// The recording rule shared by both readers: a blank title does not count,
// and an object with neither non-blank text nor a counting title is dropped.
void record_text_object(TextObjects& out, PropSetText found, bool read_only);

}  // namespace vellorin::onestore
