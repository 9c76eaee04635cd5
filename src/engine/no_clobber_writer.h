#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/result.h"
#include "engine/run_writer.h"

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

// A source for content made in a buffer: `produce(buffer, flush)` appends to
// `buffer` and calls `flush(buffer)` wherever the content may be cut,
// returning the first non-zero result of `flush`. The sink gets a piece each
// time about a megabyte has gathered, so that a large file is never held
// whole. `produce` is kept by value and must outlive the write.
template <class Produce>
ContentSource streamed_in_pieces(Produce produce) {
  return [produce](const ContentSink& sink) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::string buffer;
    buffer.reserve(kPiece + kPiece / 4);
    const int failed = produce(buffer, [&sink](std::string& piece) {
      if (piece.size() < kPiece) return 0;
      const int err = sink(piece);
      piece.clear();
      return err;
    });
    return failed != 0 ? failed : sink(buffer);
  };
}

// Creates the parent folder of `path` with any missing parents, then writes
// as `write_file_no_clobber` does.
Result<std::filesystem::path> write_file_creating_folder(const std::filesystem::path& path,
                                                         std::string_view content,
                                                         bool log_written);
Result<std::filesystem::path> write_file_creating_folder(const std::filesystem::path& path,
                                                         const ContentSource& source,
                                                         bool log_written);

// Creates `folder` with any missing parents and notes the ones it made in
// the calling thread's export, which removes them again, once empty, if it
// stops early.
Result<void> create_export_folder(const std::filesystem::path& folder);

// The calling thread's list of files written as part of an export.
void log_written_file(const std::filesystem::path& path);
// A copy of the list, in order; the list keeps its entries until the next clear.
std::vector<std::filesystem::path> take_written_files();
void clear_written_files();

}  // namespace vellorin::engine
