#pragma once

// The window platform's configuration types. The platform only reads them;
// the program's compiled-in values live in desktop/config, which fills them.

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin::platform {

// ---- embedded web assets ----------------------------------------------------

// One stored asset: its path (beginning with "/") and its Brotli stream.
struct AssetEntry {
  std::string_view path;
  std::span<const std::uint8_t> stored;
};

// How the platform reads an asset table, in this order: a hook the table does
// not use, lookup by exact path (decompressed bytes, or nothing), the list of
// every entry, and the script hashes that apply to a page path (the global
// list with that page's own list).
struct AssetTableOps {
  void (*hook)();
  std::optional<std::vector<std::uint8_t>> (*lookup)(std::string_view path);
  std::span<const AssetEntry> (*entries)();
  std::vector<std::string> (*script_hashes)(std::string_view page_path);
};

// A handle on a table fixed at build time; copying it copies a pointer.
struct AssetTable {
  const AssetTableOps* ops = nullptr;

  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const {
    return ops->lookup(path);
  }
  std::span<const AssetEntry> entries() const { return ops->entries(); }
  std::vector<std::string> script_hashes(std::string_view page_path) const {
    return ops->script_hashes(page_path);
  }
};

// ---- permission map ---------------------------------------------------------

enum class GrantContext { local, remote };

struct CommandGrant {
  GrantContext context = GrantContext::local;
  std::string remote_pattern;          // only for a remote context
  std::vector<std::string> windows;    // glob patterns on the window label
  std::vector<std::string> webviews;   // glob patterns on the web view label
  std::optional<std::uint64_t> scope;  // key into PermissionMap::scopes
};

struct CommandScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

// What one plugin publishes: its default set and its permissions by identifier.
struct PluginPermissions {
  PermissionSet default_set;
  std::map<std::string, Permission> permissions;
};

struct PermissionMap {
  std::map<std::string, PluginPermissions> catalogue;
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, CommandScope> scopes;
  std::map<std::string, CommandScope> global_scopes;
  bool checks_app_commands = false;
};

// ---- application settings --------------------------------------------------

struct WindowSettings {
  std::string label;
  bool create = true;
  std::string url;  // an asset path of the app's own page
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool prevent_overflow = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool visible = true, focus = true, focusable = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false;
  bool hidden_title = false, accept_first_mouse = false;
  bool drag_drop_enabled = true;
  bool incognito = false, zoom_hotkeys_enabled = false, browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool allow_link_preview = true, general_autofill = true;
  bool disable_input_accessory_view = false;
};

struct DevServerUrl {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string path;
};

struct AppSettings {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::string content_security_policy;
  DevServerUrl dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
};

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build_metadata;
};

struct PackageDetails {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Raw RGBA pixels, rows from the top; refers to stored bytes without copying.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

// Everything the window platform is started with. Built once, then read-only.
struct AppContext {
  AppSettings settings;
  AssetTable assets;
  WindowIcon window_icon;
  PackageDetails package;
  PermissionMap permissions;
};

}  // namespace vellorin::platform
