#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/recovery_report.h"
#include "engine/run_writer.h"
#include "onestore/parsed_section.h"

namespace vellorin::engine {

struct AttachmentWriteResult {
  std::string written_name;
  std::uint64_t written_bytes = 0;
  WrittenAs written_as = WrittenAs::NotWritten;
};

struct NotebookResult {
  std::uint64_t attachment_files_written = 0;
  std::vector<AttachmentWriteResult> results;  // in attachment order
};

// Writes the offline notebook (full) or only the preview pictures (not full)
// into `export_dir`, never replacing a file. Notes about a taken index.html go
// to `err`.
Result<NotebookResult> write_html_notebook(const RecoveryReport& report,
                                           const std::vector<onestore::AttachmentBlob>& blobs,
                                           const std::filesystem::path& export_dir, bool full,
                                           RunWriter& err);

std::string html_escape(std::string_view text);
std::string slugify_title(std::string_view title);

}  // namespace vellorin::engine
