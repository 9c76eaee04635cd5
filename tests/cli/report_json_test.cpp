// The JSON report of one small export, byte for byte: key order, two-space
// indentation, string escapes and the values the HTML step fills in.

#include <gtest/gtest.h>

#include <cstdio>

#include "cli/cli_harness.h"

namespace vellorin::cli_testing {
namespace {

// A JSON string literal: quote, backslash and the short control escapes, every
// other control character as \u00xx, everything else as its UTF-8 bytes.
std::string json_string(std::string_view text) {
  // Each byte is escaped on its own, so multibyte UTF-8 sequences pass through unchanged.
  std::string s = "\"";
  for (const char ch : text) {
    // The cast to unsigned matters: as plain char, a UTF-8 byte such as 0xC3 would be negative,
    // fall below 0x20 and be escaped as if it were a control character.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\b':
        s += "\\b";
        break;
      case '\t':
        s += "\\t";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\f':
        s += "\\f";
        break;
      case '\r':
        s += "\\r";
        break;
      default:
        if (c < 0x20) {
          char buffer[8];
          // Six characters plus the terminating null fit in the eight-byte buffer.
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          s += buffer;
        } else {
          s += ch;
        }
    }
  }
  return s + "\"";
}

// Characters (Unicode scalar values) in UTF-8 text.
std::size_t char_count(std::string_view utf8) {
  std::size_t n = 0;
  // Counts every byte that is not a continuation byte (10xxxxxx); "Ü" is the two bytes C3 9C, of
  // which only C3 is counted, so it adds one.
  for (const char ch : utf8) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}

TEST(ReportJson, SmallExportMatchesByteForByte) {
  // Quote, backslash and tab together exercise the short escapes in a title.
  const std::string title1 = "Say \"hi\" \\ now\tplease";
  // Form feed takes the short escape "\f", while DEL is written raw; the non-ASCII letters check
  // that UTF-8 stays unescaped.
  const std::string text1 = "Line one\nÜnïcødé\f\x7f end";  // the two paragraphs joined
  const std::string title2 = "Second";                      // no paragraph: the text is the title
  // The second page has no paragraphs. The three bytes match no known signature, so they are
  // listed under catalogued_objects and not among the attachments.
  const ByteVec section = fixtures::package_with_pages(
      {{title1, {"Line one", "Ünïcødé\f\x7f end"}}, {title2, {}}}, {png_blob(), {1, 2, 3}});

  Sandbox box;
  // Quotes in the file name check that source_path is escaped as well.
  const std::string input = "notes \"q\".one";
  box.put_input(input, section);
  const ProcessResult r =
      box.run({"--vellor-run", "--file", input, "--export-dir", "out", "--report", "report.json"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  // recovered_char_count adds the characters of page one's joined text to page two's text, which
  // falls back to its title; titles are not counted separately.
  const std::string expected =
      "{\n"
      "  \"source_path\": " +
      json_string(input) +
      ",\n"
      "  \"parser_status\": \"Parsed a OneDrive-format OneNote package (.one section file) "
      "read-only from the [MS-ONESTORE]/[MS-FSSHTTPB]/[MS-ONE] open specs; local-only, no "
      "upload.\",\n"
      "  \"file_kind\": \".one section file\",\n"
      "  \"page_count\": 2,\n"
      "  \"objects_seen\": 4,\n"
      "  \"has_password_protected_content\": false,\n"
      "  \"recovered_char_count\": " +
      std::to_string(char_count(text1) + char_count(title2)) +
      ",\n"
      "  \"pages\": [\n"
      "    {\n"
      "      \"index\": 1,\n"
      "      \"title\": \"Say \\\"hi\\\" \\\\ now\\tplease\",\n"
      "      \"text\": \"Line one\\nÜnïcødé\\f\x7f end\",\n"
      "      \"read_only\": false\n"
      "    },\n"
      "    {\n"
      "      \"index\": 2,\n"
      "      \"title\": \"Second\",\n"
      "      \"text\": \"Second\",\n"
      "      \"read_only\": false\n"
      "    }\n"
      "  ],\n"
      "  \"attachments\": [\n"
      "    {\n"
      "      \"file_name\": \"attachment-001.png\",\n"
      "      \"kind\": \"PNG\",\n"
      "      \"size\": 16,\n"
      "      \"sha256\": \"02a3e298f1533f62558c58e4c70edcab9af5a50d62d925fd5390942020fb0fb8\",\n"
      "      \"inline_image\": true,\n"
      "      \"written_as\": \"original\",\n"
      "      \"written_bytes\": 16\n"
      "    }\n"
      "  ],\n"
      "  \"catalogued_objects\": [\n"
      "    {\n"
      "      \"index\": 1,\n"
      "      \"size\": 3,\n"
      "      \"status\": \"present-not-extracted\",\n"
      "      \"reason\": \"embedded object present but its format was not recognised by file "
      "signature — reported, not extracted (never guessed)\"\n"
      "    }\n"
      "  ],\n"
      "  \"limitations\": [\n"
      "    \"Embedded images and file attachments are extracted when their format is recognised "
      "by file signature; anything unrecognised is listed as present-but-not-extracted (never "
      "guessed). Ink (handwriting) strokes are noted, not converted to text.\",\n"
      "    \"Rich formatting (bold/colour/fonts) and exact page/section hierarchy are simplified "
      "to readable plain text.\",\n"
      "    \"OneNote-for-Windows-10 (UWP) notebooks live in a local cache, not standalone .one "
      "files; this tool targets .one section files (OneNote 2016 / desktop and "
      "OneDrive-downloaded copies).\",\n"
      "    \"OneDrive-format sections: page order follows the file's internal storage order, and "
      "password-protection markers are not yet detected in this container (nothing is ever "
      "decrypted either way).\"\n"
      "  ]\n"
      "}\n";
  // Compared as a whole string, so indentation, key order and the final newline all count.
  EXPECT_EQ(box.read("report.json"), expected);
  box.expect_tmp_empty();
}

// A section without pages or embedded files still has every key, with empty
// lists written as "[]", and a revision store's three limitations.
TEST(ReportJson, EmptyRevisionStoreKeepsEveryKey) {
  // The upper-case ending is still taken as a table of contents, and the input is given by
  // position with the short "-r" form of --report.
  Sandbox box;
  box.put_input("empty.ONETOC2", fixtures::revision_store_with_pages({}));
  const ProcessResult r = box.run({"--vellor-run", "empty.ONETOC2", "-r", "r.json"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Empty lists stay on one line as "[]", and the revision store's first limitation replaces the
  // extraction sentence, leaving three where the package above has four.
  const std::string expected =
      "{\n"
      "  \"source_path\": \"empty.ONETOC2\",\n"
      "  \"parser_status\": \"Parsed a Microsoft ONESTORE revision store (.onetoc2 table of "
      "contents) read-only from the [MS-ONESTORE]/[MS-ONE] open specs; local-only, no upload.\",\n"
      "  \"file_kind\": \".onetoc2 table of contents\",\n"
      "  \"page_count\": 0,\n"
      "  \"objects_seen\": 0,\n"
      "  \"has_password_protected_content\": false,\n"
      "  \"recovered_char_count\": 0,\n"
      "  \"pages\": [],\n"
      "  \"attachments\": [],\n"
      "  \"catalogued_objects\": [],\n"
      "  \"limitations\": [\n"
      "    \"Embedded images, file attachments and ink (handwriting) in this desktop "
      "revision-store file are not extracted, and this pass does not detect or list them "
      "individually either — so if any are in there, nothing above accounts for them. Extraction "
      "works for OneDrive-format sections. Saying so plainly is better than a list you might "
      "trust.\",\n"
      "    \"Rich formatting (bold/colour/fonts) and exact page/section hierarchy are simplified "
      "to readable plain text.\",\n"
      "    \"OneNote-for-Windows-10 (UWP) notebooks live in a local cache, not standalone .one "
      "files; this tool targets .one section files (OneNote 2016 / desktop and "
      "OneDrive-downloaded copies).\"\n"
      "  ]\n"
      "}\n";
  // The summary for a file without pages replaces the page listing with its explanatory paragraph,
  // and ends with the report line and kDone.
  EXPECT_EQ(box.read("r.json"), expected);
  // The summary's shape for a file without pages.
  EXPECT_EQ(r.out,
            kBanner +
                "Source     : empty.ONETOC2\n"
                "File kind  : .onetoc2 table of contents\n"
                "Status     : Parsed a Microsoft ONESTORE revision store (.onetoc2 table of "
                "contents) read-only from the [MS-ONESTORE]/[MS-ONE] open specs; local-only, "
                "no upload.\n"
                "\nGood news — I read your section file safely and left it exactly as it was.\n"
                "I could open the OneNote structure but didn't find recoverable page text in\n"
                "this particular file. It may be a table-of-contents file, an images/ink-only\n"
                "section, or a stub. If your notes live in another .one, point me at that one.\n"
                "\nWrote recovery report: r.json\n" +
                kDone);
}

}  // namespace
}  // namespace vellorin::cli_testing
