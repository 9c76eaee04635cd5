#include "lib/page_assembly.h"

#include "base/utf8.h"
#include "onestore/text_decoding.h"

namespace vellorin::engine {

namespace {

constexpr std::string_view kUntitledPage = "Untitled page";
constexpr std::size_t kTitleMaxChars = 120;
constexpr std::size_t kTitleKeptChars = 117;
constexpr std::string_view kEllipsis = "\u2026";

// A byte that starts no well-formed sequence counts as one character, so
// malformed text is still walked one byte at a time and never cut short.
std::size_t char_length(std::string_view text, std::size_t pos) {
  const base::Utf8Step step = base::utf8_step(text, pos);
  return step.valid ? step.length : 1;
}

std::string_view trimmed(std::string_view text) { return onestore::trim_unicode_whitespace(text); }

}  // namespace

std::uint64_t count_chars(std::string_view text) {
  std::uint64_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += char_length(text, pos)) ++count;
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) pos += char_length(text, pos);
  return text.substr(0, pos);
}

std::string normalise_text(std::string_view text) {
  // One pass, line by line, straight into the result. Control characters are
  // single bytes in UTF-8 and never occur inside a multi-byte sequence, so
  // the mapping can work byte by byte: CR, LF and VT end a line, the other
  // controls but tab and form feed become spaces.
  std::string out;
  out.reserve(text.size() + 1);
  bool in_blank_run = false;
  std::size_t pos = 0;
  while (true) {
    const std::size_t line_start = out.size();
    std::size_t end = pos;
    for (; end < text.size(); ++end) {
      const auto b = static_cast<unsigned char>(text[end]);
      if (b >= 0x20) continue;
      if (b == 0x0A || b == 0x0B || b == 0x0D) break;
      if (b <= 0x08 || b >= 0x0E) {
        out.append(text.substr(pos, end - pos));
        out.push_back(' ');
        pos = end + 1;
      }
    }
    out.append(text.substr(pos, end - pos));
    if (!onestore::is_blank(std::string_view(out).substr(line_start))) {
      out.push_back('\n');
      in_blank_run = false;
    } else {
      out.resize(line_start);
      // A run of blank lines keeps exactly one empty line.
      if (!in_blank_run) out.push_back('\n');
      in_blank_run = true;
    }
    if (end >= text.size()) break;
    pos = end + 1;
  }
  const std::string_view kept = trimmed(out);
  const auto front = static_cast<std::size_t>(kept.data() - out.data());
  const std::size_t length = kept.size();
  out.erase(0, front);
  out.resize(length);
  return out;
}

std::string make_page_title(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = trimmed(line);
  if (line.empty()) return std::string(kUntitledPage);
  if (count_chars(line) > kTitleMaxChars) {
    std::string title(first_chars(line, kTitleKeptChars));
    title.append(kEllipsis);
    return title;
  }
  return std::string(line);
}

namespace {

// Each object's own text is released as soon as it has been taken in, so
// that a large section is not held twice over.
template <bool kConsume, class Objects>
AssembledPages assemble(Objects& objects) {
  AssembledPages result;
  std::vector<ReportPage>& pages = result.pages;
  for (auto& object : objects) {
    std::string text = normalise_text(object.text);
    const std::string title = object.title ? normalise_text(*object.title) : std::string();
    const bool read_only = object.read_only;
    if constexpr (kConsume) object = onestore::TextObject{};
    if (!title.empty()) {
      pages.push_back(
          ReportPage{pages.size() + 1, make_page_title(title), std::move(text), read_only});
    } else if (text.empty()) {
      continue;
    } else if (pages.empty()) {
      std::string page_title = make_page_title(text);
      pages.push_back(ReportPage{1, std::move(page_title), std::move(text), read_only});
    } else {
      ReportPage& last = pages.back();
      if (!last.text.empty()) last.text.push_back('\n');
      last.text.append(text);
      last.read_only = last.read_only || read_only;
    }
  }
  for (ReportPage& page : pages) {
    if (onestore::is_blank(page.text)) page.text = page.title;
    result.recovered_char_count += count_chars(page.text);
  }
  return result;
}

}  // namespace

AssembledPages assemble_pages(const std::vector<onestore::TextObject>& objects) {
  return assemble<false>(objects);
}

AssembledPages assemble_pages(onestore::TextObjects&& objects) {
  AssembledPages result = assemble<true>(objects);
  objects.clear();
  return result;
}

}  // namespace vellorin::engine
