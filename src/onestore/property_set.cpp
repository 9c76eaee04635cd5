/*
 * Pulls the text out of OneNote object property sets. collect_object_prop_set skips the id streams
 * at the head of a chunk and hands the body to parse_property_set. parse_property_set steps over
 * each property's value in rgData, recurses into nested sets, and files the text-bearing values
 * into a PropertyTexts as undecoded views. parse_object_prop_set and record_text_object then pick
 * the Unicode values, or else the extended-ASCII ones, join them with line feeds and decode them
 * along with the first title met.
 */
#include "onestore/property_set.h"

#include "onestore/text_decoding.h"

namespace vellorin::onestore {
namespace {

// Property types, taken from bits 26 to 30 of a property id.
enum : std::uint32_t {
  kNoData = 0x1,
  kBool = 0x2,
  kOneByte = 0x3,
  kTwoBytes = 0x4,
  kFourBytes = 0x5,
  kEightBytes = 0x6,
  kLengthAndData = 0x7,
  kObjectId = 0x8,
  kArrayOfObjectIds = 0x9,
  kObjectSpaceId = 0xA,
  kArrayOfObjectSpaceIds = 0xB,
  kContextId = 0xC,
  kArrayOfContextIds = 0xD,
  kArrayOfPropertyValues = 0x10,
  kPropertyValues = 0x11,
};

// ByteView a fixed-size property takes from rgData, or -1 for the types that
// need their own handling or are undefined.
int fixed_size(std::uint32_t type) {
  switch (type) {
    case kNoData:
    case kBool:
    case kObjectId:
    case kObjectSpaceId:
    case kContextId:
      return 0;
    case kOneByte:
      return 1;
    case kTwoBytes:
      return 2;
    case kFourBytes:
    // The three array types consume only a 4-byte count here; nothing else of theirs is read from
    // rgData.
    case kArrayOfObjectIds:
    case kArrayOfObjectSpaceIds:
    case kArrayOfContextIds:
      return 4;
    case kEightBytes:
      return 8;
    default:
      return -1;
  }
}

// Files a length-and-data value by its whole property id; ids not listed are dropped. Only the
// first title is kept, so a later title never replaces an earlier one, even an empty one.
void file_text(std::uint32_t prid, ByteView value, PropertyTexts& texts) {
  switch (prid) {
    case kRichEditTextUnicode:
      texts.unicode_texts.push_back(value);
      break;
    case kTextExtendedAscii:
      texts.extended_ascii_texts.push_back(value);
      break;
    case kCachedTitleString:
    case kCachedTitleStringFromPage:
      if (!texts.title) texts.title = value;
      break;
    default:
      break;
  }
}

// The values joined by line feeds, decoded at `out`; returns the end.
char* decode_joined(const std::vector<ByteView>& parts, bool utf16, char* out) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // A line feed goes only between values, never before the first or after the last, so a single
    // value gives no line feed.
    if (i > 0) *out++ = '\n';
    out = utf16 ? decode_utf16_text_into(parts[i], out) : decode_extended_ascii_into(parts[i], out);
  }
  return out;
}

// An upper bound on the bytes decode_joined writes for the same parts, so the caller can size its
// buffer before decoding.
std::size_t joined_bound(const std::vector<ByteView>& parts, bool utf16) {
  std::size_t bound = parts.size();  // the line feeds, and one to spare
  for (ByteView part : parts) bound += utf16 ? utf16_text_bound(part) : extended_ascii_bound(part);
  return bound;
}

}  // namespace

