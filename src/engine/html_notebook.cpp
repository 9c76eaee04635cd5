/*
 * Writes the report as a small website: one HTML file per page, the attachment files, and an index
 * linking them. Every file goes through write_file_no_clobber, which returns the path it really
 * used. Attachments are written before the index so its tail can link their real names. Page files
 * are also written before the index for the same reason. All report text passes through
 * html_escape before going into markup, and page file names come from the page index plus
 * slugify_title. Without full, only the folders are made here and write_preview_pictures does the
 * rest.
 */
#include "engine/html_notebook.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/error.h"
#include "engine/no_clobber_writer.h"
#include "engine/preview_pictures.h"
#include "onestore/text_decoding.h"

namespace vellorin::engine {
namespace fs = std::filesystem;
namespace {

std::string file_name_text(const fs::path& path) { return path_to_text(path.filename()); }

std::string page_file_name(const ReportPage& page) {
  // For example, index 5 with the title "Q3 -- Plan!" slugifies to q3____plan_, collapses to
  // q3_plan_, trims to q3_plan and gives 5_q3_plan.html. A title with no letters or digits gives
  // 5_untitled.html.
  std::string slug = slugify_title(page.title);
  // Runs of underscores shrink to one, then none at either end.
  slug.erase(
      std::unique(slug.begin(), slug.end(), [](char a, char b) { return a == '_' && b == '_'; }),
      slug.end());
  const std::size_t first = slug.find_first_not_of('_');
  if (first == std::string::npos) {
    slug.clear();
  } else {
    // Takes the span from the first to the last non-underscore character, both included.
    slug = slug.substr(first, slug.find_last_not_of('_') - first + 1);
  }
  if (slug.empty()) slug = "untitled";
  return fmt::format("{}_{}.html", page.index, slug);
}

std::string page_html(const ReportPage& page) {
  // Escaped once and used in both the title and the heading.
  const std::string title = html_escape(page.title);
  std::string html = "<!doctype html><meta charset=\"utf-8\">\n";
  html += fmt::format("<title>{}</title>\n", title);
  html +=
      "<style>body{font-family:-apple-system,BlinkMacSystemFont,sans-serif;max-width:820px;"
      "margin:2rem auto;line-height:1.55;padding:0 1rem}h1{border-bottom:1px solid #ddd;"
      "padding-bottom:.4rem}p{white-space:pre-wrap}</style>\n";
  html += fmt::format("<h1>{}</h1>\n", title);

  std::string_view rest = page.text;
  for (;;) {
    // Paragraphs split at each blank line, so "a\n\n\n\nb" gives a, an empty piece and b. A single
    // newline stays inside its piece and shows through pre-wrap.
    const std::size_t separator = rest.find("\n\n");
    const std::string_view piece = rest.substr(0, separator);
    // Blank pieces are skipped; the others keep their own spacing.
    if (!onestore::is_blank(piece)) html += fmt::format("<p>{}</p>\n", html_escape(piece));
    if (separator == std::string_view::npos) break;
    // Skips both newline characters of the separator.
    rest.remove_prefix(separator + 2);
  }
  return html;
}

std::string index_head(const RecoveryReport& report) {
  std::string html =
      "<!doctype html><meta charset=\"utf-8\">\n<title>Recovered OneNote notebook</title>\n"
      "<style>body{font-family:-apple-system,BlinkMacSystemFont,sans-serif;max-width:820px;"
      "margin:2rem auto;line-height:1.5;padding:0 1rem}li{margin:.25rem 0}"
      ".note{color:#555;font-size:.9rem}</style>\n";
  html += "<h1>Recovered OneNote notes</h1>\n";
  html += fmt::format(
      "<p class=\"note\">{} pages · {} objects · {} characters recovered. Read locally, nothing "
      "uploaded.</p>\n",
      report.page_count, report.objects_seen, report.recovered_char_count);
  if (report.has_password_protected_content) {
    html +=
        "<p class=\"note\"><strong>Note:</strong> this section has password-protected content, "
        "reported but never decrypted.</p>\n";
  }
  html += "<ul>\n";
  // The list is left open. The page links go between here and append_index_tail, which closes it.
  return html;
}

void append_index_tail(std::string& html, const RecoveryReport& report,
                       const std::vector<AttachmentWriteResult>& results) {
  html += "</ul>\n";
  if (!report.attachments.empty()) {
    html += "<h2>Recovered images &amp; attachments</h2>\n";
    html +=
        "<p class=\"note\">These embedded files were extracted from your section and verified by "
        "file signature. Each is saved under <code>attachments/</code>.</p>\n";
  }
  // Attachments beyond results, which had no blob written, link to the report's own file name.
  for (std::size_t k = 0; k < report.attachments.size(); ++k) {
    const ReportAttachment& attachment = report.attachments[k];
    // The link follows the name really written; what is shown stays the report's name.
    const std::string target = html_escape(fmt::format(
        "attachments/{}", k < results.size() ? results[k].written_name : attachment.file_name));
    const std::string name = html_escape(attachment.file_name);
    const std::string kind = html_escape(attachment.kind);
    if (attachment.inline_image) {
      // Images are shown inline, with the escaped name as both alt text and caption. Other files
      // become plain links.
      html += fmt::format(
          "<figure><img src=\"{}\" alt=\"{}\" style=\"max-width:100%;height:auto;border:1px solid "
          "#eee\"><figcaption class=\"note\">{} · {} · {} bytes</figcaption></figure>\n",
          target, name, name, kind, attachment.size);
    } else {
      html +=
          fmt::format("<p><a href=\"{}\">{}</a> <span class=\"note\">({}, {} bytes)</span></p>\n",
                      target, name, kind, attachment.size);
    }
  }
  if (!report.catalogued_objects.empty()) {
    html += fmt::format(
        "<p class=\"note\">{} further embedded object(s) were located but not a recognised file "
        "type — they are listed in the JSON report as present-but-not-extracted, never "
        "guessed.</p>\n",
        report.catalogued_objects.size());
  }
  html += "<h2 class=\"note\">Notes on this recovery</h2>\n<ul class=\"note\">\n";
  // Each limitation is escaped, since it is text and not markup.
  for (const std::string& limitation : report.limitations) {
    html += fmt::format("<li>{}</li>\n", html_escape(limitation));
  }
  html += "</ul>\n";
}

}  // namespace

// Replaces the five characters that could end an element's text or a quoted attribute value, and
// copies all other bytes unchanged. The reserve is only a starting size, since escapes lengthen
// the text.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string slugify_title(std::string_view title) {
  // Decoding first makes every character, an invalid sequence included, one
  // lead byte followed by continuation bytes.
  const std::string text = decode_utf8_lossy(
      ByteView(reinterpret_cast<const std::uint8_t*>(title.data()), title.size()));
  std::string slug;
  slug.reserve(text.size());
  // ASCII letters are lowercased and digits kept. Any other character, ASCII or not, becomes one
  // underscore from its lead byte while its continuation bytes are dropped, so é gives a single _.
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z') {
      slug += static_cast<char>(byte - 'A' + 'a');
    } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
      slug += c;
    } else if ((byte & 0xC0) != 0x80) {
      slug += '_';
    }
  }
  return slug;
}

