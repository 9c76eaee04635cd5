#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "onestore/parsed_section.h"

namespace vellorin::engine {

struct ReportPage {
  std::uint64_t index = 0;  // 1-based
  std::string title;        // never empty
  std::string text;         // normalised; never blank after assembly
  bool read_only = false;
};

struct AssembledPages {
  std::vector<ReportPage> pages;
  std::uint64_t recovered_char_count = 0;
};

std::string normalise_text(std::string_view text);
// The same, appended to `out`.
void append_normalised(std::string_view text, std::string& out);
std::string make_page_title(std::string_view text);
AssembledPages assemble_pages(const onestore::TextObjects& objects);
// The same, giving back the objects' memory as it goes and leaving `objects`
// empty.
AssembledPages assemble_pages(onestore::TextObjects&& objects);

// Number of Unicode scalar values in UTF-8 text. A byte that does not begin a
// valid sequence counts as one character.
std::uint64_t count_chars(std::string_view text);

// The first `count` characters of UTF-8 text (all of it when shorter), counted
// as `count_chars` counts them.
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace vellorin::engine
