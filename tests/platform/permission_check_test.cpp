/*
 * Tests the command access check: glob_match on labels, and check_access over a small hand-built
 * PermissionMap and, when the config is compiled in, over the program's own map. Each case names a
 * command and a caller, runs check_access, and reduces the decision variant to a string with
 * outcome, so whole tables compare against one expected text. The tables pin the order of
 * decisions: app commands go to the dispatcher unless the caller is remote or the map checks them,
 * channel commands pass for local and remote callers alike, and plugin commands need a matching
 * allowed grant and no matching denied one.
 */
#include "platform/permission_check.h"

#include <gtest/gtest.h>

#include "platform_test_support.h"

#ifdef VELLORIN_HAS_CONFIG
#include "config/app_config.h"
#endif

namespace vellorin::platform {
namespace {

using testing::main_grant;

// The caller most cases use. main_grant (local context, window "main") matches it, so it is the
// baseline that other callers differ from by one field.
const Caller kMainLocal{"main", "main", Origin::local, "vellorin://localhost/index.html"};

// What a decision amounts to, for tables.
std::string outcome(const AccessDecision& decision) {
  // Each alternative maps to a fixed word except Refused, whose message is returned so tables
  // check the exact refusal text.
  if (std::holds_alternative<access::AppCommand>(decision)) return "dispatcher";
  if (std::holds_alternative<access::ChannelData>(decision)) return "channel";
  if (const auto* refused = std::get_if<access::Refused>(&decision)) return refused->message;
  // Any remaining alternative reads as "plugin"; the tests expect it to be access::PluginCommand.
  return "plugin";
}

// The cases fix the rules: matching is whole-string and case-sensitive, "*" also matches nothing,
// "?" matches exactly one character, brackets take sets, "!" negation and ranges, and an unclosed
// "[" matches itself literally. The last pattern ends in a "b" that the text lacks, so it must
// fail however the stars are placed.
TEST(GlobMatch, MatchesLabels) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "anything", true},
      {"ma*", "main", true},
      {"*in", "main", true},
      {"m*n", "main", true},
      {"m*n", "mains", false},
      {"m?in", "main", true},
      {"m?in", "mn", false},
      {"[ab]x", "bx", true},
      {"[!ab]x", "bx", false},
      {"[a-c]1", "c1", true},
      {"[a-c]1", "d1", false},
      {"[x", "[x", true},
      {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) {
    // Pattern and text are streamed so a failing row names itself.
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

// A small map with the same shapes as the program's.
PermissionMap small_map() {
  PermissionMap map;
  // No scope, so passing decisions for this command carry an empty scope list.
  map.allowed["plugin:dialog|open"] = {main_grant()};
  // This grant refers to scope 1, which map.scopes supplies below.
  map.allowed["plugin:shell|execute"] = {main_grant(1)};
  map.allowed["plugin:window|title"] = {main_grant()};
  // Remote-only grant whose URL pattern admits only pages under that host, for window "main".
  map.allowed["plugin:remote|ok"] = {
      CommandGrant{GrantContext::remote, "https://example.invalid/*", {"main"}, {}, {}}};
  // Names no window but webview pattern "side-*": a caller in window "second" with webview
  // "side-1" passes, while main is refused.
  map.allowed["plugin:webview|only"] = {CommandGrant{GrantContext::local, "", {}, {"side-*"}, {}}};
  // Allowed and denied by the same grant; the table expects a refusal, so denial wins.
  map.denied["plugin:window|title"] = {main_grant()};
  map.scopes[1] = CommandScope{{nlohmann::json{{"name", "binaries/vellor-cli"}}}, {}};
  return map;
}

TEST(CheckAccess, DecidesInTheMapsOrder) {
  const PermissionMap map = small_map();
  const Caller remote{"main", "main", Origin::remote, "https://example.invalid/page"};
  const Caller other_window{"second", "second", Origin::local, "vellorin://localhost/"};
  const Caller side_webview{"second", "side-1", Origin::local, "vellorin://localhost/"};
  struct Case {
    const char* command;
    Caller caller;
    std::string expected;
  };
  // The map leaves checks_app_commands unset, so names without the plugin prefix, unknown ones
  // too, go to the dispatcher for local callers. Remote callers are refused them, and plugin names
  // are matched case-sensitively ("Dialog" is refused).
  const Case cases[] = {
      {"run_vellor", kMainLocal, "dispatcher"},
      {"no_such_command", kMainLocal, "dispatcher"},  // the dispatcher answers not found
      {"run_vellor", remote, "Command run_vellor not allowed by ACL"},
      {"plugin:__VELLORIN_CHANNEL__|fetch", kMainLocal, "channel"},
      {"plugin:__VELLORIN_CHANNEL__|fetch", remote, "channel"},
      {"plugin:dialog|open", kMainLocal, "plugin"},
      {"plugin:dialog|open", remote, "Command plugin:dialog|open not allowed by ACL"},
      {"plugin:dialog|open", other_window, "Command plugin:dialog|open not allowed by ACL"},
      {"plugin:dialog|confirm", kMainLocal, "Command plugin:dialog|confirm not allowed by ACL"},
      {"plugin:window|title", kMainLocal, "Command plugin:window|title not allowed by ACL"},
      {"plugin:remote|ok", remote, "plugin"},
      {"plugin:remote|ok", kMainLocal, "Command plugin:remote|ok not allowed by ACL"},
      {"plugin:remote|ok", Caller{"main", "main", Origin::remote, "https://elsewhere.invalid/"},
       "Command plugin:remote|ok not allowed by ACL"},
      {"plugin:webview|only", side_webview, "plugin"},
      {"plugin:webview|only", kMainLocal, "Command plugin:webview|only not allowed by ACL"},
      {"plugin:Dialog|open", kMainLocal, "Command plugin:Dialog|open not allowed by ACL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(check_access(map, c.command, c.caller)), c.expected) << c.command;
  }
}

TEST(CheckAccess, PassesTheScopesOfTheMatchingGrants) {
  const PermissionMap map = small_map();
  // shell|execute's grant refers to scope 1, so the passing decision carries that scope's single
  // allow entry.
  auto decision = check_access(map, "plugin:shell|execute", kMainLocal);
  const auto* pass = std::get_if<access::PluginCommand>(&decision);
  ASSERT_NE(pass, nullptr);
  ASSERT_EQ(pass->scopes.size(), 1u);
  EXPECT_EQ(pass->scopes[0].allow.at(0).at("name"), "binaries/vellor-cli");

  auto plain = check_access(map, "plugin:dialog|open", kMainLocal);
  // A grant without a scope id yields no scopes at all.
  EXPECT_TRUE(std::get<access::PluginCommand>(plain).scopes.empty());
}

TEST(CheckAccess, AppCommandsAreLookedUpWhenTheMapSaysSo) {
  PermissionMap map = small_map();
  // Once set, app command names are looked up in allowed like plugin names: refused until a grant
  // exists, then passed as a plugin-style command rather than to the dispatcher.
  map.checks_app_commands = true;
  EXPECT_EQ(outcome(check_access(map, "run_vellor", kMainLocal)),
            "Command run_vellor not allowed by ACL");
  map.allowed["run_vellor"] = {main_grant()};
  EXPECT_EQ(outcome(check_access(map, "run_vellor", kMainLocal)), "plugin");
}

#ifdef VELLORIN_HAS_CONFIG
// The program's own map, as compiled in.
TEST(ProgramPermissionMap, DecidesTheCasesThatMatter) {
  // The map the program builds from its compiled-in config.
  const PermissionMap map = config::build_permission_map();
  const Caller remote{"main", "main", Origin::remote, "https://example.invalid/"};
  const Caller other{"settings", "settings", Origin::local, "vellorin://localhost/"};
  const std::string plugin = "plugin";
  struct Case {
    std::string command;
    Caller caller;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plugin:dialog|confirm", kMainLocal, "Command plugin:dialog|confirm not allowed by ACL"},
      {"plugin:dialog|message", kMainLocal, plugin},
      {"plugin:dialog|open", kMainLocal, plugin},
      {"plugin:dialog|save", kMainLocal, plugin},
      {"plugin:shell|open", kMainLocal, "Command plugin:shell|open not allowed by ACL"},
      {"plugin:shell|execute", kMainLocal, plugin},
      {"plugin:shell|spawn", kMainLocal, "Command plugin:shell|spawn not allowed by ACL"},
      {"plugin:window|set_title", kMainLocal, "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:window|close", kMainLocal, "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|set_size", kMainLocal, "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:window|start_dragging", kMainLocal,
       "Command plugin:window|start_dragging not allowed by ACL"},
      {"plugin:window|title", kMainLocal, plugin},
      {"plugin:window|is_maximized", kMainLocal, plugin},
      {"plugin:window|internal_toggle_maximize", kMainLocal, plugin},
      {"plugin:menu|new", kMainLocal, plugin},
      {"plugin:tray|new", kMainLocal, plugin},
      {"plugin:event|listen", kMainLocal, plugin},
      {"plugin:event|unlisten", kMainLocal, plugin},
      {"plugin:dialog|open", other, "Command plugin:dialog|open not allowed by ACL"},
      {"plugin:event|listen", other, "Command plugin:event|listen not allowed by ACL"},
      {"plugin:dialog|open", remote, "Command plugin:dialog|open not allowed by ACL"},
      {"run_vellor", kMainLocal, "dispatcher"},
      {"make_thumbnails", kMainLocal, "dispatcher"},
      {"reveal_in_folder", kMainLocal, "dispatcher"},
      {"read_text_snippet", kMainLocal, "dispatcher"},
      {"run_vellor", remote, "Command run_vellor not allowed by ACL"},
      {"read_text_snippet", remote, "Command read_text_snippet not allowed by ACL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(check_access(map, c.command, c.caller)), c.expected) << c.command;
  }

  // execute's grant must carry exactly one scope, allowing only the sidecar binary with arguments.
  auto execute = check_access(map, "plugin:shell|execute", kMainLocal);
  const auto& scopes = std::get<access::PluginCommand>(execute).scopes;
  ASSERT_EQ(scopes.size(), 1u);
  EXPECT_EQ(scopes[0].allow,
            (std::vector<nlohmann::json>{
                {{"args", true}, {"name", "binaries/vellor-cli"}, {"sidecar", true}}}));
}
#endif

}  // namespace
}  // namespace vellorin::platform
