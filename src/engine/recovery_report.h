#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/page_assembly.h"
#include "engine/run_writer.h"
#include "onestore/parsed_section.h"

namespace vellorin::engine {

enum class WrittenAs { NotWritten, PreviewThumbnail, Original };

// "not-written", "preview-thumbnail" or "original".
const char* written_as_text(WrittenAs value);

struct ReportAttachment {
  std::string file_name;  // "attachment-{:03}.{ext}" until the HTML step renames it
  std::string kind;
  std::uint64_t size = 0;
  std::string sha256;
  bool inline_image = false;
  WrittenAs written_as = WrittenAs::NotWritten;
  std::uint64_t written_bytes = 0;
};

struct CataloguedObject {
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::string status = "present-not-extracted";
  std::string reason;
};

// The run's account of what was found, in the report's key order.
struct RecoveryReport {
  std::string source_path;
  std::string parser_status;
  std::string file_kind;
  std::uint64_t page_count = 0;
  std::uint64_t objects_seen = 0;
  bool has_password_protected_content = false;
  std::uint64_t recovered_char_count = 0;
  std::vector<ReportPage> pages;
  std::shared_ptr<const base::TextBlocks> page_texts;  // what assembled pages' texts view
  std::vector<ReportAttachment> attachments;
  std::vector<CataloguedObject> catalogued_objects;
  std::vector<std::string> limitations;
};

std::vector<CataloguedObject> build_catalogued_objects(
    const std::vector<onestore::CatalogueEntry>& entries);

RecoveryReport build_recovery_report(const std::filesystem::path& source_path,
                                     const onestore::ParsedSection& section,
                                     const std::string& file_kind, AssembledPages pages);

// The report as pretty-printed JSON with one line feed at the end.
std::string report_to_json(const RecoveryReport& report);

// Writes the report through the no-clobber writer and says on `out` where
// it went, or why it could not be written. Never fails the run. Gives the
// name it was written under, if it was.
std::optional<std::filesystem::path> write_report_file(const RecoveryReport& report,
                                                       const std::filesystem::path& path,
                                                       RunWriter& out);

}  // namespace vellorin::engine
