/*
 * Table-driven checks for the text helpers. decode_utf16_text turns little-endian UTF-16 bytes
 * into UTF-8, and decode_extended_ascii maps each nonzero byte to the code point of the same value
 * and drops zero bytes. trim_unicode_whitespace and is_blank strip or detect Unicode White_Space
 * at the ends, and append_utf8 encodes one code point. Each case pairs an input with the exact
 * output expected.
 */
#include "onestore/text_decoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/byte_writer.h"

namespace vellorin::onestore {
namespace {

using fixtures::ByteVec;

TEST(DecodeUtf16Text, Cases) {
  struct Case {
    const char* name;
    ByteVec bytes;
    std::string expected;
  };
  // units builds the little-endian bytes of raw 16-bit units, so unpaired surrogates and U+0000,
  // which a UTF-8 literal cannot carry, can be fed in directly.
  const auto units = [](std::vector<std::uint16_t> u) { return fixtures::utf16le_units(u); };
  ByteVec odd = fixtures::utf16le("abc");
  odd.push_back('d');  // 7 bytes: the last one is ignored
  // A high unit followed by a low one makes one code point; any unpaired half becomes U+FFFD and
  // the next unit is read afresh, so {D83D, D83D, DE0A} gives one U+FFFD and then the pair. Only
  // U+0000 units at the end are dropped. The later cases put ASCII runs next to wider units,
  // including 0x0141, and the points where UTF-8 grows from one to two bytes (U+007F, U+0080) and
  // from two to three (U+07FF, U+0800).
  const Case cases[] = {
      {"empty", {}, ""},
      {"one odd byte", {0x41}, ""},
      {"odd byte count", odd, "abc"},
      {"BMP and astral", fixtures::utf16le("Grüße 中文 😊"), "Grüße 中文 😊"},
      {"trailing U+0000 units all go", units({'h', 'i', 0, 0, 0}), "hi"},
      {"inner U+0000 stays", units({'a', 0, 'b', 0}), std::string("a\0b", 3)},
      {"only U+0000", units({0, 0}), ""},
      {"lone low surrogate", units({'a', 0xDC00, 'b'}), "a\uFFFDb"},
      {"high surrogate then letter", units({0xD83D, 'x'}), "\uFFFDx"},
      {"high surrogate at the end", units({'x', 0xD83D}), "x\uFFFD"},
      {"high surrogate before U+0000 at the end", units({0xD83D, 0}), "\uFFFD"},
      {"two highs then a low", units({0xD83D, 0xD83D, 0xDE0A}), "\uFFFD😊"},
      {"reversed pair", units({0xDE0A, 0xD83D}), "\uFFFD\uFFFD"},
      {"U+FFFF and U+FEFF kept", units({0xFEFF, 0xFFFF}), "\uFEFF\uFFFF"},
      {"long ASCII runs between other units", fixtures::utf16le("abcdefghi Łódź ĀaBCD é12345678"),
       "abcdefghi Łódź ĀaBCD é12345678"},
      {"a unit whose low byte is ASCII", units({'a', 'b', 'c', 0x0141, 'd', 'e', 'f', 'g'}),
       "abc\u0141defg"},
      {"U+007F, U+0080 and U+4100 in runs",
       units({'a', 'b', 'c', 0x7F, 0x80, 'x', 'y', 'z', 0x4100}), "abc\x7F\u0080xyz\u4100"},
      {"pair after four ASCII units", units({'a', 'b', 'c', 'd', 0xD83D, 0xDE0A, 'e'}), "abcd😊e"},
      {"the edges of two and three bytes", units({0x07FF, 0x0800, 0xD7FF, 0xE000, 'a'}),
       "\u07FF\u0800\uD7FF\uE000a"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_utf16_text(c.bytes), c.expected) << c.name;
}

TEST(DecodeExtendedAscii, Cases) {
  struct Case {
    ByteVec bytes;
    std::string expected;
  };
  // A zero byte is dropped wherever it stands, and bytes 0x80 to 0xFF become two-byte UTF-8, so
  // 0xE9 gives é.
  const Case cases[] = {
      {{}, ""},
      {{0x43, 0x00, 0x61, 0x66, 0xE9}, "Caf\u00E9"},
      {{0x00, 0x00}, ""},
      {{0x01, 0x7F, 0x80, 0xA0, 0xFF}, "\x01\x7F\u0080\u00A0\u00FF"},
      {{'a', 0x00, 'b', 0x00}, "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_extended_ascii(c.bytes), c.expected);
}

TEST(TrimUnicodeWhitespace, RemovesOnlyWhiteSpaceCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Trimming reads whole UTF-8 sequences from each end and stops at the first one that is not
  // White_Space, whether it is a character or invalid bytes.
  const Case cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a \r\n", "a"},
      {"\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000x\u3000", "x"},
      {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},  // zero-width space and BOM are not White_Space
      {" \u00A0 ", ""},
      {"\x80 a \xFF", "\x80 a \xFF"},        // invalid bytes stop the trim and are kept
      {" \xE3\x80 ", "\xE3\x80"},            // a cut-off sequence is kept as it stands
      {" \u3000\t x \u00A0 \u2028\n", "x"},  // ASCII and other white space mixed
      {"\x1F a \x1C", "\x1F a \x1C"},        // other controls are not white space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
    // is_blank holds exactly when trimming leaves nothing.
    EXPECT_EQ(is_blank(c.in), c.out.empty()) << c.in;
  }
}

TEST(AppendUtf8, EncodesEveryLength) {
  std::string out;
  // The five code points need one, two, three and four UTF-8 bytes; U+10FFFF is the highest code
  // point.
  for (char32_t cp : {U'A', U'\u00E9', U'\u4E2D', U'\U0001F60A', U'\U0010FFFF'})
    append_utf8(out, cp);
  EXPECT_EQ(out, "A\u00E9\u4E2D\U0001F60A\U0010FFFF");
}

}  // namespace
}  // namespace vellorin::onestore
