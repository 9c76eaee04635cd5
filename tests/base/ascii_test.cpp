#include "base/ascii.h"

#include <gtest/gtest.h>

namespace vellorin::base {
namespace {

TEST(AsciiIequals, IgnoresTheCaseOfAsciiLettersOnly) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"Host", "host", true},
      {".ONETOC2", ".onetoc2", true},
      {"", "", true},
      {"Host", "Hos", false},   // lengths differ
      {"Host", "Hosu", false},  // one letter differs
      {"@", "`", false},        // neighbours of 'A' and 'a', not letters
      {"[", "{", false},        // likewise after 'Z' and 'z'
      {"É", "é", false},        // not ASCII: compared as bytes
      {"caf\xC3\xA9", "CAF\xC3\xA9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace vellorin::base
