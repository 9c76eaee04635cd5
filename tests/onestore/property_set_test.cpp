/*
 * Exercises the parser of object property set chunks and the lower-level property set walk. Each
 * input is built with the fixtures' PropertySet and ObjectPropSet builders, and the test compares
 * the joined text and the title that come back. Cases cover the id streams before the body,
 * truncated chunks, stepping over every property type, which properties give text or a title, and
 * how a malformed property ends the walk while keeping what came before. They also cover the
 * limits on property count, nesting depth and array count.
 */
#include "onestore/property_set.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures/property_set_builder.h"
#include "onestore/text_decoding.h"

namespace vellorin::onestore {
namespace {

using fixtures::ByteVec;
using fixtures::ByteWriter;
using fixtures::ObjectPropSet;
using fixtures::property_id;
using fixtures::PropertySet;
using fixtures::PropertyType;

// Wraps a body in a default-constructed object property set, so a test can vary only the body and
// set the id streams itself if it needs to.
ObjectPropSet with_body(PropertySet body) {
  ObjectPropSet set;
  set.body = std::move(body);
  return set;
}

// Serialises the set and runs the chunk parser on the bytes; an empty optional means the parse
// yielded nothing.
std::optional<PropSetText> parse(const ObjectPropSet& set) {
  const ByteVec bytes = set.build();
  return parse_object_prop_set(bytes);
}

// The Unicode values a walk collected, decoded.
std::vector<std::string> unicode_texts(const PropertyTexts& texts) {
  std::vector<std::string> out;
  // Values are decoded as UTF-16 in the order the walk collected them.
  for (ByteView value : texts.unicode_texts) out.push_back(decode_utf16_text(value));
  return out;
}

// The text of a parse, or "<nothing>".
std::string text_of(const std::optional<PropSetText>& r) { return r ? r->text : "<nothing>"; }

// Every mix of OID, OSID and ContextID streams, including OSID and ContextID streams that are
// present but empty, is stepped over, and the text is still found in the body that follows.
TEST(ObjectPropSet, IdStreamsAreSkippedBeforeTheBody) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> oids;
    std::optional<std::vector<std::uint32_t>> osids;
    std::optional<std::vector<std::uint32_t>> context_ids;
  };
  const Case cases[] = {
      {"no ids", {}, std::nullopt, std::nullopt},
      {"OIDs only", {1, 2, 3}, std::nullopt, std::nullopt},
      {"OIDs and OSIDs", {1}, std::vector<std::uint32_t>{4, 5}, std::nullopt},
      {"all three", {1, 2}, std::vector<std::uint32_t>{4}, std::vector<std::uint32_t>{6, 7, 8}},
      {"empty OSIDs and ContextIDs",
       {},
       std::vector<std::uint32_t>{},
       std::vector<std::uint32_t>{}},
  };
  for (const Case& c : cases) {
    ObjectPropSet set = with_body(PropertySet().rich_text("Hello"));
    set.oids = c.oids;
    set.osids = c.osids;
    set.context_ids = c.context_ids;
    set.padding = 5;  // whatever follows the body is ignored
    EXPECT_EQ(text_of(parse(set)), "Hello") << c.name;
  }
}

// A chunk too short for its first stream header gives nothing, as do headers that announce a
// stream that is not there or claim more ids than the chunk holds.
TEST(ObjectPropSet, ShortOrTruncatedChunksYieldNothing) {
  const ByteVec body = PropertySet().rich_text("Hello").build();
  struct Case {
    const char* name;
    ByteVec chunk;
  };
  std::vector<Case> cases;
  cases.push_back({"3 bytes", ByteVec{0, 0, 0}});
  cases.push_back({"empty", ByteVec{}});
  {
    ByteWriter w;  // OSIDs announced, but its header is missing
    // Zero OIDs, with the flag set that says an OSIDs header follows, but the chunk ends here.
    w.u32(fixtures::stream_header(0, true));
    cases.push_back({"missing OSIDs header", w.take()});
  }
  {
    ByteWriter w;  // ContextIDs announced, but its header is missing
    // Both headers announce the next stream, so a ContextIDs header is expected after the OSIDs
    // header.
    w.u32(fixtures::stream_header(0, true)).u32(fixtures::stream_header(0, true));
    cases.push_back({"missing ContextIDs header", w.take()});
  }
  {
    ByteWriter w;  // OIDs claim more ids than the chunk holds
    // Even with the body's bytes after it, the chunk is far too short for 1000 ids.
    w.u32(fixtures::stream_header(1000, false)).bytes(body);
    cases.push_back({"OIDs past the end", w.take()});
  }
  for (const Case& c : cases) EXPECT_FALSE(parse_object_prop_set(c.chunk)) << c.name;

  // Bit 31 alone does not announce another stream: the body follows the OIDs.
  ByteWriter w;
  // The header counts one id, the 9 that follows, and sets only its third flag, so parsing goes
  // straight on to the body.
  w.u32(fixtures::stream_header(1, false, true)).u32(9).bytes(body);
  EXPECT_EQ(text_of(parse_object_prop_set(w.bytes())), "Hello");
}