Result<NotebookResult> write_html_notebook(const RecoveryReport& report,
                                           const std::vector<onestore::AttachmentBlob>& blobs,
                                           const fs::path& export_dir, bool full, RunWriter& err) {
  // The export folder is made even when nothing else gets written; the attachments folder is made
  // only when there are blobs.
  TRY_VOID(create_export_folder(export_dir));
  const fs::path attachments_dir = export_dir / "attachments";
  if (!blobs.empty()) TRY_VOID(create_export_folder(attachments_dir));
  // Without full, the preview writer produces the whole result.
  if (!full) return write_preview_pictures(report, blobs, attachments_dir);

  NotebookResult result;
  // Blobs and report attachments are paired by position. Any without a partner on the other side
  // are not written.
  const std::size_t handled = std::min(blobs.size(), report.attachments.size());
  for (std::size_t i = 0; i < handled; ++i) {
    // A failed write returns at once, leaving the files written so far in place.
    TRY(const fs::path written,
        write_file_no_clobber(attachments_dir / report.attachments[i].file_name, blobs[i].data,
                              true));
    // The written name goes into results so the index tail links the real file.
    result.results.push_back({file_name_text(written), blobs[i].data.size(), WrittenAs::Original});
    ++result.attachment_files_written;
  }

  std::string index = index_head(report);
  for (const ReportPage& page : report.pages) {
    TRY(const fs::path written,
        write_file_no_clobber(export_dir / page_file_name(page), page_html(page), true));
    // The link text is the page title, and the href is the escaped name the page was really
    // written under.
    index += fmt::format("<li><a href=\"{}\">{}</a></li>\n", html_escape(file_name_text(written)),
                         html_escape(page.title));
  }
  append_index_tail(index, report, result.results);

  TRY(const fs::path written_index, write_file_no_clobber(export_dir / "index.html", index, true));
  // A different name means an index.html already existed and the writer used another name.
  if (written_index.filename() != "index.html") {
    // The note is a courtesy; a writer that fails it changes nothing.
    (void)err.write_fmt(
        "note: an index.html was already in that folder, so yours is untouched and the recovered "
        "one was written as {}\n",
        path_to_text(written_index));
  }
  return result;
}

}  // namespace vellorin::engine
