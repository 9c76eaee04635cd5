#include "lib/notes_file.h"

#include <system_error>

#include "base/error.h"
#include "lib/no_clobber_writer.h"

namespace vellorin::engine {

namespace fs = std::filesystem;

std::string build_notes_text(const std::vector<ReportPage>& pages) {
  std::string text = "Recovered OneNote notes\n=======================\n\n";
  for (const ReportPage& page : pages) {
    text.append("# ").append(page.title).append("\n");
    if (page.read_only) text.append("(read-only in the original store)\n");
    text.append("\n").append(page.text).append("\n\n---\n\n");
  }
  return text;
}

void write_text_file(const std::vector<ReportPage>& pages, const fs::path& path, RunWriter& out) {
  // Logged: the notes count as an exported file when the run decides whether
  // an export wrote anything at all.
  const Result<fs::path> written =
      write_file_creating_folder(path, build_notes_text(pages), /*log_written=*/true);
  if (written) {
    out.write_fmt("Wrote plain-text notes to: {}\n", path_to_text(*written));
  } else {
    out.write_fmt("Could not write text: {}\n", written.error());
  }
}

}  // namespace vellorin::engine