// Every property type sits between two texts, and so do nested sets and arrays whose elements hold
// text. Any wrong size for a type would misalign the walk and lose the texts after it. Texts are
// joined with newlines in file order, depth first, and the empty array element adds nothing.
TEST(ObjectPropSet, EveryPropertyTypeIsSteppedOver) {
  PropertySet inner;
  inner.rich_text("nested").four_bytes(3, 1);
  PropertySet element;
  element.two_bytes(9, 2).rich_text("in array");
  PropertySet body;
  body.rich_text("first")
      .no_data(1)
      .boolean(2, true)
      .one_byte(3, 0xAB)
      .two_bytes(4, 0xABCD)
      .four_bytes(5, 0xDEADBEEF)
      .eight_bytes(6, ~0ull)
      .object_id(7)
      .id_array(PropertyType::kArrayOfObjectIds, 8, 3)
      .object_space_id(9)
      .id_array(PropertyType::kArrayOfObjectSpaceIds, 10, 1)
      .context_id(11)
      .id_array(PropertyType::kArrayOfContextIds, 12, 2)
      .length_and_data(property_id(13, PropertyType::kFourBytesOfLengthFollowedByData),
                       ByteVec{1, 2, 3, 4, 5})
      .array(14, {})
      .nested(15, inner)
      .array(16, {element, PropertySet(), element})
      .rich_text("last");
  EXPECT_EQ(text_of(parse(with_body(body))), "first\nnested\nin array\nin array\nlast");
}

