#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/huge_page_block.h"
#include "onestore/parsed_section.h"

namespace vellorin::engine {

// A page's text: a string of its own, or, as assembly makes it, a view into
// the texts assembled with it (AssembledPages::texts, which the report then
// holds): a section's pages are then a few big blocks rather than an
// allocation each.
class PageText {
 public:
  PageText() = default;
  PageText(std::string text) : own_(std::move(text)) {}  // NOLINT: a string is a text
  PageText(const char* text) : own_(text) {}             // NOLINT
  static PageText viewing(std::string_view kept) {
    PageText text;
    text.view_ = kept;
    text.viewing_ = true;
    return text;
  }

  std::string_view view() const { return viewing_ ? view_ : std::string_view(own_); }
  operator std::string_view() const { return view(); }  // NOLINT
  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }

  friend bool operator==(const PageText& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const PageText& text) {
    return out << text.view();
  }

 private:
  std::string own_;
  std::string_view view_;
  bool viewing_ = false;
};

struct ReportPage {
  std::uint64_t index = 0;  // 1-based
  std::string title;        // never empty
  PageText text;            // normalised; never blank after assembly
  bool read_only = false;
};

struct AssembledPages {
  std::vector<ReportPage> pages;
  std::uint64_t recovered_char_count = 0;
  std::shared_ptr<const base::TextBlocks> texts;  // what the pages' texts view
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
