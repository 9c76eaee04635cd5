/*
 * Checks the text clean-up and page building used for recovered notes. Normalising turns control
 * characters into a space or a line break, keeps tab, form feed and 0x7F, folds runs of blank
 * lines into one empty line and trims the whole text. Titles are the trimmed first line, cut to at
 * most 120 characters, and counting treats each stray byte as one character. assemble_pages is
 * given text objects in order: a titled object starts a page, untitled ones join the current page
 * after a line break, blank ones are skipped, and read-only sticks to a page. It must give the
 * same pages whether it keeps its input or consumes it.
 */
#include "engine/page_assembly.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vellorin::engine {
namespace {

using onestore::TextObjects;

// Builds `unit` n times over; the long runs below rely on it.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(unit);
  return out;
}

// Vertical tab and CR alone each become a line break, and CR LF becomes two, which is one empty
// line. Other characters below 0x20 become a space. White-space-only lines, no-break and em spaces
// included, count as blank. Indentation inside the text is kept; only the ends of the whole text
// are trimmed.
TEST(NormaliseText, ControlCharactersLinesAndBlankRuns) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"a\vb", "a\nb"},
      {"a\rb", "a\nb"},
      {"a\r\nb", "a\n\nb"},  // CR LF gives an empty line between its neighbours
      {"a\x07"
       "b",
       "a b"},
      {std::string("a\0b", 3), "a b"},
      {"a\x0E"
       "b\x1F"
       "c",
       "a b c"},
      {"a\tb", "a\tb"},
      {"a\fb", "a\fb"},
      {"a\n\n\n\nb", "a\n\nb"},
      {"a\n  \n\t\n   \nb", "a\n\nb"},
      {"a\n\xC2\xA0\n\xE2\x80\x83\nb", "a\n\nb"},  // no-break and em spaces are white space
      {"  indented\n    inner  \nend  ", "indented\n    inner  \nend"},
      {"\n\n x \n\n", "x"},
      {std::string("\0\x01\x02", 3), ""},
      {"caf\xC3\xA9\n\n\nna\xC3\xAFve \xE2\x80\x94 ok",
       "caf\xC3\xA9\n\nna\xC3\xAFve \xE2\x80\x94 ok"},
      {"\x7F", "\x7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(normalise_text(c.in), c.out);
    // Appended, the text is normalised and trimmed alone; what was there stays.
    std::string joined = " kept \n";
    // The appended part is trimmed on its own: "\n\n x \n\n" adds only "x", giving " kept \nx",
    // and the leading " kept " is left as it was.
    append_normalised(c.in, joined);
    EXPECT_EQ(joined, " kept \n" + c.out);
  }
}

// Runs without control characters are passed over several bytes at a time:
// every control character must still be caught in every place of such a
// run, and no byte of a multi-byte sequence taken for one.
TEST(NormaliseText, EveryControlCharacterInEveryPlaceOfALongRun) {
  // Byte count: 'x' (1) + é (2) + 15 'x' + em dash (3) + 'x' (1) = 22.
  const std::string run = "x\xC3\xA9" + repeat("x", 15) + "\xE2\x80\x94x";  // 22 bytes
  for (int c = 0; c < 0x20; ++c) {
    // LF, VT and CR map to "\n". A lone CR gives one line break here, because no LF follows it.
    // Tab and form feed stay as they are, and every other control character becomes a space.
    const std::string replaced = c == 0x0A || c == 0x0B || c == 0x0D ? "\n"
                                 : c == 0x09 || c == 0x0C            ? std::string(1, char(c))
                                                                     : " ";
    // Inside the run only, so that the trimming of the whole text plays no part.
    for (std::size_t at = 1; at < run.size(); ++at) {
      const auto byte = static_cast<unsigned char>(run[at]);
      // Continuation bytes (10xxxxxx) are skipped, so an insert never splits a character; at 2,
      // the second byte of é, nothing is inserted.
      if ((byte & 0xC0) == 0x80) continue;  // not between two characters
      std::string text = run;
      text.insert(at, 1, static_cast<char>(c));
      std::string expected = run;
      expected.insert(at, replaced);
      EXPECT_EQ(normalise_text(text), expected) << "control " << c << " at " << at;
    }
  }
}

