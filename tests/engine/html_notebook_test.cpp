/*
 * Tests write_html_notebook, which writes index.html and one HTML file per page, plus an
 * attachments folder when blobs are given. It also tests slugify_title and html_escape. Each test
 * works in a ScratchFolder and reads results back with folder_contents or read_whole_file. The
 * written-files log is emptied by clear_written_files and read by take_written_files, which the
 * tests use to check order. Cases cover names already taken getting " (2)"-style numbering, an
 * error writer that refuses everything, export folders that cannot be created, a write that fails
 * partway through, and preview mode, where the fourth argument is false.
 */
#include "engine/html_notebook.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/no_clobber_writer.h"
#include "engine/scratch_folder.h"

namespace vellorin::engine {
namespace {

namespace fs = std::filesystem;
using onestore::AttachmentBlob;
using testing::folder_contents;
using testing::put_file;
using testing::read_whole_file;
using testing::ScratchFolder;
using Files = std::map<std::string, std::string>;

// Builds a report entry; file_name is the name shown in the index and the one the saved file gets
// unless it is taken.
ReportAttachment attachment(std::string file_name, std::string kind, std::uint64_t size,
                            bool inline_image) {
  ReportAttachment a;
  a.file_name = std::move(file_name);
  a.kind = std::move(kind);
  a.size = size;
  a.sha256 = std::string(64, '0');
  a.inline_image = inline_image;
  return a;
}

// Builds a blob holding the bytes written for an attachment. index is set to 1 for a report's
// first attachment in these tests.
AttachmentBlob blob(std::string_view bytes, std::string kind, std::uint64_t index) {
  AttachmentBlob b;
  b.data.assign(bytes.begin(), bytes.end());
  b.kind = std::move(kind);
  b.index = index;
  return b;
}

RecoveryReport report_with_pages(std::vector<ReportPage> pages) {
  RecoveryReport report;
  // page_count is read before the move empties pages. The single limitation means every index has
  // a notes list.
  report.page_count = pages.size();
  report.pages = std::move(pages);
  report.limitations = {"Always a note."};
  return report;
}

std::string text_of(const BufferWriter& writer) { return decode_utf8_lossy(writer.bytes()); }

// The section used by the whole-file comparisons: two pages, a picture and a
// PDF, one catalogued object, password-protected content.
struct Sample {
  RecoveryReport report;
  std::vector<AttachmentBlob> blobs;
};

// Page 1's text has blank and whitespace-only lines that split it into paragraphs, and page 2's
// body equals its title. Together they exercise escaping in titles, bodies, captions and notes.
Sample sample() {
  Sample s;
  RecoveryReport& r = s.report;
  r.page_count = 2;
  r.objects_seen = 7;
  r.recovered_char_count = 42;
  r.has_password_protected_content = true;
  r.pages = {
      {1, "Meeting notes: Q3/Q4",
       "Agenda & <goals>\n  - budget\n\n  \"Quoted\" and 'single'\n\n \t \n\nLast", false},
      {2, "Tom's <draft>", "Tom's <draft>", true},
  };
  r.attachments = {attachment("attachment-001.png", "PNG", 4, true),
                   attachment("attachment-002.pdf", "PDF", 5, false)};
  r.catalogued_objects = {CataloguedObject{1, 99, "present-not-extracted", "unknown"}};
  r.limitations = {
      "Rich formatting (bold/colour/fonts) and exact page/section hierarchy are simplified to "
      "readable plain text.",
      "It's <fine> & \"done\""};
  s.blobs = {blob("\x89PNG", "PNG", 1), blob("%PDF-", "PDF", 2)};
  return s;
}

// The expected index holds the tally line, the password note, a link per page, a figure for the
// inline image, a plain link for the PDF, the catalogued count and the escaped limitations.
constexpr std::string_view kSampleIndex = R"html(<!doctype html><meta charset="utf-8">
<title>Recovered OneNote notebook</title>
<style>body{font-family:-apple-system,BlinkMacSystemFont,sans-serif;max-width:820px;margin:2rem auto;line-height:1.5;padding:0 1rem}li{margin:.25rem 0}.note{color:#555;font-size:.9rem}</style>
<h1>Recovered OneNote notes</h1>
<p class="note">2 pages · 7 objects · 42 characters recovered. Read locally, nothing uploaded.</p>
<p class="note"><strong>Note:</strong> this section has password-protected content, reported but never decrypted.</p>
<ul>
<li><a href="1_meeting_notes_q3_q4.html">Meeting notes: Q3/Q4</a></li>
<li><a href="2_tom_s_draft.html">Tom&#39;s &lt;draft&gt;</a></li>
</ul>
<h2>Recovered images &amp; attachments</h2>
<p class="note">These embedded files were extracted from your section and verified by file signature. Each is saved under <code>attachments/</code>.</p>
<figure><img src="attachments/attachment-001.png" alt="attachment-001.png" style="max-width:100%;height:auto;border:1px solid #eee"><figcaption class="note">attachment-001.png · PNG · 4 bytes</figcaption></figure>
<p><a href="attachments/attachment-002.pdf">attachment-002.pdf</a> <span class="note">(PDF, 5 bytes)</span></p>
<p class="note">1 further embedded object(s) were located but not a recognised file type — they are listed in the JSON report as present-but-not-extracted, never guessed.</p>
<h2 class="note">Notes on this recovery</h2>
<ul class="note">
<li>Rich formatting (bold/colour/fonts) and exact page/section hierarchy are simplified to readable plain text.</li>
<li>It&#39;s &lt;fine&gt; &amp; &quot;done&quot;</li>
</ul>
)html";

// Every page file shares this style. Its pre-wrap keeps the newlines and leading spaces that
// survive inside a paragraph visible.
constexpr std::string_view kPageStyle =
    "<style>body{font-family:-apple-system,BlinkMacSystemFont,sans-serif;max-width:820px;margin:"
    "2rem auto;line-height:1.55;padding:0 1rem}h1{border-bottom:1px solid "
    "#ddd;padding-bottom:.4rem}p{white-space:pre-wrap}</style>\n";

TEST(HtmlNotebook, FullExportWritesEveryFileExactly) {
  ScratchFolder dir;
  const Sample s = sample();
  BufferWriter err;
  // Clearing the log first means take_written_files sees only this export.
  clear_written_files();

  Result<NotebookResult> result = write_html_notebook(s.report, s.blobs, dir / "out", true, err);
  ASSERT_TRUE(result) << result.error();

  // The whitespace-only chunk " \t " gives no paragraph, while leading spaces inside a kept
  // paragraph stay, as in "  &quot;Quoted".
  const std::string page1 =
      "<!doctype html><meta charset=\"utf-8\">\n<title>Meeting notes: Q3/Q4</title>\n" +
      std::string(kPageStyle) +
      "<h1>Meeting notes: Q3/Q4</h1>\n"
      "<p>Agenda &amp; &lt;goals&gt;\n  - budget</p>\n"
      "<p>  &quot;Quoted&quot; and &#39;single&#39;</p>\n"
      "<p>Last</p>\n";
  const std::string page2 =
      "<!doctype html><meta charset=\"utf-8\">\n<title>Tom&#39;s &lt;draft&gt;</title>\n" +
      std::string(kPageStyle) +
      "<h1>Tom&#39;s &lt;draft&gt;</h1>\n"
      "<p>Tom&#39;s &lt;draft&gt;</p>\n";
  EXPECT_EQ(folder_contents(dir / "out"), (Files{{"index.html", std::string(kSampleIndex)},
                                                 {"1_meeting_notes_q3_q4.html", page1},
                                                 {"2_tom_s_draft.html", page2},
                                                 {"attachments", "<folder>"}}));
  EXPECT_EQ(folder_contents(dir / "out" / "attachments"),
            (Files{{"attachment-001.png", "\x89PNG"}, {"attachment-002.pdf", "%PDF-"}}));

  EXPECT_EQ(result->attachment_files_written, 2u);
  ASSERT_EQ(result->results.size(), 2u);
  EXPECT_EQ(result->results[0].written_name, "attachment-001.png");
  EXPECT_EQ(result->results[0].written_bytes, 4u);
  EXPECT_EQ(result->results[0].written_as, WrittenAs::Original);
  EXPECT_EQ(result->results[1].written_name, "attachment-002.pdf");
  EXPECT_EQ(result->results[1].written_bytes, 5u);
  EXPECT_EQ(result->results[1].written_as, WrittenAs::Original);
  EXPECT_EQ(text_of(err), "");

  // Every export file is logged, in the order it was written; the index last.
  const fs::path out = dir / "out";
  // Attachments are written first, then pages in report order, and the index last.
  EXPECT_EQ(
      take_written_files(),
      (std::vector<fs::path>{
          out / "attachments" / "attachment-001.png", out / "attachments" / "attachment-002.pdf",
          out / "1_meeting_notes_q3_q4.html", out / "2_tom_s_draft.html", out / "index.html"}));
}

TEST(HtmlNotebook, EmptyReportStillHasIndexAndNotes) {
  ScratchFolder dir;
  RecoveryReport report;
  report.limitations = {"One.", "Two."};
  BufferWriter err;
  clear_written_files();

  // With no blobs and no pages, the only file written is the index.
  Result<NotebookResult> result = write_html_notebook(report, {}, dir.path(), true, err);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->attachment_files_written, 0u);
  EXPECT_TRUE(result->results.empty());
  // No blobs, so no attachments folder; no attachments heading, no catalogued paragraph.
  EXPECT_EQ(folder_contents(dir.path()), (Files{{"index.html",
                                                 R"html(<!doctype html><meta charset="utf-8">
<title>Recovered OneNote notebook</title>
<style>body{font-family:-apple-system,BlinkMacSystemFont,sans-serif;max-width:820px;margin:2rem auto;line-height:1.5;padding:0 1rem}li{margin:.25rem 0}.note{color:#555;font-size:.9rem}</style>
<h1>Recovered OneNote notes</h1>
<p class="note">0 pages · 0 objects · 0 characters recovered. Read locally, nothing uploaded.</p>
<ul>
</ul>
<h2 class="note">Notes on this recovery</h2>
<ul class="note">
<li>One.</li>
<li>Two.</li>
</ul>
)html"}}));
  EXPECT_EQ(take_written_files(), (std::vector<fs::path>{dir / "index.html"}));
}

TEST(HtmlNotebook, SlugifyMapsEachCharacterToOne) {
  // Lowercase ASCII letters and digits are kept, and uppercase is lowered. Every other character,
  // whether a space, punctuation, a multibyte character or an invalid byte, becomes exactly one
  // underscore, so ": " becomes "__".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Meeting notes: Q3/Q4", "meeting_notes__q3_q4"},
      {"Über café", "_ber_caf_"},
      {"ABCxyz019", "abcxyz019"},
      {"日本", "__"},                 // one underscore per character, not per byte
      {"a\xF0\x9F\x98\x80z", "a_z"},  // four-byte character
      {"a\xFFz", "a_z"},              // an invalid byte counts as one character
      {"", ""},
  };
  for (const auto& [title, slug] : cases) EXPECT_EQ(slugify_title(title), slug) << title;
}

TEST(HtmlNotebook, PageFileNamesFollowIndexAndSlug) {
  struct Case {
    std::uint64_t index;
    const char* title;
    const char* file;
  };
  // A page file is named index + "_" + slug, with runs of underscores collapsed and ends trimmed,
  // and an empty result becomes "untitled". For example, "  __a -- b__  " slugs to
  // "____a____b____", which becomes "a_b", giving "12_a_b.html".
  const Case cases[] = {
      {1, "Meeting notes: Q3/Q4", "1_meeting_notes_q3_q4.html"},
      {2, "Über café", "2_ber_caf.html"},
      {3, "日本語", "3_untitled.html"},
      {3, "?!… --", "3_untitled.html"},
      {3, "___", "3_untitled.html"},
      {12, "  __a -- b__  ", "12_a_b.html"},
      {4, "x___y", "4_x_y.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Each case gets a fresh folder, so names from earlier cases cannot push a file to a numbered
    // name.
    ScratchFolder dir;
    BufferWriter err;
    RecoveryReport report = report_with_pages({{c.index, c.title, "text", false}});
    ASSERT_TRUE(write_html_notebook(report, {}, dir.path(), true, err));
    EXPECT_TRUE(fs::is_regular_file(dir / c.file));
    EXPECT_NE(read_whole_file(dir / "index.html")
                  .find(fmt::format("<li><a href=\"{}\">", std::string(c.file))),
              std::string::npos);
  }

  // Same titles stay apart through their index.
  ScratchFolder dir;
  BufferWriter err;
  // Identical titles still get separate files because the index leads each name.
  RecoveryReport twins = report_with_pages({{1, "Same", "a", false}, {2, "Same", "b", false}});
  ASSERT_TRUE(write_html_notebook(twins, {}, dir.path(), true, err));
  EXPECT_NE(read_whole_file(dir / "1_same.html").find("<p>a</p>"), std::string::npos);
  EXPECT_NE(read_whole_file(dir / "2_same.html").find("<p>b</p>"), std::string::npos);
}

TEST(HtmlNotebook, EscapesTheFiveCharacters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a & b", "a &amp; b"},
      {"<p>", "&lt;p&gt;"},
      {"\"x\" 'y'", "&quot;x&quot; &#39;y&#39;"},
      {"&lt;", "&amp;lt;"},  // an entity in the text is shown, not interpreted
      {"Über · café", "Über · café"},
      {"", ""},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(html_escape(text), escaped) << text;
}

TEST(HtmlNotebook, PageWithoutParagraphsHasTitleAndHeadingOnly) {
  ScratchFolder dir;
  BufferWriter err;
  // Every line here is whitespace, including a non-ASCII space, so no paragraph is written and the
  // file ends after the heading.
  RecoveryReport report = report_with_pages({{5, "Blank", " \n\n\t\n\n\u3000", false}});
  ASSERT_TRUE(write_html_notebook(report, {}, dir.path(), true, err));
  EXPECT_EQ(read_whole_file(dir / "5_blank.html"),
            "<!doctype html><meta charset=\"utf-8\">\n<title>Blank</title>\n" +
                std::string(kPageStyle) + "<h1>Blank</h1>\n");
}

TEST(HtmlNotebook, TakenIndexIsNumberedAndAnnounced) {
  ScratchFolder dir;
  // An existing index is left alone; the new one goes to "index (2).html", and a note naming that
  // path goes to the error writer.
  put_file(dir / "index.html", "the user's own index");
  BufferWriter err;
  clear_written_files();

  RecoveryReport report = report_with_pages({{1, "Page", "text", false}});
  ASSERT_TRUE(write_html_notebook(report, {}, dir.path(), true, err));
  EXPECT_EQ(read_whole_file(dir / "index.html"), "the user's own index");
  EXPECT_NE(read_whole_file(dir / "index (2).html").find("<h1>Recovered OneNote notes</h1>"),
            std::string::npos);
  EXPECT_EQ(text_of(err),
            "note: an index.html was already in that folder, so yours is untouched and the "
            "recovered one was written as " +
                path_to_text(dir / "index (2).html") + "\n");
  EXPECT_EQ(take_written_files(),
            (std::vector<fs::path>{dir / "1_page.html", dir / "index (2).html"}));
}

// An error writer that refuses everything: the note about the index is a
// courtesy and must not fail the export.
class RefusingWriter final : public RunWriter {
 public:
  // Every write fails, so any attempt to print the index note returns an error.
  Result<std::size_t> write(ByteView) override { return fail("No space left on device"); }
  Result<void> flush() override { return {}; }
};

TEST(HtmlNotebook, RefusedIndexNoteDoesNotFailTheExport) {
  ScratchFolder dir;
  put_file(dir / "index.html", "the user's own index");
  RefusingWriter err;
  Result<NotebookResult> result =
      write_html_notebook(report_with_pages({}), {}, dir.path(), true, err);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(fs::is_regular_file(dir / "index (2).html"));
}

TEST(HtmlNotebook, TakenPageNameIsNumberedAndLinked) {
  ScratchFolder dir;
  put_file(dir / "1_page.html", "older page");
  BufferWriter err;

  RecoveryReport report = report_with_pages({{1, "Page", "text", false}});
  ASSERT_TRUE(write_html_notebook(report, {}, dir.path(), true, err));
  EXPECT_EQ(read_whole_file(dir / "1_page.html"), "older page");
  EXPECT_NE(read_whole_file(dir / "1_page (2).html").find("<p>text</p>"), std::string::npos);
  // The index links to the numbered name that was actually written, not the name the page would
  // have had.
  EXPECT_NE(
      read_whole_file(dir / "index.html").find("<li><a href=\"1_page (2).html\">Page</a></li>\n"),
      std::string::npos);
  EXPECT_EQ(text_of(err), "");
}

TEST(HtmlNotebook, TakenAttachmentNameIsLinkedButShownAsBefore) {
  ScratchFolder dir;
  fs::create_directories(dir / "attachments");
  put_file(dir / "attachments" / "attachment-001.png", "older picture");
  BufferWriter err;

  RecoveryReport report = report_with_pages({});
  report.attachments = {attachment("attachment-001.png", "PNG", 3, true)};
  Result<NotebookResult> result =
      write_html_notebook(report, {blob("new", "PNG", 1)}, dir.path(), true, err);
  ASSERT_TRUE(result) << result.error();

  // The new bytes go under the numbered name, while the figure's alt text and caption keep the
  // report's name and size.
  EXPECT_EQ(folder_contents(dir / "attachments"),
            (Files{{"attachment-001.png", "older picture"}, {"attachment-001 (2).png", "new"}}));
  ASSERT_EQ(result->results.size(), 1u);
  EXPECT_EQ(result->results[0].written_name, "attachment-001 (2).png");
  EXPECT_EQ(result->results[0].written_bytes, 3u);
  EXPECT_EQ(result->results[0].written_as, WrittenAs::Original);
  EXPECT_NE(read_whole_file(dir / "index.html")
                .find("<figure><img src=\"attachments/attachment-001 (2).png\" "
                      "alt=\"attachment-001.png\" style=\"max-width:100%;height:auto;border:1px "
                      "solid #eee\"><figcaption class=\"note\">attachment-001.png · PNG · 3 "
                      "bytes</figcaption></figure>\n"),
            std::string::npos);
  EXPECT_EQ(text_of(err), "");
}

TEST(HtmlNotebook, HandlesOnlyAttachmentsThatHaveBlobs) {
  ScratchFolder dir;
  BufferWriter err;
  RecoveryReport report = report_with_pages({});
  report.attachments = {attachment("attachment-001.pdf", "PDF", 2, false),
                        attachment("attachment-002.gif", "GIF", 9, true)};

  Result<NotebookResult> result =
      write_html_notebook(report, {blob("ab", "PDF", 1)}, dir.path(), true, err);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->attachment_files_written, 1u);
  ASSERT_EQ(result->results.size(), 1u);
  // Only the attachment with a blob is saved and counted. The other is still listed in the index
  // under its report name.
  EXPECT_EQ(folder_contents(dir / "attachments"), (Files{{"attachment-001.pdf", "ab"}}));
  // The attachment without bytes is still listed, under its report name.
  EXPECT_NE(read_whole_file(dir / "index.html").find("src=\"attachments/attachment-002.gif\""),
            std::string::npos);
}

TEST(HtmlNotebook, ExportFolderThatCannotBeCreatedWritesNothing) {
  ScratchFolder dir;
  put_file(dir / "blocker", "a file, not a folder");
  BufferWriter err;
  clear_written_files();
  const Sample s = sample();

  // The path runs through a regular file, so creating the folder fails and the error carries the
  // operating system's message.
  Result<NotebookResult> result =
      write_html_notebook(s.report, s.blobs, dir / "blocker" / "out", true, err);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Not a directory (os error 20)");

  // The same when only the attachments folder is in the way.
  fs::create_directories(dir / "out");
  put_file(dir / "out" / "attachments", "in the way");
  result = write_html_notebook(s.report, s.blobs, dir / "out", true, err);
  ASSERT_FALSE(result);
  EXPECT_EQ(folder_contents(dir / "out"), (Files{{"attachments", "in the way"}}));
  EXPECT_EQ(folder_contents(dir.path()),
            (Files{{"blocker", "a file, not a folder"}, {"out", "<folder>"}}));
  EXPECT_TRUE(take_written_files().empty());
}

TEST(HtmlNotebook, FailedWriteKeepsEarlierFilesAndWritesNoIndex) {
  ScratchFolder dir;
  // Every name for page 2 is taken, so its write fails after page 1.
  put_file(dir / "2_second.html", "taken");
  // With "2_second.html" and copies numbered 2 to 999 all present, the 998 numbered alternatives
  // are exhausted and the write of page 2 fails.
  for (int n = 2; n <= 999; ++n) put_file(dir / fmt::format("2_second ({}).html", n), "taken");
  BufferWriter err;
  clear_written_files();

  RecoveryReport report = report_with_pages(
      {{1, "First", "one", false}, {2, "Second", "two", false}, {3, "Third", "three", false}});
  report.attachments = {attachment("attachment-001.pdf", "PDF", 2, false)};
  Result<NotebookResult> result =
      write_html_notebook(report, {blob("ab", "PDF", 1)}, dir.path(), true, err);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), path_to_text(dir / "2_second.html") +
                                " and 998 numbered alternatives all already exist — nothing was "
                                "written, and nothing of yours was changed. Please choose an "
                                "emptier folder.");

  // Files written before the failure stay on disk, but page 3 and the index are never reached.
  EXPECT_TRUE(fs::is_regular_file(dir / "1_first.html"));
  EXPECT_EQ(read_whole_file(dir / "attachments" / "attachment-001.pdf"), "ab");
  EXPECT_FALSE(fs::exists(dir / "3_third.html"));
  EXPECT_FALSE(fs::exists(dir / "index.html"));
  EXPECT_EQ(take_written_files(), (std::vector<fs::path>{dir / "attachments" / "attachment-001.pdf",
                                                         dir / "1_first.html"}));
  EXPECT_EQ(text_of(err), "");
}

TEST(HtmlNotebook, PreviewWritesNoHtmlAndLogsNothing) {
  ScratchFolder dir;
  BufferWriter err;
  clear_written_files();
  RecoveryReport report = report_with_pages({{1, "Page", "text", false}});
  report.attachments = {attachment("attachment-001.pdf", "PDF", 2, false),
                        attachment("attachment-002.zip", "ZIP", 3, false)};

  // Passing false means preview. The folders are made as in a full export, but no HTML is written
  // and nothing is logged.
  Result<NotebookResult> result = write_html_notebook(
      report, {blob("ab", "PDF", 1), blob("abc", "ZIP", 2)}, dir / "staging", false, err);
  ASSERT_TRUE(result) << result.error();
  // The folders exist as in a full export, but nothing that is not a picture is written.
  EXPECT_EQ(folder_contents(dir / "staging"), (Files{{"attachments", "<folder>"}}));
  EXPECT_TRUE(folder_contents(dir / "staging" / "attachments").empty());
  EXPECT_EQ(result->attachment_files_written, 0u);
  ASSERT_EQ(result->results.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // Each result keeps its report name and records 0 bytes, marked NotWritten.
    EXPECT_EQ(result->results[i].written_name, report.attachments[i].file_name);
    EXPECT_EQ(result->results[i].written_bytes, 0u);
    EXPECT_EQ(result->results[i].written_as, WrittenAs::NotWritten);
  }
  EXPECT_TRUE(take_written_files().empty());
  EXPECT_EQ(text_of(err), "");

  // Without blobs there is no attachments folder.
  ASSERT_TRUE(write_html_notebook(report_with_pages({}), {}, dir / "bare", false, err));
  EXPECT_TRUE(folder_contents(dir / "bare").empty());
}

}  // namespace
}  // namespace vellorin::engine
