#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/app_context.h"
#include "platform/caller.h"

namespace vellorin::platform {

// The platform's own transfer of channel data; passed on without a lookup.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__VELLORIN_CHANNEL__|fetch";

// Glob match of a window or web view label: "*" any run, "?" one character,
// "[abc]", "[a-z]" and "[!abc]" classes.
bool glob_match(std::string_view pattern, std::string_view text);

namespace access {
// The program's own command: straight to its dispatcher.
struct AppCommand {};
// The channel transfer: to the plugins without grants.
struct ChannelData {};
// A plugin command with the grants that matched the caller and their scopes.
struct PluginCommand {
  std::vector<CommandGrant> grants;
  std::vector<CommandScope> scopes;
};
// Refused with this text; the command does not run.
struct Refused {
  std::string message;
};
}  // namespace access

using AccessDecision =
    std::variant<access::AppCommand, access::ChannelData, access::PluginCommand, access::Refused>;

// Decides one invocation by the permission map, in its fixed order: app
// commands from a local page, channel data, the denied table, then the
// allowed grants that match the caller's origin and window or web view.
AccessDecision check_access(const PermissionMap& map, std::string_view command,
                            const Caller& caller);

}  // namespace vellorin::platform