// Only the first line counts, so "\nsecond line" has an empty title and gets "Untitled page". Over
// 120 characters, the title keeps 117 and adds the one-character ellipsis: 121 'a's give 117 'a's
// plus "…". 120 four-byte emoji are 480 bytes but only 120 characters, so they stay whole.
TEST(MakePageTitle, FirstLineTrimmedAndShortened) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string a120 = repeat("a", 120);
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::vector<Case> cases = {
      {"", "Untitled page"},
      {"  \t ", "Untitled page"},
      {"\nsecond line", "Untitled page"},
      {"x\r\ny", "x"},
      {"  Hello  \nworld", "Hello"},
      {"only\r", "only"},
      {a120, a120},
      {a120 + "b", repeat("a", 117) + ellipsis},
      {"   " + a120 + "   ", a120},                                   // trimmed before counting
      {repeat("\xC3\xA9", 121), repeat("\xC3\xA9", 117) + ellipsis},  // characters, not bytes
      {repeat("a", 119) + "\xF0\x9F\x93\x93\xF0\x9F\x93\x93", repeat("a", 117) + ellipsis},
      {repeat("\xF0\x9F\x93\x93", 120), repeat("\xF0\x9F\x93\x93", 120)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    const std::string title = make_page_title(c.in);
    EXPECT_EQ(title, c.out);
    EXPECT_LE(count_chars(title), 120u);
  }
}

// Each complete UTF-8 sequence counts once, and each byte outside one counts on its own. In the
// mixed run, the 'a', 'b', 'c' and 'd' runs give 9+8+16+7, é and 0xFF give 1 each, and the cut-off
// E2 80 gives 2, for 44 in all.
TEST(CountChars, CountsScalarValuesAndEachStrayByte) {
  EXPECT_EQ(count_chars(""), 0u);
  EXPECT_EQ(count_chars("abc"), 3u);
  EXPECT_EQ(count_chars("\xC3\xA9\xE2\x80\x94\xF0\x9F\x93\x93"), 3u);
  EXPECT_EQ(count_chars("\xFF\xFE"
                        "a"),
            3u);
  EXPECT_EQ(count_chars("\xE2\x80"), 2u);  // truncated sequence: two stray bytes
  // Long ASCII runs on either side of other characters and stray bytes.
  EXPECT_EQ(count_chars(repeat("a", 9) + "\xC3\xA9" + repeat("b", 8) + "\xFF" + repeat("c", 16) +
                        "\xE2\x80" + repeat("d", 7)),
            9u + 1 + 8 + 1 + 16 + 2 + 7);
  // first_chars counts characters, not bytes: 3 gives é, 'b' and the em dash, six bytes. A count
  // past the end gives the whole text.
  EXPECT_EQ(first_chars("\xC3\xA9"
                        "b\xE2\x80\x94"
                        "d",
                        3),
            "\xC3\xA9"
            "b\xE2\x80\x94");
  EXPECT_EQ(first_chars("ab", 60), "ab");
  EXPECT_EQ(first_chars("ab", 0), "");
}

// One page as the test expects it.
struct ExpectedPage {
  std::string title;
  std::string text;
  bool read_only;
};

// One input text object: its body, an optional title, and whether it is read-only.
struct Object {
  std::string text;
  std::optional<std::string> title;
  bool read_only = false;
};

// char_count is the expected recovered_char_count.
struct AssemblyCase {
  const char* name;
  std::vector<Object> objects;
  std::vector<ExpectedPage> pages;
  std::uint64_t char_count;
};

Object object(std::string text, std::optional<std::string> title = std::nullopt,
              bool read_only = false) {
  return Object{std::move(text), std::move(title), read_only};
}

// Turns test Objects into the TextObjects input, passing each title as a view or nullopt.
TextObjects held(const std::vector<Object>& objects) {
  TextObjects out;
  for (const Object& o : objects) {
    out.push_back(o.text, o.title ? std::optional<std::string_view>(*o.title) : std::nullopt,
                  o.read_only);
  }
  return out;
}

// The character count covers the page texts, joining line breaks included. For example, "First
// line\nmore" plus "next" gives "First line\nmore\nnext", which is 20. A title-only page counts
// its title: "Café" is 4 characters, not 5 bytes. The three read-only pages "a\nb", "c\nd" and
// "e\nf" give 9.
TEST(AssemblePages, DecidesWhereEachPageStarts) {
  const std::vector<AssemblyCase> cases = {
      {"no objects", {}, {}, 0},
      {"only blank objects", {object(" \x01 "), object("", "\x02 \x03"), object("\r\n\t")}, {}, 0},
      {"untitled first object starts page one, later ones append",
       {object("First line\nmore"), object("  next  ")},
       {{"First line", "First line\nmore\nnext", false}},
       20},
      {"untitled text after an empty titled page gets no leading line break",
       {object("", "Heading"), object("body")},
       {{"Heading", "body", false}},
       4},
      {"a title of control characters is no title",
       {object("hello", "\x01\x02 \x1F")},
       {{"hello", "hello", false}},
       5},
      {"title-only page takes its title as text and counts it",
       {object("   ", "Caf\xC3\xA9")},
       {{"Caf\xC3\xA9", "Caf\xC3\xA9", false}},
       4},
      {"title from the first line of a CR LF title",
       {object("z", "x\r\ny")},
       {{"x", "z", false}},
       1},
      {"read-only sticks to a page; a new titled page starts fresh",
       {object("a", "T1", true), object("b", std::nullopt, false), object("c", "T2", false),
        object("d", std::nullopt, false), object("e", "T3", false),
        object("f", std::nullopt, true)},
       {{"T1", "a\nb", true}, {"T2", "c\nd", false}, {"T3", "e\nf", true}},
       9},
      {"writable first page stays writable",
       {object("a", "T1", false), object("b")},
       {{"T1", "a\nb", false}},
       3},
      {"blank objects between pages are skipped",
       {object("one", "P1"), object("  "), object("two", "P2"), object("three")},
       {{"P1", "one", false}, {"P2", "two\nthree", false}},
       12},
      {"long untitled text gives a shortened title",
       {object(repeat("w", 130))},
       {{repeat("w", 117) + "\xE2\x80\xA6", repeat("w", 130), false}},
       130},
      {"texts are normalised before they join",
       {object("a\n\n\n\nb", "  T  "), object("c\x07"
                                              "d")},
       {{"T", "a\n\nb\nc d", false}},
       8},
  };
  for (const AssemblyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const AssembledPages result = assemble_pages(held(c.objects));
    ASSERT_EQ(result.pages.size(), c.pages.size());
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      const ReportPage& page = result.pages[i];
      // Page indices start at 1.
      EXPECT_EQ(page.index, i + 1);
      EXPECT_EQ(page.title, c.pages[i].title);
      EXPECT_EQ(page.text, c.pages[i].text);
      EXPECT_EQ(page.read_only, c.pages[i].read_only);
    }
    EXPECT_EQ(result.recovered_char_count, c.char_count);
  }
}

