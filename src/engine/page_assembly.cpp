#include "engine/page_assembly.h"

#include <bit>
#include <cstring>
#include <type_traits>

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

// Of the eight bytes at `p`, a mask whose lowest set bit is the top bit of
// the first byte below U+0020 (read little-endian), or zero when none is.
// Bytes of multi-byte sequences have the top bit set and never count; bits
// above the first may be set falsely by borrows.
std::uint64_t below_space_mask(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  std::uint64_t eight;
  std::memcpy(&eight, p, 8);
  return (eight - kOnes * 0x20) & ~eight & kHighs;
}

}  // namespace

std::uint64_t count_chars(std::string_view text) {
  std::uint64_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Runs of ASCII, nearly all of most text, go eight bytes at a time.
    while (pos + 8 <= text.size()) {
      std::uint64_t eight;
      std::memcpy(&eight, text.data() + pos, 8);
      if ((eight & 0x8080808080808080ull) != 0) break;
      count += 8;
      pos += 8;
    }
    if (pos == text.size()) break;
    pos += static_cast<unsigned char>(text[pos]) < 0x80 ? 1 : char_length(text, pos);
    ++count;
  }
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) pos += char_length(text, pos);
  return text.substr(0, pos);
}

void append_normalised(std::string_view text, std::string& out) {
  // One pass, line by line, straight onto the end of `out`. Control
  // characters are single bytes in UTF-8 and never occur inside a multi-byte
  // sequence, so the mapping can work byte by byte: CR, LF and VT end a line,
  // the other controls but tab and form feed become spaces.
  const std::size_t base = out.size();
  out.reserve(base + text.size() + 1);
  bool in_blank_run = false;
  std::size_t pos = 0;
  while (true) {
    const std::size_t line_start = out.size();
    std::size_t end = pos;
    for (; end < text.size(); ++end) {
      // Eight bytes at a time while none is a control character, then
      // straight to the first that is.
      while (end + 8 <= text.size()) {
        if (const std::uint64_t mask = below_space_mask(text.data() + end); mask != 0) {
          if constexpr (std::endian::native == std::endian::little) {
            end += static_cast<std::size_t>(std::countr_zero(mask) / 8);
          }
          break;
        }
        end += 8;
      }
      if (end == text.size()) break;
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
  const std::string_view added = std::string_view(out).substr(base);
  const std::string_view kept = trimmed(added);
  const auto front = static_cast<std::size_t>(kept.data() - added.data());
  const std::size_t length = kept.size();
  out.erase(base, front);
  out.resize(base + length);
}

std::string normalise_text(std::string_view text) {
  std::string out;
  append_normalised(text, out);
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

// Each object's text is normalised straight onto the end of its page's, in
// one buffer reused from page to page; a finished page's text is copied into
// big blocks that all the pages share. With `kRelease` the objects' memory
// is given back as the walk passes it, so that a large section is not held
// twice over.
template <bool kRelease>
AssembledPages assemble(
    std::conditional_t<kRelease, onestore::TextObjects&, const onestore::TextObjects&> objects) {
  AssembledPages result;
  std::vector<ReportPage>& pages = result.pages;
  pages.reserve(objects.titled() + 1);
  base::advise_huge_pages(pages.data(), pages.capacity() * sizeof(ReportPage));
  auto texts = std::make_shared<base::TextBlocks>();
  std::vector<base::HugePageBlock> spare;
  std::string page_text;  // the last page's text while it grows
  std::string title;
  // A finished page's characters are counted while its text is still at
  // hand; a page with a blank text shows its title instead.
  const auto finish_page = [&] {
    if (!pages.empty()) {
      ReportPage& page = pages.back();
      if (onestore::is_blank(page_text)) {
        page.text = page.title;
      } else {
        page.text = PageText::viewing(texts->append(page_text));
      }
      result.recovered_char_count += count_chars(page.text);
    }
    page_text.clear();
  };
  for (auto it = objects.begin(); it != objects.end(); ++it) {
    if constexpr (kRelease) {
      // The objects' blocks are filled again with the pages' texts.
      if (it.index() % 4096 == 0) {
        objects.release_before(it.index(), &spare);
        texts->reuse(spare);
      }
    }
    const onestore::TextObject object = *it;
    title.clear();
    if (object.title) append_normalised(*object.title, title);
    if (!title.empty()) {
      finish_page();
      append_normalised(object.text, page_text);
      pages.push_back(ReportPage{pages.size() + 1, make_page_title(title), {}, object.read_only});
      continue;
    }
    const std::size_t before = page_text.size();
    if (before > 0) page_text.push_back('\n');
    const std::size_t start = page_text.size();
    append_normalised(object.text, page_text);
    if (page_text.size() == start) {  // nothing to add
      page_text.resize(before);
      continue;
    }
    if (pages.empty()) {
      pages.push_back(ReportPage{1, make_page_title(page_text), {}, object.read_only});
    } else {
      pages.back().read_only = pages.back().read_only || object.read_only;
    }
  }
  finish_page();
  texts->drop_spare();
  result.texts = std::move(texts);
  return result;
}

}  // namespace

AssembledPages assemble_pages(const onestore::TextObjects& objects) {
  return assemble<false>(objects);
}

AssembledPages assemble_pages(onestore::TextObjects&& objects) {
  AssembledPages result = assemble<true>(objects);
  objects.clear();
  return result;
}

}  // namespace vellorin::engine
