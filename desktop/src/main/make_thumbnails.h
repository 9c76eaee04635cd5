#pragma once

#include <nlohmann/json.hpp>

#include "main/command_args.h"
#include "onestore/result.h"
#include "platform/app_handle.h"

namespace vellorin::shell {

// The `make_thumbnails` command: a JSON array of `ThumbnailRecord` objects.
Result<nlohmann::ordered_json> make_thumbnails(const MakeThumbnailsArgs& args,
                                               const platform::AppHandle& app);

}  // namespace vellorin::shell
