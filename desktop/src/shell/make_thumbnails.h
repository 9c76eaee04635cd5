#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/result.h"
#include "platform/app_handle.h"
#include "shell/command_args.h"

namespace vellorin::shell {

// `maxEdge` held to the 64..400 pixel box edge.
std::uint32_t thumbnail_box_edge(std::uint32_t max_edge);

// One picture file (given in canonical form) as a `ThumbnailRecord`, or
// nothing when it yields no picture; the reason is never reported.
std::optional<nlohmann::ordered_json> make_thumbnail(const std::filesystem::path& canonical,
                                                     std::uint32_t edge);

// The `make_thumbnails` command: a JSON array of `ThumbnailRecord` objects.
Result<nlohmann::ordered_json> make_thumbnails(const MakeThumbnailsArgs& args,
                                               const platform::AppHandle& app);

}  // namespace vellorin::shell