PropertySetWalk parse_property_set(ByteView buffer, std::size_t start, std::size_t depth,
                                   PropertyTexts& texts) {
  // Caps recursion through nested sets; a set deeper than the limit fails as if it were malformed.
  if (depth > kMaxPropertySetDepth) return {};
  ByteReader r(buffer);
  if (!r.seek(start)) return {};
  const auto count = r.read_u16le();
  // A count of zero is allowed and gives an empty set that ends right after the count.
  if (!count || *count > kMaxProperties) return {};
  // All ids come first, four bytes each, so the values start only after 4 × count bytes; with at
  // most 4096 properties that is at most 16384 bytes.
  const auto prids = r.read_bytes(4ull * *count);
  if (!prids) return {};

  // Each property takes its value from rgData, after the ids; a value that
  // runs past the buffer fails the set.
  for (std::uint32_t i = 0; i < *count; ++i) {
    const std::uint32_t prid = load_u32le(prids->data() + 4ull * i);
    // For kRichEditTextUnicode, 0x1C001C22 >> 26 is 7, so its value is read as length and data.
    const std::uint32_t type = (prid >> 26) & 0x1F;
    if (int n = fixed_size(type); n >= 0) {
      if (!r.skip(static_cast<std::uint64_t>(n))) return {};
    } else if (type == kLengthAndData) {
      const auto length = r.read_u32le();
      if (!length) return {};
      const auto value = r.read_bytes(*length);
      if (!value) return {};
      file_text(prid, *value, texts);
    } else if (type == kArrayOfPropertyValues) {
      const auto elements = r.read_u32le();
      if (!elements) return {};
      // An empty array has no element id to read, and the walk moves on to the next property.
      if (*elements == 0) continue;
      const auto element_prid = r.read_u32le();
      // Each nested set reads at least its 2-byte count, so more elements than half the buffer's
      // size cannot all fit; such a count is refused before looping.
      if (!element_prid || *elements > buffer.size() / 2 ||
          ((*element_prid >> 26) & 0x1F) != kPropertyValues) {
        return {};
      }
      for (std::uint32_t e = 0; e < *elements; ++e) {
        const PropertySetWalk nested = parse_property_set(buffer, r.position(), depth + 1, texts);
        if (!nested.ok) return {};
        // nested.end is an offset in the same buffer, because the nested walk starts from this
        // reader's absolute position.
        r.seek(nested.end);
      }
    } else if (type == kPropertyValues) {
      const PropertySetWalk nested = parse_property_set(buffer, r.position(), depth + 1, texts);
      if (!nested.ok) return {};
      r.seek(nested.end);
    } else {
      return {};  // undefined type
    }
  }
  // The end is an offset in `buffer`, not relative to `start`.
  return {true, r.position()};
}

void collect_object_prop_set(ByteView chunk, PropertyTexts& texts) {
  texts.clear();
  // Id streams (OIDs, then optionally OSIDs and ContextIDs) come before the
  // body; their ids are not needed for text.
  ByteReader r(chunk);
  // The low 24 bits of each stream header count its 4-byte ids; bit 30 says another stream
  // follows, and at most two more are read. A header of 0x40000003, for example, skips 12 bytes
  // and then reads a further header.
  auto header = r.read_u32le();
  if (!header || !r.skip(4ull * (*header & 0xFFFFFF))) return;
  for (int extra = 0; extra < 2 && (*header & (1u << 30)); ++extra) {
    header = r.read_u32le();
    if (!header || !r.skip(4ull * (*header & 0xFFFFFF))) return;
  }
  // A walk that stopped early still delivers what it collected.
  (void)parse_property_set(r.rest(), 0, 0, texts);
}

// The Unicode values are chosen whenever there is at least one; the extended-ASCII ones are then
// ignored.
std::optional<PropSetText> parse_object_prop_set(ByteView chunk) {
  PropertyTexts texts;
  collect_object_prop_set(chunk, texts);
  const bool utf16 = !texts.unicode_texts.empty();
  const auto& parts = utf16 ? texts.unicode_texts : texts.extended_ascii_texts;
  // Sized to the bound first, then cut to what was actually decoded.
  std::string text(joined_bound(parts, utf16), '\0');
  text.resize(static_cast<std::size_t>(decode_joined(parts, utf16, text.data()) - text.data()));
  // A title that is present but empty still keeps the result.
  if (is_blank(text) && !texts.title) return std::nullopt;
  std::optional<std::string> title;
  // Titles are always decoded as UTF-16.
  if (texts.title) title = decode_utf16_text(*texts.title);
  return PropSetText{std::move(text), std::move(title)};
}

void record_text_object(TextObjects& out, const PropertyTexts& texts, bool read_only) {
  const bool utf16 = !texts.unicode_texts.empty();
  const auto& parts = utf16 ? texts.unicode_texts : texts.extended_ascii_texts;
  // Returns before reserving room when there is nothing to decode.
  if (parts.empty() && !texts.title) return;
  const std::size_t bound =
      joined_bound(parts, utf16) + (texts.title ? utf16_text_bound(*texts.title) : 0);
  // Text and title are decoded back to back into one reserved area, with the title starting right
  // where the text ends, which is why the bound adds both.
  char* const start = out.room(bound);
  char* const text_end = decode_joined(parts, utf16, start);
  const std::string_view text(start, static_cast<std::size_t>(text_end - start));
  std::optional<std::size_t> title_size;
  if (texts.title) {
    const char* const title_end = decode_utf16_text_into(*texts.title, text_end);
    const std::string_view title(text_end, static_cast<std::size_t>(title_end - text_end));
    // A blank title is left uncounted and does not keep the object.
    if (!is_blank(title)) title_size = title.size();
  }
  if (!title_size && is_blank(text)) return;
  // Only the sizes are passed, because the bytes already sit in the room that out handed back.
  out.add(text.size(), title_size, read_only);
}

}  // namespace vellorin::onestore
