#include "lib/json_writer.h"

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
  };
  for (const auto& c : cases) {
    std::string out = "prefix:";
    append_json_string(out, c.raw);
    EXPECT_EQ(out, "prefix:" + c.json) << c.raw;
  }
}

}  // namespace
}  // namespace vellorin::engine