// Unicode rich text is used when present, and extended ASCII only when there is none. The first
// title property of either kind wins, even when it is empty. White-space text with no title gives
// nothing, but with a title it is kept as it is.
TEST(ObjectPropSet, TextsAndTitles) {
  struct Case {
    const char* name;
    PropertySet body;
    std::optional<std::string> text;  // nothing: the parse yields nothing
    std::optional<std::string> title;
  };
  const std::uint8_t latin1[] = {0x43, 0x00, 0x61, 0x66, 0xE9};
  // The last two cases show that a property counts as text only when its whole 32-bit id equals
  // kRichEditTextUnicode. With bit 31 set it is plain data, and the same low 26 bits with the
  // NoData type are simply stepped over.
  const Case cases[] = {
      {"two Unicode texts; extended ASCII ignored",
       PropertySet().rich_text("Hello").extended_ascii("ignored").rich_text("World"),
       "Hello\nWorld", std::nullopt},
      {"extended ASCII only", PropertySet().extended_ascii(latin1).extended_ascii("second"),
       "Caf\u00E9\nsecond", std::nullopt},
      {"first title wins", PropertySet().cached_title("One").cached_title_from_page("Two"), "",
       "One"},
      {"empty title still counts as set",
       PropertySet().cached_title("").cached_title_from_page("Real").rich_text("t"), "t", ""},
      {"title from page", PropertySet().cached_title_from_page("Page").cached_title("Later"), "",
       "Page"},
      {"white-space text, no title", PropertySet().rich_text(" \n\t "), std::nullopt, std::nullopt},
      {"white-space text with a title", PropertySet().rich_text(" \n ").cached_title("T"), " \n ",
       "T"},
      {"empty title alone", PropertySet().cached_title(""), "", ""},
      {"nothing at all", PropertySet().four_bytes(1, 2), std::nullopt, std::nullopt},
      {"text ids match on the whole value",
       PropertySet().length_and_data(kRichEditTextUnicode | 0x80000000u, fixtures::utf16le("no")),
       std::nullopt, std::nullopt},
      {"text id with another type",
       PropertySet()
           .raw(property_id(kRichEditTextUnicode & 0x3FFFFFF, PropertyType::kNoData))
           .rich_text("yes"),
       "yes", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse(with_body(c.body));
    // ASSERT leaves the whole test on a mismatch, because dereferencing an empty result below
    // would be wrong.
    ASSERT_EQ(r.has_value(), c.text.has_value());
    if (!r) continue;
    EXPECT_EQ(r->text, *c.text);
    EXPECT_EQ(r->title, c.title);
  }
}

// A property the walk cannot step over ends it. Text read before it stays, everything after it is
// lost, and the parse still succeeds. A broken nested set keeps its own text that was read before
// the fault.
TEST(ObjectPropSet, MalformedPropertyEndsTheWalkAndKeepsWhatWasRead) {
  PropertySet element;
  element.rich_text("lost");
  ByteWriter truncated;
  truncated.u32(1000).u8(1);  // claims 1000 bytes of data
  struct Case {
    std::string name;
    std::function<void(PropertySet&)> add_broken;
    std::string expected = "before";
  };
  std::vector<Case> cases;
  // These type values are undefined to the walk, so it has no way to size them.
  for (std::uint32_t type : {0x0u, 0xEu, 0xFu, 0x12u, 0x1Fu}) {
    cases.push_back({"undefined type " + std::to_string(type),
                     [type](PropertySet& s) { s.raw(property_id(1, type)); }});
  }
  // The element header carries the array's own type instead of PropertyValues, and the walk
  // refuses it.
  cases.push_back({"array element not PropertyValues", [&](PropertySet& s) {
                     s.array(1, {element}, property_id(0, PropertyType::kArrayOfPropertyValues));
                   }});
  cases.push_back({"length past the end", [&](PropertySet& s) {
                     s.raw(property_id(1, PropertyType::kFourBytesOfLengthFollowedByData),
                           truncated.bytes());
                   }});
  cases.push_back({"array count past the end", [](PropertySet& s) {
                     // The array gets only two bytes where a count and its elements are expected,
                     // and reading it fails.
                     s.raw(property_id(1, PropertyType::kArrayOfPropertyValues), ByteVec{1, 0});
                   }});
  cases.push_back({"broken nested set",
                   [](PropertySet& s) {
                     // The inner set fails after its text, so "inner" is kept and "after" is not.
                     s.nested(1, PropertySet().rich_text("inner").raw(property_id(2, 0xEu)));
                   },
                   "before\ninner"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PropertySet body;
    body.rich_text("before");
    c.add_broken(body);
    body.rich_text("after");
    const auto r = parse(with_body(body));
    // Every case still yields a result, because "before" was read first.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, c.expected);
  }
}

// The call takes the buffer, the offset where the set starts, the depth and the texts to fill. On
// success, end is the offset just past the set, and the bytes around it are left alone.
TEST(PropertySetWalk, ReportsSuccessAndTheEndOffset) {
  const ByteVec good = PropertySet().rich_text("x").eight_bytes(2, 5).build();
  ByteVec padded = good;
  padded.insert(padded.begin(), {9, 9, 9});  // the set starts at offset 3
  padded.push_back(0xEE);
  PropertyTexts texts;
  const PropertySetWalk walk = parse_property_set(padded, 3, 0, texts);
  EXPECT_TRUE(walk.ok);
  // The set ends exactly where the 0xEE trailer begins.
  EXPECT_EQ(walk.end, 3 + good.size());
  EXPECT_EQ(unicode_texts(texts), std::vector<std::string>{"x"});

  // A fixed-size value running past the buffer fails, keeping the text.
  const ByteVec cut = PropertySet()
                          .rich_text("x")
                          .raw(property_id(2, PropertyType::kEightBytesOfData), ByteVec{1, 2, 3})
                          .build();
  PropertyTexts kept;
  EXPECT_FALSE(parse_property_set(cut, 0, 0, kept).ok);
  EXPECT_EQ(unicode_texts(kept), std::vector<std::string>{"x"});
  PropertyTexts none;
  // Starting at the last byte leaves no room for the set.
  EXPECT_FALSE(parse_property_set(cut, cut.size() - 1, 0, none).ok);
  // A starting depth of 17 lies below the deepest level allowed (16, as NestingDepthLimit shows),
  // so the walk fails.
  EXPECT_FALSE(parse_property_set(cut, 0, 17, none).ok);
}

// A body may hold up to 4096 properties. With 4095 or 4096 the last text is found, but 4097 (one
// text and 4096 NoData) yields nothing, even with the text read first.
TEST(ObjectPropSet, PropertyCountLimit) {
  for (std::uint32_t count : {4095u, 4096u}) {
    PropertySet body;
    for (std::uint32_t i = 1; i < count; ++i) body.no_data(i);
    body.rich_text("last of " + std::to_string(count));
    EXPECT_EQ(text_of(parse(with_body(body))), "last of " + std::to_string(count));
  }
  PropertySet too_many;
  too_many.rich_text("first");
  for (std::uint32_t i = 1; i < 4097; ++i) too_many.no_data(i);
  EXPECT_FALSE(parse(with_body(too_many)));
}

// Nested sets are read down to depth 16. A set at depth 17 fails, but every text above it is kept.
TEST(ObjectPropSet, NestingDepthLimit) {
  // Sets at depth 0 (the body) to depth `deepest`, each holding its own text
  // before the set below it.
  const auto chain = [](int deepest) {
    PropertySet below;
    below.rich_text("d" + std::to_string(deepest));
    for (int d = deepest - 1; d >= 0; --d) {
      PropertySet set;
      set.rich_text("d" + std::to_string(d)).nested(1, below);
      below = std::move(set);
    }
    return below;
  };
  std::string upto16;
  // Builds "d0\nd1\n...\nd16".
  for (int d = 0; d <= 16; ++d) upto16 += (d ? "\n" : "") + ("d" + std::to_string(d));
  EXPECT_EQ(text_of(parse(with_body(chain(16)))), upto16);
  EXPECT_EQ(text_of(parse(with_body(chain(17)))), upto16);  // depth 17 fails, the rest stays

  // The same limit through arrays of property values.
  PropertySet below;
  below.rich_text("a17");
  // Seventeen wrappings put the set holding "a17" at depth 17, and no set above it has any text,
  // so the parse yields nothing.
  for (int d = 16; d >= 0; --d) {
    PropertySet set;
    set.array(1, {below});
    below = std::move(set);
  }
  EXPECT_FALSE(parse(with_body(below)));
}

TEST(ObjectPropSet, ArrayCountIsLimitedToHalfTheBuffer) {
  // One real element holding text, but a count claimed from the buffer's
  // length L: up to L/2 the element is read before the walk fails for want of
  // more elements; above L/2 the array is refused before any element.
  PropertySet element;
  element.rich_text("inside");
  const ByteVec element_bytes = element.build();
  const auto body_with_count = [&](std::uint32_t count) {
    ByteWriter data;
    data.u32(count).u32(property_id(0, PropertyType::kPropertyValues)).bytes(element_bytes);
    return PropertySet().raw(property_id(1, PropertyType::kArrayOfPropertyValues), data.take());
  };
  // The count is a fixed four bytes, so the body's size does not depend on it.
  const std::size_t body_size = body_with_count(0).build().size();
  // Chunk lengths of exactly twice the count, one above it and one below it.
  for (std::size_t length : {2 * body_size, 2 * body_size + 1, 2 * body_size - 1}) {
    const std::uint32_t count = static_cast<std::uint32_t>(body_size);  // L/2 >= count iff L >= 2c
    ObjectPropSet set = with_body(body_with_count(count));
    set.padding = length - body_size;  // the body buffer runs to the end of the chunk
    const auto r = parse(set);
    // With L = 2c the limit L/2 = c just holds. With L = 2c - 1, integer division gives c - 1 < c,
    // and the array is refused.
    if (length >= 2 * count) {
      EXPECT_EQ(text_of(r), "inside") << length;
    } else {
      EXPECT_FALSE(r) << length;
    }
  }
}

}  // namespace
}  // namespace vellorin::onestore
