#pragma once

// The program's compiled-in application context for the window face.

#include "platform/app_context.h"

namespace vellorin::config {

// The assets of desktop/dist, packed into the executable when it is built.
platform::AssetTable embedded_asset_table();

// Assembles the whole context from fixed values; takes over the asset table.
platform::AppContext build_app_context(platform::AssetTable assets);

// The permission map alone (build_app_context includes it).
platform::PermissionMap build_permission_map();

}  // namespace vellorin::config
