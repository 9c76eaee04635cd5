// The permission map of the window platform's built-in commands: the
// catalogue the platform's plugins publish, and the tables that the one grant
// to the window "main" resolves to. All of it is constant data; nothing is
// resolved or read at run time.

#include <array>
#include <string_view>

#include "config/app_config.h"

namespace vellorin::config {

namespace {

using std::string_view;

// One published plugin in the catalogue. The spans view the constant arrays below, which live for
// the whole program. For the plugins, commands yields an allow and a deny permission per command,
// and defaults names the members of the plugin's "default" set.
struct CatalogueEntry {
  // The catalogue key: "core" itself, "core:" and a core plugin's name, or a plugin's bare name
  // such as "dialog".
  string_view key;
  std::span<const string_view> commands;  // the plugin's commands
  std::span<const string_view> defaults;  // members of its "default" set
};

// ---- core:app --------------------------------------------------------------
constexpr string_view kAppCommands[] = {"app_hide",
                                        "app_show",
                                        "bundle_type",
                                        "default_window_icon",
                                        "fetch_data_store_identifiers",
                                        "identifier",
                                        "name",
                                        "register_listener",
                                        "remove_data_store",
                                        "remove_listener",
                                        "set_app_theme",
                                        "set_dock_visibility",
                                        "supports_multiple_windows",
                                        "toolkit_version",
                                        "version"};
// Each name in the default lists is "allow-" plus a command of the same entry with underscores
// turned into dashes, so it names a permission that add_permissions creates. Here only 8 of the 15
// app commands are included, leaving out app_hide, app_show, set_app_theme, set_dock_visibility,
// default_window_icon and the two data store commands.
constexpr string_view kAppDefaults[] = {"allow-version",         "allow-name",
                                        "allow-toolkit-version", "allow-identifier",
                                        "allow-bundle-type",     "allow-register-listener",
                                        "allow-remove-listener", "allow-supports-multiple-windows"};

// ---- core:event ------------------------------------------------------------
constexpr string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
// Every event command is in its default set, as every image command is below.
constexpr string_view kEventDefaults[] = {"allow-listen", "allow-unlisten", "allow-emit",
                                          "allow-emit-to"};

// ---- core:image ------------------------------------------------------------
constexpr string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr string_view kImageDefaults[] = {"allow-new", "allow-from-bytes", "allow-from-path",
                                          "allow-rgba", "allow-size"};

// ---- core:menu -------------------------------------------------------------
constexpr string_view kMenuCommands[] = {"append",
                                         "create_default",
                                         "get",
                                         "insert",
                                         "is_checked",
                                         "is_enabled",
                                         "items",
                                         "new",
                                         "popup",
                                         "prepend",
                                         "remove",
                                         "remove_at",
                                         "set_accelerator",
                                         "set_as_app_menu",
                                         "set_as_help_menu_for_nsapp",
                                         "set_as_window_menu",
                                         "set_as_windows_menu_for_nsapp",
                                         "set_checked",
                                         "set_enabled",
                                         "set_icon",
                                         "set_text",
                                         "text"};
// All 22 menu commands are in the default set, in an order unlike the command list; the order is
// kept as given when copied into the set.
constexpr string_view kMenuDefaults[] = {"allow-new",
                                         "allow-append",
                                         "allow-prepend",
                                         "allow-insert",
                                         "allow-remove",
                                         "allow-remove-at",
                                         "allow-items",
                                         "allow-get",
                                         "allow-popup",
                                         "allow-create-default",
                                         "allow-set-as-app-menu",
                                         "allow-set-as-window-menu",
                                         "allow-text",
                                         "allow-set-text",
                                         "allow-is-enabled",
                                         "allow-set-enabled",
                                         "allow-set-accelerator",
                                         "allow-set-as-windows-menu-for-nsapp",
                                         "allow-set-as-help-menu-for-nsapp",
                                         "allow-is-checked",
                                         "allow-set-checked",
                                         "allow-set-icon"};

// ---- core:path -------------------------------------------------------------
constexpr string_view kPathCommands[] = {"basename", "dirname",   "extname", "is_absolute",
                                         "join",     "normalize", "resolve", "resolve_directory"};
// The default set covers every path command, listed in its own order.
constexpr string_view kPathDefaults[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute"};

// ---- core:resources --------------------------------------------------------
constexpr string_view kResourcesCommands[] = {"close"};
// Both the only command and the only member of the default set.
constexpr string_view kResourcesDefaults[] = {"allow-close"};

// ---- core:tray -------------------------------------------------------------
constexpr string_view kTrayCommands[] = {"get_by_id",
                                         "new",
                                         "remove_by_id",
                                         "set_icon",
                                         "set_icon_as_template",
                                         "set_icon_with_as_template",
                                         "set_menu",
                                         "set_show_menu_on_left_click",
                                         "set_temp_dir_path",
                                         "set_title",
                                         "set_tooltip",
                                         "set_visible"};
// Every tray command is in the default set, so the grant covers all 12 of them.
constexpr string_view kTrayDefaults[] = {"allow-new",
                                         "allow-get-by-id",
                                         "allow-remove-by-id",
                                         "allow-set-icon",
                                         "allow-set-menu",
                                         "allow-set-tooltip",
                                         "allow-set-title",
                                         "allow-set-visible",
                                         "allow-set-temp-dir-path",
                                         "allow-set-icon-as-template",
                                         "allow-set-icon-with-as-template",
                                         "allow-set-show-menu-on-left-click"};

// ---- core:webview ----------------------------------------------------------
constexpr string_view kWebviewCommands[] = {"clear_all_browsing_data",
                                            "create_webview",
                                            "create_webview_window",
                                            "get_all_webviews",
                                            "internal_toggle_devtools",
                                            "print",
                                            "reparent",
                                            "set_webview_auto_resize",
                                            "set_webview_background_color",
                                            "set_webview_focus",
                                            "set_webview_position",
                                            "set_webview_size",
                                            "set_webview_zoom",
                                            "webview_close",
                                            "webview_hide",
                                            "webview_position",
                                            "webview_show",
                                            "webview_size"};
// Only 4 of the 18 webview commands: the two queries, the webview list and
// internal_toggle_devtools. Creating, moving, resizing, closing or printing a webview is not in
// the set and so not in the grant.
constexpr string_view kWebviewDefaults[] = {"allow-get-all-webviews", "allow-webview-position",
                                            "allow-webview-size", "allow-internal-toggle-devtools"};

// ---- core:window -----------------------------------------------------------
// The queries, internal_toggle_maximize, and the commands that change a window.
constexpr string_view kWindowCommands[] = {"activity_name",
                                           "available_monitors",
                                           "center",
                                           "close",
                                           "create",
                                           "current_monitor",
                                           "cursor_position",
                                           "destroy",
                                           "get_all_windows",
                                           "hide",
                                           "inner_position",
                                           "inner_size",
                                           "internal_toggle_maximize",
                                           "is_always_on_top",
                                           "is_closable",
                                           "is_decorated",
                                           "is_enabled",
                                           "is_focused",
                                           "is_fullscreen",
                                           "is_maximizable",
                                           "is_maximized",
                                           "is_minimizable",
                                           "is_minimized",
                                           "is_resizable",
                                           "is_visible",
                                           "maximize",
                                           "minimize",
                                           "monitor_from_point",
                                           "outer_position",
                                           "outer_size",
                                           "primary_monitor",
                                           "request_user_attention",
                                           "scale_factor",
                                           "scene_identifier",
                                           "set_always_on_bottom",
                                           "set_always_on_top",
                                           "set_background_color",
                                           "set_badge_count",
                                           "set_badge_label",
                                           "set_closable",
                                           "set_content_protected",
                                           "set_cursor_grab",
                                           "set_cursor_icon",
                                           "set_cursor_position",
                                           "set_cursor_visible",
                                           "set_decorations",
                                           "set_effects",
                                           "set_enabled",
                                           "set_focus",
                                           "set_focusable",
                                           "set_fullscreen",
                                           "set_icon",
                                           "set_ignore_cursor_events",
                                           "set_max_size",
                                           "set_maximizable",
                                           "set_min_size",
                                           "set_minimizable",
                                           "set_overlay_icon",
                                           "set_position",
                                           "set_progress_bar",
                                           "set_resizable",
                                           "set_shadow",
                                           "set_simple_fullscreen",
                                           "set_size",
                                           "set_size_constraints",
                                           "set_skip_taskbar",
                                           "set_theme",
                                           "set_title",
                                           "set_title_bar_style",
                                           "set_visible_on_all_workspaces",
                                           "show",
                                           "start_dragging",
                                           "start_resize_dragging",
                                           "theme",
                                           "title",
                                           "toggle_maximize",
                                           "unmaximize",
                                           "unminimize"};
// 28 of the window commands: the queries, plus internal_toggle_maximize. None of the commands that
// change a window, such as set_size, close or toggle_maximize, is included, so the grant to "main"
// allows none of them.
constexpr string_view kWindowDefaults[] = {
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize"};

// ---- dialog and shell --------------------------------------------------------
constexpr string_view kDialogCommands[] = {"message", "open", "save"};
// The dialog has no ask or confirm command; those permissions are made from message in
// add_permissions.
constexpr string_view kDialogDefaults[] = {"allow-message", "allow-save", "allow-open"};
// The shell commands produce allow and deny permissions like any other plugin, but only execute
// appears in the grant.
constexpr string_view kShellCommands[] = {"execute", "kill", "open", "spawn", "stdin_write"};
// The shell's default set allows open only, and the grant does not use this set; it lists
// plugin:shell|execute on its own instead.
constexpr string_view kShellDefaults[] = {"allow-open"};

// The core entry publishes no permission of its own, only the nine sets.
constexpr string_view kCoreDefaults[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

// Its three fields per entry are key, commands, defaults. The core entry has no commands, so it
// gets no permissions of its own, and its default set holds qualified names such as
// "core:path:default", pointing at the other entries' sets, where every plugin's default set holds
// unqualified "allow-" names.
constexpr CatalogueEntry kCatalogue[] = {
    {"core", {}, kCoreDefaults},
    {"core:app", kAppCommands, kAppDefaults},
    {"core:event", kEventCommands, kEventDefaults},
    {"core:image", kImageCommands, kImageDefaults},
    {"core:menu", kMenuCommands, kMenuDefaults},
    {"core:path", kPathCommands, kPathDefaults},
    {"core:resources", kResourcesCommands, kResourcesDefaults},
    {"core:tray", kTrayCommands, kTrayDefaults},
    {"core:webview", kWebviewCommands, kWebviewDefaults},
    {"core:window", kWindowCommands, kWindowDefaults},
    {"dialog", kDialogCommands, kDialogDefaults},
    {"shell", kShellCommands, kShellDefaults},
};

// What the grant to "main" resolves to: the nine core default sets, the
// dialog's default set and the shell's allow-execute. Kept as its own list
// rather than derived, so the tests can hold it against the catalogue.
constexpr string_view kAllowed[] = {"plugin:app|bundle_type",
                                    "plugin:app|identifier",
                                    "plugin:app|name",
                                    "plugin:app|register_listener",
                                    "plugin:app|remove_listener",
                                    "plugin:app|supports_multiple_windows",
                                    "plugin:app|toolkit_version",
                                    "plugin:app|version",
                                    "plugin:dialog|message",
                                    "plugin:dialog|open",
                                    "plugin:dialog|save",
                                    "plugin:event|emit",
                                    "plugin:event|emit_to",
                                    "plugin:event|listen",
                                    "plugin:event|unlisten",
                                    "plugin:image|from_bytes",
                                    "plugin:image|from_path",
                                    "plugin:image|new",
                                    "plugin:image|rgba",
                                    "plugin:image|size",
                                    "plugin:menu|append",
                                    "plugin:menu|create_default",
                                    "plugin:menu|get",
                                    "plugin:menu|insert",
                                    "plugin:menu|is_checked",
                                    "plugin:menu|is_enabled",
                                    "plugin:menu|items",
                                    "plugin:menu|new",
                                    "plugin:menu|popup",
                                    "plugin:menu|prepend",
                                    "plugin:menu|remove",
                                    "plugin:menu|remove_at",
                                    "plugin:menu|set_accelerator",
                                    "plugin:menu|set_as_app_menu",
                                    "plugin:menu|set_as_help_menu_for_nsapp",
                                    "plugin:menu|set_as_window_menu",
                                    "plugin:menu|set_as_windows_menu_for_nsapp",
                                    "plugin:menu|set_checked",
                                    "plugin:menu|set_enabled",
                                    "plugin:menu|set_icon",
                                    "plugin:menu|set_text",
                                    "plugin:menu|text",
                                    "plugin:path|basename",
                                    "plugin:path|dirname",
                                    "plugin:path|extname",
                                    "plugin:path|is_absolute",
                                    "plugin:path|join",
                                    "plugin:path|normalize",
                                    "plugin:path|resolve",
                                    "plugin:path|resolve_directory",
                                    "plugin:resources|close",
                                    "plugin:shell|execute",
                                    "plugin:tray|get_by_id",
                                    "plugin:tray|new",
                                    "plugin:tray|remove_by_id",
                                    "plugin:tray|set_icon",
                                    "plugin:tray|set_icon_as_template",
                                    "plugin:tray|set_icon_with_as_template",
                                    "plugin:tray|set_menu",
                                    "plugin:tray|set_show_menu_on_left_click",
                                    "plugin:tray|set_temp_dir_path",
                                    "plugin:tray|set_title",
                                    "plugin:tray|set_tooltip",
                                    "plugin:tray|set_visible",
                                    "plugin:webview|get_all_webviews",
                                    "plugin:webview|internal_toggle_devtools",
                                    "plugin:webview|webview_position",
                                    "plugin:webview|webview_size",
                                    "plugin:window|activity_name",
                                    "plugin:window|available_monitors",
                                    "plugin:window|current_monitor",
                                    "plugin:window|cursor_position",
                                    "plugin:window|get_all_windows",
                                    "plugin:window|inner_position",
                                    "plugin:window|inner_size",
                                    "plugin:window|internal_toggle_maximize",
                                    "plugin:window|is_always_on_top",
                                    "plugin:window|is_closable",
                                    "plugin:window|is_decorated",
                                    "plugin:window|is_enabled",
                                    "plugin:window|is_focused",
                                    "plugin:window|is_fullscreen",
                                    "plugin:window|is_maximizable",
                                    "plugin:window|is_maximized",
                                    "plugin:window|is_minimizable",
                                    "plugin:window|is_minimized",
                                    "plugin:window|is_resizable",
                                    "plugin:window|is_visible",
                                    "plugin:window|monitor_from_point",
                                    "plugin:window|outer_position",
                                    "plugin:window|outer_size",
                                    "plugin:window|primary_monitor",
                                    "plugin:window|scale_factor",
                                    "plugin:window|scene_identifier",
                                    "plugin:window|theme",
                                    "plugin:window|title"};

// Grant keys are "plugin:", the plugin name without any "core:" prefix, '|' and the command as
// written in the command lists: core:window's title is "plugin:window|title". This one must equal
// that entry of kAllowed exactly, or the execute grant gets no scope.
constexpr string_view kExecuteKey = "plugin:shell|execute";
// The key in map.scopes that the execute grant carries; build_permission_map uses it both to tag
// the grant and to store the scope's allow entry, so the two always agree.
constexpr std::uint64_t kExecuteScope = 1;

// "set_as_app_menu" becomes "set-as-app-menu", the spelling used in the default lists; only
// underscores change, so "is_checked" gives "is-checked".
std::string dashed(string_view command) {
  std::string name(command);
  for (char& c : name) {
    if (c == '_') c = '-';
  }
  return name;
}

// "allow-x" allows and "deny-x" denies exactly the command x; the dialog's
// ask/confirm/message permissions all stand for its one `message` command.
void add_permissions(platform::PluginPermissions& plugin, string_view key, string_view command) {
  // Each name gives two permissions: "allow-" plus the name, with the command in the second list,
  // and "deny-" plus the name, with it in the third. operator[] replaces an existing entry, so a
  // name met twice leaves one pair.
  auto add = [&](string_view name) {
    const std::string allow = "allow-" + std::string(name);
    const std::string deny = "deny-" + std::string(name);
    plugin.permissions[allow] = {allow, {std::string(command)}, {}};
    plugin.permissions[deny] = {deny, {}, {std::string(command)}};
  };
  // For the dialog's message command the names ask, confirm and message all get a pair, giving six
  // permissions for one command. Together with open and save the dialog has ten permissions.
  if (key == "dialog" && command == "message") {
    for (string_view name : {"ask", "confirm", "message"}) add(name);
  } else {
    // Every other command gets one pair named from its dashed form, so a plugin has twice as many
    // permissions as commands.
    add(dashed(command));
  }
}

// Every allowed command gets its own copy of this grant, limited to local content and the window
// "main".
platform::CommandGrant main_window_grant() {
  platform::CommandGrant grant;
  grant.context = platform::GrantContext::local;
  // The same text as the label main_window() gives the only window in app_config.cpp; the two must
  // change together.
  grant.windows = {"main"};
  return grant;
}

}  // namespace

// Every value comes from the constants above and the function takes no input, so each call builds
// an equal map. The catalogue is filled first, then the grants, then the one scope they refer to.
platform::PermissionMap build_permission_map() {
  platform::PermissionMap map;
  for (const CatalogueEntry& entry : kCatalogue) {
    platform::PluginPermissions plugin;
    plugin.default_set.identifier = "default";
    // Copied in the order listed, which is not always the order of the commands.
    plugin.default_set.permissions.assign(entry.defaults.begin(), entry.defaults.end());
    // The core entry's empty command span adds nothing here, leaving it a default set alone.
    for (string_view command : entry.commands) add_permissions(plugin, entry.key, command);
    map.catalogue.emplace(entry.key, std::move(plugin));
  }

  // The grants come from kAllowed, not from resolving the default sets, so a change to a default
  // list must be repeated there; the two are held equal only by the tests.
  for (string_view key : kAllowed) {
    platform::CommandGrant grant = main_window_grant();
    // Only the execute grant carries a scope; all the others leave it at its default.
    if (key == kExecuteKey) grant.scope = kExecuteScope;
    // Each key is pushed once, because kAllowed lists each key once; a repeated key would add a
    // second grant.
    map.allowed[std::string(key)].push_back(std::move(grant));
  }

  // The one allow entry of the execute scope: the fixed binary under "name", marked as a sidecar,
  // with args set to true rather than a list of argument rules.
  nlohmann::json sidecar = nlohmann::json::object();
  sidecar["args"] = true;
  sidecar["name"] = "binaries/vellor-cli";
  sidecar["sidecar"] = true;
  // Stored under kExecuteScope, the same key the execute grant carries, so that grant refers to
  // this entry.
  map.scopes[kExecuteScope].allow.push_back(std::move(sidecar));

  // Set explicitly rather than left to the type's default, after all the tables are filled.
  map.checks_app_commands = false;
  return map;
}

}  // namespace vellorin::config
