#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"
#include "platform/app_handle.h"

namespace vellorin::shell {

// The folder inside the application-data folder where runs stage their
// report and preview pictures; emptied at the start of every run.
inline constexpr const char* kStagingFolderName = "preview-staging";

// The largest picture file that gets a thumbnail.
inline constexpr std::uint64_t kMaxAppFileBytes = 64ull << 20;

// The application-data folder as the resolver gives it, and then in canonical
// form; either fails with "Could not resolve the app folder: " and the cause.
Result<std::filesystem::path> resolve_app_folder(const platform::AppHandle& app);
Result<std::filesystem::path> canonical_app_folder(const std::filesystem::path& resolved);


}  // namespace vellorin::shell
