#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/result.h"
#include "lib/run_writer.h"

namespace vellorin::engine {

using base::path_to_text;

// Writes `content` to `path`, or to the first free of "stem (2).ext" to
// "stem (999).ext", never replacing anything that exists. The data goes to a
// ".part-{pid}" temporary, is flushed to the device and then moved onto an
// exclusively created placeholder. Returns the path written, or the I/O error.
// The parent folder must exist.
Result<std::filesystem::path> write_file_no_clobber(const std::filesystem::path& path,
                                                    ByteView content, bool log_written);
Result<std::filesystem::path> write_file_no_clobber(const std::filesystem::path& path,
                                                    std::string_view content, bool log_written);

// Content handed over in pieces: the source calls the sink with each next
// piece; the sink returns 0, or the errno of the failed write (-1 when the
// device took nothing), which the source returns at once.
using ContentSink = std::function<int(std::string_view)>;
using ContentSource = std::function<int(const ContentSink&)>;

// As above, with the content streamed into the temporary as it is made.
Result<std::filesystem::path> write_file_no_clobber(const std::filesystem::path& path,
                                                    const ContentSource& source, bool log_written);

// Creates the parent folder of `path` with any missing parents, then writes
// as `write_file_no_clobber` does.
Result<std::filesystem::path> write_file_creating_folder(const std::filesystem::path& path,
                                                         std::string_view content,
                                                         bool log_written);
Result<std::filesystem::path> write_file_creating_folder(const std::filesystem::path& path,
                                                         const ContentSource& source,
                                                         bool log_written);

// The calling thread's list of files written as part of an export.
void log_written_file(const std::filesystem::path& path);
std::vector<std::filesystem::path> take_written_files();
void clear_written_files();

}  // namespace vellorin::engine
