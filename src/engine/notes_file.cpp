#include "engine/notes_file.h"

#include <system_error>

#include "base/error.h"
#include "engine/no_clobber_writer.h"

namespace vellorin::engine {

namespace fs = std::filesystem;

namespace {

// Writes the notes into `out`, calling `flush(out)` after each page, which
// may take the text written so far and empty `out`. Returns the first
// non-zero result of `flush`, after which nothing more is written.
template <class Flush>
int write_notes(const std::vector<ReportPage>& pages, std::string& out, Flush flush) {
  out.append("Recovered OneNote notes\n=======================\n\n");
  for (const ReportPage& page : pages) {
    out.append("# ").append(page.title).append("\n");
    if (page.read_only) out.append("(read-only in the original store)\n");
    out.append("\n").append(page.text.view()).append("\n\n---\n\n");
    if (const int err = flush(out); err != 0) return err;
  }
  return 0;
}

}  // namespace

std::string build_notes_text(const std::vector<ReportPage>& pages) {
  std::string text;
  write_notes(pages, text, [](std::string&) { return 0; });
  return text;
}

std::optional<fs::path> write_text_file(const std::vector<ReportPage>& pages, const fs::path& path,
                                        RunWriter& out) {
  // Logged: the notes count as an exported file when the run decides whether
  // an export wrote anything at all. Streamed, as the report is, rather than
  // held whole beside the pages.
  const ContentSource source = streamed_in_pieces(
      [&pages](std::string& buffer, auto flush) { return write_notes(pages, buffer, flush); });
  const Result<fs::path> written = write_file_creating_folder(path, source, /*log_written=*/true);
  if (written) {
    out.write_fmt("Wrote plain-text notes to: {}\n", path_to_text(*written));
    return *written;
  }
  out.write_fmt("Could not write text: {}\n", written.error());
  return std::nullopt;
}

}  // namespace vellorin::engine
