#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/page_assembly.h"
#include "engine/run_writer.h"

namespace vellorin::engine {

// The whole plain-text notes file: a header, then every page in order.
std::string build_notes_text(const std::vector<ReportPage>& pages);

// Writes the notes through the no-clobber writer, logged as an exported file,
// and says on `out` where they went or why they could not be written. Gives
// the name they were written under, if they were.
std::optional<std::filesystem::path> write_text_file(const std::vector<ReportPage>& pages,
                                                     const std::filesystem::path& path,
                                                     RunWriter& out);

}  // namespace vellorin::engine
