#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/app_handle.h"
#include "shell/command_args.h"

namespace vellorin::shell {

// Largest file the command reads into memory.

// The `read_text_snippet` command: the first `maxChars` characters of a UTF-8
// file inside the application-data folder, as a JSON string.
Result<nlohmann::ordered_json> read_text_snippet(const ReadTextSnippetArgs& args,
                                                 const platform::AppHandle& app);

}  // namespace vellorin::shell