// A section large enough that the objects fill several blocks, which the
// consuming assembly gives back as it passes them: both ways must give the
// same pages, the one whose text spans the blocks included.
TEST(AssemblePages, GivingBackTheObjectsAsItGoesChangesNothing) {
  TextObjects kept;
  TextObjects consumed;
  const std::string long_text = repeat("line of a long page\r\n", 200'000);  // ~4 MB
  std::uint64_t expected_pages = 0;
  for (std::size_t i = 0; i < 300'000; ++i) {
    // "text i\x01 " normalises to "text i": the control becomes a space, then trimming removes the
    // spaces. That leaves 12 characters once joined with "\n".
    const std::string text = i == 150'000 ? long_text : "text " + std::to_string(i) + "\x01 ";
    const std::optional<std::string> title =
        i % 7 == 0 ? std::optional<std::string>("Page " + std::to_string(i)) : std::nullopt;
    expected_pages += title ? 1 : 0;
    kept.push_back(text, title, i % 5 == 0);
    consumed.push_back(text, title, i % 5 == 0);
  }
  const AssembledPages expected = assemble_pages(kept);
  // Moving the objects in makes assembly consume them, and the check after it expects them
  // emptied.
  const AssembledPages got = assemble_pages(std::move(consumed));
  EXPECT_TRUE(consumed.empty());
  ASSERT_EQ(got.pages.size(), expected_pages);
  ASSERT_EQ(got.pages.size(), expected.pages.size());
  EXPECT_EQ(got.recovered_char_count, expected.recovered_char_count);
  for (std::size_t i = 0; i < got.pages.size(); ++i) {
    ASSERT_EQ(got.pages[i].title, expected.pages[i].title) << i;
    ASSERT_EQ(got.pages[i].text, expected.pages[i].text) << i;
    ASSERT_EQ(got.pages[i].read_only, expected.pages[i].read_only) << i;
  }
  // Titles fall on multiples of 7, so page 21428 (150000 / 7, rounded down) starts at object
  // 149996. It holds objects 149996–149999, the long text at 150000, and 150001–150002. Its size
  // is 4×12 + 200000×21 − 2 + 2×12: each "\r\n" becomes "\n\n" and the trailing pair is trimmed.
  const std::string_view spanning = got.pages[150'000 / 7].text;
  const std::string_view start =
      "text 149996\ntext 149997\ntext 149998\ntext 149999\nline of a long page\n\nline";
  EXPECT_EQ(spanning.substr(0, start.size()), start);
  EXPECT_EQ(spanning.size(), 4 * 12 + 200'000 * 21 - 2 + 2 * 12);
}

// Assembled texts live in blocks of their own that the pages' holder keeps:
// they outlive the objects they came from.
TEST(AssemblePages, TextsOutliveTheObjects) {
  // The pages are copied out and the shared text holder is kept, then the objects and the
  // assembled result go out of scope. The text must still read correctly afterwards.
  std::vector<ReportPage> pages;
  std::shared_ptr<const base::TextBlocks> texts;
  {
    TextObjects objects = held({object("body\r\ntext", "Title"), object("more")});
    AssembledPages assembled = assemble_pages(std::move(objects));
    pages = assembled.pages;
    texts = std::move(assembled.texts);
  }
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].text, "body\n\ntext\nmore");
  ReportPage copy = pages[0];
  pages.clear();
  EXPECT_EQ(copy.text, "body\n\ntext\nmore");
}

}  // namespace
}  // namespace vellorin::engine
