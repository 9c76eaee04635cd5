#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"
#include "platform/app_handle.h"

namespace vellorin::shell {

// The folder inside the application-data folder where runs stage their
// report and preview pictures, each run in a folder of its own (RunFolder);
// every run empties it of what no live run holds.
inline constexpr const char* kStagingFolderName = "preview-staging";

// The largest picture file that gets a thumbnail.
inline constexpr std::uint64_t kMaxAppFileBytes = 64ull << 20;

// The application-data folder as the resolver gives it, and then in canonical
// form; either fails with "Could not resolve the app folder: " and the cause.
Result<std::filesystem::path> resolve_app_folder(const platform::AppHandle& app);
Result<std::filesystem::path> canonical_app_folder(const std::filesystem::path& resolved);

// Why read_app_file refused a path that no longer leads to the file that was
// checked (a link put in place of it or of one of its folders).
inline constexpr const char* kNotTheCheckedFile = "the file was replaced after it was checked";

// The whole file at `path` (canonical, as checked), as base::read_file reads
// it, or its error. Fails with kNotTheCheckedFile when the opened file's real
// path is not `path`.
Result<std::string> read_app_file(const std::filesystem::path& path,
                                  std::uint64_t max_bytes = UINT64_MAX);

}  // namespace vellorin::shell
