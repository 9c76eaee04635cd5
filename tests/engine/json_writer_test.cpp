#include "engine/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace vellorin::engine {
namespace {

// Plain runs are copied whole, so the cases put escapes and broken UTF-8 at
// the start, the end and between runs.
TEST(JsonString, EscapesAndReplacesAtEveryPositionOfARun) {
  const struct {
    std::string raw;
    std::string json;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\"quoted\"", R"("\"quoted\"")"},
      {"a\\b\bc\td\ne\ff\rg", R"("a\\b\bc\td\ne\ff\rg")"},
      {std::string("\x01mid\x1f") + std::string(1, '\0'), R"("\u0001mid\u001f\u0000")"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80\""},
      // Each maximal ill-formed subpart becomes one U+FFFD.
      {"\xFFstart", "\"\xEF\xBF\xBDstart\""},
      {"end\xC3", "\"end\xEF\xBF\xBD\""},
      {"a\xE2\x80z\xED\xA0\x80q", "\"a\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDq\""},
      {"\xF4\x90\x80\x80\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\\\"\""},
      // The edges of the two- and three-byte forms: the largest of each
      // passes; an overlong form, a lead without its continuations (before
      // ASCII or at the end) does not.
      {"\xDF\xBF\xEF\xBF\xBF\xE1\x80\x80", "\"\xDF\xBF\xEF\xBF\xBF\xE1\x80\x80\""},
      {"\xE0\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC2"
       "A\xE1\x80",
       "\"\xEF\xBF\xBD"
       "A\xEF\xBF\xBD\""},
      {"\xE1"
       "AB",
       "\"\xEF\xBF\xBD"
       "AB\""},
  };
  for (const auto& c : cases) {
    std::string out = "prefix:";
    append_json_string(out, c.raw);
    EXPECT_EQ(out, "prefix:" + c.json) << c.raw;
  }
}

// Plain bytes are passed over several at a time: every byte value that is
// not plain must be caught in every place of such a run.
TEST(JsonString, EveryByteValueInEveryPlaceOfALongRun) {
  const auto escaped = [](unsigned char b) -> std::string {
    switch (b) {
      case '"':
        return "\\\"";
      case '\\':
        return "\\\\";
      case '\b':
        return "\\b";
      case '\t':
        return "\\t";
      case '\n':
        return "\\n";
      case '\f':
        return "\\f";
      case '\r':
        return "\\r";
      default:
        break;
    }
    if (b < 0x20) {
      const char* hex = "0123456789abcdef";
      return std::string("\\u00") + hex[b >> 4] + hex[b & 15];
    }
    if (b >= 0x80) return "\xEF\xBF\xBD";  // a lone byte of a multi-byte sequence
    return std::string(1, static_cast<char>(b));
  };
  for (int b = 0; b < 256; ++b) {
    for (std::size_t at = 0; at < 17; ++at) {
      std::string raw(17, 'x');
      raw[at] = static_cast<char>(b);
      std::string out;
      append_json_string(out, raw);
      ASSERT_EQ(out, "\"" + std::string(at, 'x') + escaped(static_cast<unsigned char>(b)) +
                         std::string(16 - at, 'x') + "\"")
          << b << " at " << at;
    }
  }
}

}  // namespace
}  // namespace vellorin::engine
