/*
 * Checks the permission map that build_permission_map returns. The map has a catalogue of twelve
 * plugin entries, each with allow and deny permissions and a default set, plus an allowed table of
 * command keys, each with one grant, and a single command scope. The helpers plugin_name and
 * resolve turn catalogue permissions into "plugin:<name>|<command>" keys, so one test can rebuild
 * the allowed table from the default sets and compare the two. kExpectedAllowed spells out the 96
 * expected keys, and the last test checks that the context built from the embedded assets carries
 * a map of the same sizes.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/app_config.h"

namespace vellorin::config {
namespace {

using platform::PermissionMap;

// The resolved list, per plugin, as the window "main" must see it.
const std::map<std::string, std::vector<std::string>> kExpectedAllowed = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "toolkit_version", "version"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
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
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"shell", {"execute"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"}},
};

// "core:window" → "window", "dialog" → "dialog".
std::string plugin_name(const std::string& catalogue_key) {
  // rfind keeps only the text after the last colon, and a key with no colon is returned whole. For
  // example, "core:window" has its colon at 4, so substr(5) gives "window".
  const auto colon = catalogue_key.rfind(':');
  return colon == std::string::npos ? catalogue_key : catalogue_key.substr(colon + 1);
}

// The commands that the named allow permissions of one plugin let through.
std::set<std::string> resolve(const PermissionMap& map, const std::string& plugin,
                              const std::vector<std::string>& members) {
  std::set<std::string> keys;
  // at() throws std::out_of_range for a plugin that is not in the catalogue, which fails the
  // calling test.
  const auto& permissions = map.catalogue.at(plugin).permissions;
  for (const std::string& member : members) {
    const auto it = permissions.find(member);
    // A missing member is reported, then skipped by the next line, so the remaining members still
    // resolve and every missing name shows up in one run.
    EXPECT_NE(it, permissions.end()) << plugin << " has no " << member;
    if (it == permissions.end()) continue;
    // Only allow lists are gathered below, so a resolved permission must carry no deny list, or
    // the union would overstate what is granted.
    EXPECT_TRUE(it->second.commands_deny.empty()) << member;
    for (const std::string& command : it->second.commands_allow) {
      // For example, plugin "core:app" and command "version" give "plugin:app|version".
      keys.insert("plugin:" + plugin_name(plugin) + "|" + command);
    }
  }
  return keys;
}

TEST(PermissionMap, CatalogueHasTwelveEntriesWithTheirCounts) {
  const PermissionMap map = build_permission_map();
  struct Row {
    const char* key;
    std::size_t permissions, commands, defaults;
  };
  // Each row gives the catalogue key, its permission count, its distinct command count and its
  // default-set size. "core" has no permissions of its own, only nine defaults that name other
  // entries' sets.
  const Row rows[] = {
      {"core", 0, 0, 9},           {"core:app", 30, 15, 8},
      {"core:event", 8, 4, 4},     {"core:image", 10, 5, 5},
      {"core:menu", 44, 22, 22},   {"core:path", 16, 8, 8},
      {"core:resources", 2, 1, 1}, {"core:tray", 24, 12, 12},
      {"core:webview", 36, 18, 4}, {"core:window", 156, 78, 28},
      {"dialog", 10, 3, 3},        {"shell", 10, 5, 1},
  };
  // Comparing the size first means the catalogue can hold no entry beyond these rows.
  ASSERT_EQ(map.catalogue.size(), std::size(rows));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    ASSERT_TRUE(map.catalogue.contains(row.key));
    const platform::PluginPermissions& plugin = map.catalogue.at(row.key);
    EXPECT_EQ(plugin.permissions.size(), row.permissions);
    EXPECT_EQ(plugin.default_set.identifier, "default");
    EXPECT_EQ(plugin.default_set.description, "");
    EXPECT_EQ(plugin.default_set.permissions.size(), row.defaults);
    // Copying the default set into a std::set drops repeats, so a smaller size means some member
    // is named twice.
    EXPECT_EQ(std::set<std::string>(plugin.default_set.permissions.begin(),
                                    plugin.default_set.permissions.end())
                  .size(),
              row.defaults)
        << "a default set names a member twice";

    std::set<std::string> commands;
    // Commands are counted as distinct names across allow and deny, so an allow/deny pair counts
    // once. That is why most rows have half as many commands as permissions, for example
    // core:window with 156 and 78. The dialog has 10 and 3 because ask, confirm and message all
    // name "message".
    for (const auto& [id, permission] : plugin.permissions) {
      EXPECT_EQ(id, permission.identifier);
      // Each permission concerns exactly one command, one way.
      EXPECT_EQ(permission.commands_allow.size() + permission.commands_deny.size(), 1u) << id;
      for (const auto& c : permission.commands_allow) commands.insert(c);
      for (const auto& c : permission.commands_deny) commands.insert(c);
    }
    EXPECT_EQ(commands.size(), row.commands);
  }
}

// allow-<name> allows and deny-<name> denies exactly <name> with "_" as "-";
// only the dialog's ask/confirm/message differ.
TEST(PermissionMap, PermissionsFollowTheNamingRuleWithTheDialogException) {
  const PermissionMap map = build_permission_map();
  for (const auto& [key, plugin] : map.catalogue) {
    for (const auto& [id, permission] : plugin.permissions) {
      SCOPED_TRACE(key + " " + id);
      const bool allow = id.starts_with("allow-");
      ASSERT_TRUE(allow || id.starts_with("deny-"));
      // This strips the 6-character "allow-" or the 5-character "deny-" prefix.
      const std::string name = id.substr(allow ? 6 : 5);
      std::string command =
          allow ? permission.commands_allow.at(0) : permission.commands_deny.at(0);
      if (key == "dialog" && (name == "ask" || name == "confirm" || name == "message")) {
        EXPECT_EQ(command, "message");
        continue;
      }
      // Commands use underscores and identifiers use hyphens. For example, "set_title" becomes
      // "set-title", which must equal the name taken from "allow-set-title".
      for (char& c : command) {
        if (c == '_') c = '-';
      }
      EXPECT_EQ(command, name);
    }
  }
  const auto& dialog = map.catalogue.at("dialog").permissions;
  std::set<std::string> ids;
  for (const auto& [id, p] : dialog) ids.insert(id);
  EXPECT_EQ(ids, (std::set<std::string>{"allow-ask", "allow-confirm", "allow-message", "allow-open",
                                        "allow-save", "deny-ask", "deny-confirm", "deny-message",
                                        "deny-open", "deny-save"}));
  // This compares vectors, so the order of the default set matters as well as its members.
  EXPECT_EQ(map.catalogue.at("dialog").default_set.permissions,
            (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
  // The shell default allows only open, which the grant does not use; execute comes in separately
  // as allow-execute.
  EXPECT_EQ(map.catalogue.at("shell").default_set.permissions,
            (std::vector<std::string>{"allow-open"}));
}

TEST(PermissionMap, AllowedHoldsTheNinetySixKeysEachWithOneLocalMainGrant) {
  const PermissionMap map = build_permission_map();
  std::vector<std::string> expected;
  for (const auto& [plugin, commands] : kExpectedAllowed) {
    for (const auto& command : commands) expected.push_back("plugin:" + plugin + "|" + command);
  }
  // This guards kExpectedAllowed itself, before the table is compared with it.
  ASSERT_EQ(expected.size(), 96u);
  std::vector<std::string> keys;
  for (const auto& [key, grants] : map.allowed) {
    keys.push_back(key);
    SCOPED_TRACE(key);
    // Every key carries exactly one grant, which is local to the window "main" and has no remote
    // pattern and no webviews.
    ASSERT_EQ(grants.size(), 1u);
    const platform::CommandGrant& grant = grants[0];
    EXPECT_EQ(grant.context, platform::GrantContext::local);
    EXPECT_EQ(grant.remote_pattern, "");
    EXPECT_EQ(grant.windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(grant.webviews.empty());
    // Only shell execute carries a scope, and its id 1 is the key into map.scopes that the scope
    // test looks up.
    if (key == "plugin:shell|execute") {
      EXPECT_EQ(grant.scope, std::optional<std::uint64_t>(1));
    } else {
      EXPECT_FALSE(grant.scope.has_value());
    }
  }
  EXPECT_EQ(keys, expected);  // both in byte order

  // These are commands outside the resolved grant: confirm is not in the dialog default, open is
  // not granted for the shell, the window entries are not in the window default set, and the last
  // key is not a plugin key at all.
  for (const char* refused :
       {"plugin:dialog|confirm", "plugin:shell|open", "plugin:window|set_title",
        "plugin:window|close", "plugin:window|set_size", "plugin:window|start_dragging",
        "run_vellor"}) {
    EXPECT_FALSE(map.allowed.contains(refused)) << refused;
  }
  EXPECT_TRUE(map.denied.empty());
  EXPECT_TRUE(map.global_scopes.empty());
  EXPECT_FALSE(map.checks_app_commands);
}

// The grant is the core default, the dialog default and shell allow-execute;
// what those resolve to through the catalogue must be the allowed table.
TEST(PermissionMap, GrantResolvedThroughTheCatalogueIsTheAllowedTable) {
  const PermissionMap map = build_permission_map();
  std::set<std::string> resolved;
  // Each core default names another entry's default set, such as "core:window:default".
  for (const std::string& set : map.catalogue.at("core").default_set.permissions) {
    ASSERT_TRUE(set.ends_with(":default")) << set;
    // This drops the 8-character ":default" suffix, so "core:window:default" becomes
    // "core:window".
    const std::string plugin = set.substr(0, set.size() - 8);
    const auto core = resolve(map, plugin, map.catalogue.at(plugin).default_set.permissions);
    resolved.insert(core.begin(), core.end());
  }
  std::set<std::string> core_allowed;
  for (const auto& [key, grants] : map.allowed) {
    // Dialog and shell keys come from grants outside the core default, so they are left out of
    // this first comparison.
    if (!key.starts_with("plugin:dialog|") && !key.starts_with("plugin:shell|")) {
      core_allowed.insert(key);
    }
  }
  EXPECT_EQ(resolved, core_allowed);
  EXPECT_EQ(map.catalogue.at("core").default_set.permissions,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));

  const auto dialog = resolve(map, "dialog", map.catalogue.at("dialog").default_set.permissions);
  // Only allow-execute is taken for the shell, not its default set.
  const auto shell = resolve(map, "shell", {"allow-execute"});
  resolved.insert(dialog.begin(), dialog.end());
  resolved.insert(shell.begin(), shell.end());
  std::set<std::string> all_allowed;
  for (const auto& [key, grants] : map.allowed) all_allowed.insert(key);
  EXPECT_EQ(resolved, all_allowed);
}

TEST(PermissionMap, ExecuteScopeAllowsOnlyTheSidecar) {
  const PermissionMap map = build_permission_map();
  ASSERT_EQ(map.scopes.size(), 1u);
  // Id 1 is the scope named by the grant on plugin:shell|execute.
  ASSERT_TRUE(map.scopes.contains(1));
  const platform::CommandScope& scope = map.scopes.at(1);
  ASSERT_EQ(scope.allow.size(), 1u);
  // nlohmann::json objects compare by value, so the order of keys in the literal does not matter.
  EXPECT_EQ(
      scope.allow[0],
      nlohmann::json::parse(R"({"args": true, "name": "binaries/vellor-cli", "sidecar": true})"));
  EXPECT_TRUE(scope.deny.empty());
}

TEST(PermissionMap, IsPartOfTheContext) {
  const platform::AppContext context = build_app_context(embedded_asset_table());
  // These are the same sizes the tests above check, reached here through build_app_context instead
  // of a direct call.
  EXPECT_EQ(context.permissions.allowed.size(), 96u);
  EXPECT_EQ(context.permissions.catalogue.size(), 12u);
  EXPECT_EQ(context.permissions.scopes.size(), 1u);
}

}  // namespace
}  // namespace vellorin::config
