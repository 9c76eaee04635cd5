#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "base/paths.h"
#include "base/result.h"
#include "platform/app_handle.h"
#include "shell/command_args.h"

namespace vellorin::shell {

// Opens `target` in the system file browser unless it is missing or lies in
// the staging folder.
Result<void> reveal_folder(const std::filesystem::path& staging, const base::PagePath& target,
                           const platform::FileBrowserLauncher& file_browser);

// The `reveal_in_folder` command: null once the browser has been started.
Result<nlohmann::ordered_json> reveal_in_folder(const RevealInFolderArgs& args,
                                                const platform::AppHandle& app);

}  // namespace vellorin::shell
