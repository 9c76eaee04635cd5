#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_context.h"

namespace vellorin::platform {

// The app's own origin; every page and asset comes from here.
inline constexpr std::string_view kAppScheme = "vellorin";
inline constexpr std::string_view kAppOrigin = "vellorin://localhost";

// True for an address on the app's own origin ("vellorin://localhost/…").
bool is_app_origin_url(std::string_view url);

struct ServedAsset {
  std::string path;  // the table path that answered
  std::vector<std::uint8_t> bytes;
  std::string mime_type;
  // The policy header for HTML responses; none for other assets.
  std::optional<std::string> content_security_policy;
};

// The MIME type for an asset path, by its extension.
std::string mime_type_for(std::string_view path);

// The policy with the page's script hashes added to its script-src directive.
std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& hashes);

// Serves a request path of the page: the path itself (an empty path or "/"
// means "index.html"), then path + ".html", path + "/index.html", and last
// "index.html", so a path the table lacks shows the page. Nothing only when
// the page itself cannot be had. `request_path` is still percent-encoded.
std::optional<ServedAsset> serve_asset(const AssetTable& assets, std::string_view policy,
                                       std::string_view request_path);

}  // namespace vellorin::platform
