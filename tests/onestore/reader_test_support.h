#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "fixtures/byte_writer.h"
#include "onestore/parsed_section.h"

namespace vellorin::onestore {

using SectionReader = Result<ParsedSection> (*)(ByteView);

// Reads a copy whose storage ends exactly at the last byte, so that the
// sanitizer build catches any read past the end of the file. A failed read
// fails the test.
inline ParsedSection read_exactly(const fixtures::ByteVec& built, SectionReader reader) {
  const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[built.size()]);
  std::copy(built.begin(), built.end(), exact.get());
  auto result = reader(ByteView(exact.get(), built.size()));
  EXPECT_TRUE(result) << result.error();
  return result ? std::move(*result) : ParsedSection{};
}

inline std::vector<std::string> texts(const ParsedSection& s) {
  std::vector<std::string> out;
  for (const TextObject t : s.text_objects) out.emplace_back(t.text);
  return out;
}

}  // namespace vellorin::onestore
