/*
 * Tests print_summary by rendering RecoveryReport values into a BufferWriter and comparing the
 * exact text. base_report fills the three header fields that every expected output starts with
 * (kHead). set_pages keeps page_count equal to the size of the page list, and summary_of turns the
 * writer's bytes into a string. The cases cover reports with no pages, tally lines with snippets,
 * snippets cut by characters rather than bytes, and the twenty-page listing limit.
 */
#include "engine/console_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellorin::engine {
namespace {

RecoveryReport base_report() {
  RecoveryReport r;
  r.source_path = "notes/Work.one";
  r.file_kind = ".one section file";
  r.parser_status = "Parsed it.";
  return r;
}

ReportAttachment attachment(std::string kind, bool inline_image) {
  ReportAttachment a;
  a.kind = std::move(kind);
  a.inline_image = inline_image;
  return a;
}

void set_pages(RecoveryReport& r, std::vector<ReportPage> pages) {
  r.pages = std::move(pages);
  // Setting the count from the list keeps the two from disagreeing.
  r.page_count = r.pages.size();
}

std::string summary_of(const RecoveryReport& r) {
  BufferWriter out;
  print_summary(r, out);
  return std::string(out.bytes().begin(), out.bytes().end());
}

constexpr const char* kHead =
    "Source     : notes/Work.one\n"
    "File kind  : .one section file\n"
    "Status     : Parsed it.\n";

TEST(PrintSummary, WithoutPages) {
  struct Case {
    const char* name;
    std::uint64_t objects_seen;
    bool password;
    std::string tail;
  };
  const std::string good_news =
      "\nGood news — I read your section file safely and left it exactly as it was.\n"
      "I could open the OneNote structure but didn't find recoverable page text in\n"
      "this particular file. It may be a table-of-contents file, an images/ink-only\n";
  // The closing sentence depends on the object count: a nonzero count is quoted, zero gives the
  // stub wording, and a password adds a short-form note.
  const std::vector<Case> cases = {
      {"objects seen", 12, false,
       "section, or store its text in a shape this pass doesn't yet read (I did see 12 "
       "object(s)).\n"},
      {"no objects: a stub", 0, false,
       "section, or a stub. If your notes live in another .one, point me at that one.\n"},
      {"password note, short form", 0, true,
       "section, or a stub. If your notes live in another .one, point me at that one.\n"
       "\nNote: this section has password-protected content, which I report but never\n"
       "decrypt or crack.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryReport r = base_report();
    r.objects_seen = c.objects_seen;
    r.has_password_protected_content = c.password;
    // Attachments and catalogued objects are not mentioned without pages.
    r.attachments = {attachment("PNG", true)};
    r.catalogued_objects = {CataloguedObject{1, 10, "present-not-extracted", "why"}};
    EXPECT_EQ(summary_of(r), kHead + good_news + c.tail);
  }
}

TEST(PrintSummary, WithPagesTalliesNotesAndSnippets) {
  RecoveryReport r = base_report();
  r.objects_seen = 40;
  r.recovered_char_count = 321;
  r.has_password_protected_content = true;
  r.attachments = {attachment("PNG", true), attachment("PDF", false), attachment("JPEG", true)};
  r.catalogued_objects = {CataloguedObject{1, 10, "present-not-extracted", "why"},
                          CataloguedObject{2, 20, "present-not-extracted", "why"}};
  std::string long_text;
  // Each "line N " is 7 characters, so the 60-character snippet is eight of them plus "line".
  // Newlines become spaces in the snippet.
  for (int i = 0; i < 20; ++i) long_text += "line " + std::to_string(i) + "\n";  // > 60 chars
  // A page whose body equals its title gets no snippet line. Other snippets end in "…" even when
  // short, as "Short body…" shows. The index is right-aligned to three places after two spaces, so
  // 1234 pushes the dot right.
  set_pages(r, {
                   {7, "Only a title", "Only a title", false},
                   {1234, "Long page", long_text, true},
                   {8, "Short", "Short\nbody", false},
                   {9, "\xC3\xA9t\xC3\xA9", std::string(140, 'x'), false},
               });
  const std::string expected =
      std::string(kHead) +
      "Pages      : 4\n"
      "Objects    : 40\n"
      "Recovered  : 321 characters of text\n"
      "Attachments: 3 embedded file(s) recovered (2 image(s), 1 other) — saved with the HTML "
      "export\n"
      "           : 2 embedded object(s) present but not a recognised file type (listed honestly, "
      "not extracted)\n"
      "\nNote: this section has password-protected content. I report it honestly but\n"
      "never decrypt or crack it — its readable pages are still recovered above.\n"
      "\nRecovered pages:\n"
      "    7. Only a title\n"
      "  1234. Long page\n"
      "       line 0 line 1 line 2 line 3 line 4 line 5 line 6 line 7 line…\n"
      "    8. Short\n"
      "       Short body…\n"
      "    9. \xC3\xA9t\xC3\xA9\n"
      "       " +
      std::string(60, 'x') + "…\n";
  EXPECT_EQ(summary_of(r), expected);
}

TEST(PrintSummary, SnippetCountsCharactersNotBytes) {
  RecoveryReport r = base_report();
  std::string text;
  // Each é is two bytes, so 70 characters take 140 bytes and the snippet keeps 60 characters,
  // which is 120 bytes.
  for (int i = 0; i < 70; ++i) text += "\xC3\xA9";
  set_pages(r, {{1, "T", text, false}});
  std::string snippet;
  for (int i = 0; i < 60; ++i) snippet += "\xC3\xA9";
  const std::string out = summary_of(r);
  EXPECT_TRUE(out.ends_with("    1. T\n       " + snippet + "…\n")) << out;
}

TEST(PrintSummary, ListsOnlyTheFirstTwentyPages) {
  struct Case {
    std::size_t pages;
    const char* last_line;
  };
  // Twenty pages are listed in full. Beyond that, a final line counts the rest: 21 pages give "1
  // more" and 25 give "5 more".
  const std::vector<Case> cases = {
      {20, "   20. Page 20\n"},
      {21, "  … and 1 more (see the report/export).\n"},
      {25, "  … and 5 more (see the report/export).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages);
    RecoveryReport r = base_report();
    std::vector<ReportPage> pages;
    for (std::size_t i = 1; i <= c.pages; ++i) {
      const std::string title = "Page " + std::to_string(i);
      pages.push_back({i, title, title, false});
    }
    set_pages(r, pages);
    const std::string out = summary_of(r);
    EXPECT_TRUE(out.ends_with(c.last_line)) << out;
    EXPECT_NE(out.find("   20. Page 20\n"), std::string::npos);
    EXPECT_EQ(out.find("   21. Page 21\n"), std::string::npos);
    // Without attachments, catalogued objects or a password there is no such line.
    EXPECT_EQ(out.find("Attachments:"), std::string::npos);
    // This is the prefix of the catalogued-objects continuation line.
    EXPECT_EQ(out.find("           :"), std::string::npos);
    EXPECT_EQ(out.find("Note:"), std::string::npos);
  }
}

}  // namespace
}  // namespace vellorin::engine
