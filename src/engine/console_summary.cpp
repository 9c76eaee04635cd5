/*
 * Prints the recovery report as labelled header lines on the given RunWriter. It then prints
 * either the tallies with a list of the first pages, or an explanation of why nothing was
 * recovered. All output goes through that one writer in order. The helpers follow the Source, File
 * kind and Status lines that print_summary writes first.
 */
#include "engine/console_summary.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/page_assembly.h"
#include "onestore/text_decoding.h"

namespace vellorin::engine {

namespace {

constexpr std::size_t kPagesListed = 20;
constexpr std::size_t kSnippetChars = 60;

void print_without_pages(const RecoveryReport& report, RunWriter& out) {
  out.write_fmt("\nGood news — I read your section file safely and left it exactly as it was.\n");
  out.write_fmt("I could open the OneNote structure but didn't find recoverable page text in\n");
  out.write_fmt("this particular file. It may be a table-of-contents file, an images/ink-only\n");
  // The line above stops mid-sentence, and each branch finishes it. The object count is named only
  // when some objects were seen.
  if (report.objects_seen > 0) {
    out.write_fmt(
        "section, or store its text in a shape this pass doesn't yet read (I did see {} "
        "object(s)).\n",
        report.objects_seen);
  } else {
    out.write_fmt(
        "section, or a stub. If your notes live in another .one, point me at that one.\n");
  }
  if (report.has_password_protected_content) {
    out.write_fmt(
        "\nNote: this section has password-protected content, which I report but never\n");
    out.write_fmt("decrypt or crack.\n");
  }
}

void print_page_line(const ReportPage& page, RunWriter& out) {
  out.write_fmt("  {:>3}. {}\n", page.index, page.title);
  // Newlines become spaces so the snippet stays on its own indented line. The ellipsis is added
  // whether or not the text was cut.
  std::string snippet(first_chars(page.text, kSnippetChars));
  std::replace(snippet.begin(), snippet.end(), '\n', ' ');
  // Both the snippet and the title are trimmed before comparing, so a page whose text is just its
  // title plus spaces or newlines prints no snippet.
  const std::string_view trimmed = onestore::trim_unicode_whitespace(snippet);
  // A title-only page would just repeat its title.
  if (!trimmed.empty() && trimmed != onestore::trim_unicode_whitespace(page.title)) {
    out.write_fmt("       {}…\n", snippet);
  }
}

void print_with_pages(const RecoveryReport& report, RunWriter& out) {
  out.write_fmt("Pages      : {}\n", report.page_count);
  out.write_fmt("Objects    : {}\n", report.objects_seen);
  out.write_fmt("Recovered  : {} characters of text\n", report.recovered_char_count);
  if (!report.attachments.empty()) {
    // Inline images are counted, and everything else is the remainder of the attachment count.
    const auto images = static_cast<std::size_t>(
        std::count_if(report.attachments.begin(), report.attachments.end(),
                      [](const ReportAttachment& a) { return a.inline_image; }));
    out.write_fmt(
        "Attachments: {} embedded file(s) recovered ({} image(s), {} other) — saved with the "
        "HTML export\n",
        report.attachments.size(), images, report.attachments.size() - images);
  }
  if (!report.catalogued_objects.empty()) {
    out.write_fmt(
        "           : {} embedded object(s) present but not a recognised file type (listed "
        "honestly, not extracted)\n",
        report.catalogued_objects.size());
  }
  if (report.has_password_protected_content) {
    out.write_fmt(
        "\nNote: this section has password-protected content. I report it honestly but\n");
    out.write_fmt("never decrypt or crack it — its readable pages are still recovered above.\n");
  }
  out.write_fmt("\nRecovered pages:\n");
  // At most 20 entries of pages are listed, while the remainder line counts from page_count. With
  // 27 pages, 20 lines are printed and then "… and 7 more".
  const std::size_t listed = std::min(report.pages.size(), kPagesListed);
  for (std::size_t i = 0; i < listed; ++i) print_page_line(report.pages[i], out);
  if (report.page_count > kPagesListed) {
    out.write_fmt("  … and {} more (see the report/export).\n", report.page_count - kPagesListed);
  }
}

}  // namespace

void print_summary(const RecoveryReport& report, RunWriter& out) {
  out.write_fmt("Source     : {}\n", report.source_path);
  out.write_fmt("File kind  : {}\n", report.file_kind);
  out.write_fmt("Status     : {}\n", report.parser_status);
  // The branch follows page_count, not the size of pages.
  if (report.page_count == 0) {
    print_without_pages(report, out);
  } else {
    print_with_pages(report, out);
  }
}

}  // namespace vellorin::engine
