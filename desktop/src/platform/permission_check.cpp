#include "platform/permission_check.h"

#include <fmt/format.h>

namespace vellorin::platform {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Matches one "[...]" class at the start of `pattern` against `c`; gives the
// class's length, or 0 when the class is not closed (then "[" is literal).
std::size_t match_class(std::string_view pattern, char c, bool& matched) {
  std::size_t i = 1;
  bool negate = false;
  if (i < pattern.size() && pattern[i] == '!') {
    negate = true;
    ++i;
  }
  const std::size_t first = i;
  bool hit = false;
  while (i < pattern.size() && (pattern[i] != ']' || i == first)) {
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      if (pattern[i] <= c && c <= pattern[i + 2]) hit = true;
      i += 3;
    } else {
      if (pattern[i] == c) hit = true;
      ++i;
    }
  }
  if (i >= pattern.size()) return 0;
  matched = hit != negate;
  return i + 1;
}

bool any_glob(const std::vector<std::string>& patterns, std::string_view text) {
  for (const auto& pattern : patterns) {
    if (glob_match(pattern, text)) return true;
  }
  return false;
}

bool grant_matches(const CommandGrant& grant, const Caller& caller) {
  if (grant.context == GrantContext::local) {
    if (caller.origin != Origin::local) return false;
  } else if (caller.origin != Origin::remote || !glob_match(grant.remote_pattern, caller.url)) {
    return false;
  }
  return any_glob(grant.windows, caller.window) || any_glob(grant.webviews, caller.webview);
}

access::Refused refused(std::string_view command) {
  return {fmt::format("Command {} not allowed by ACL", command)};
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point for the last "*": linear in
  // practice and never recursive on page-controlled text.
  std::size_t p = 0, t = 0;
  std::size_t star_p = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      star_p = p;
      star_t = t;
      continue;
    }
    if (p < pattern.size()) {
      bool matched = false;
      std::size_t step = 1;
      if (pattern[p] == '?') {
        matched = true;
      } else if (pattern[p] == '[') {
        step = match_class(pattern.substr(p), text[t], matched);
        if (step == 0) {
          step = 1;
          matched = text[t] == '[';
        }
      } else {
        matched = pattern[p] == text[t];
      }
      if (matched) {
        p += step;
        ++t;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

AccessDecision check_access(const PermissionMap& map, std::string_view command,
                            const Caller& caller) {
  const bool is_plugin = command.substr(0, kPluginPrefix.size()) == kPluginPrefix;
  if (!is_plugin && caller.origin == Origin::local && !map.checks_app_commands) {
    return access::AppCommand{};
  }
  if (command == kChannelFetchCommand) return access::ChannelData{};

  const std::string key(command);
  if (map.denied.find(key) != map.denied.end()) return refused(command);

  auto entry = map.allowed.find(key);
  if (entry == map.allowed.end()) return refused(command);
  access::PluginCommand pass;
  for (const auto& grant : entry->second) {
    if (!grant_matches(grant, caller)) continue;
    pass.grants.push_back(grant);
    if (grant.scope) {
      if (auto scope = map.scopes.find(*grant.scope); scope != map.scopes.end()) {
        pass.scopes.push_back(scope->second);
      }
    }
  }
  if (pass.grants.empty()) return refused(command);
  // An app command that went through the map has no handler among the plugins;
  // with no entry it was refused above, so only plugin keys get here.
  return pass;
}

}  // namespace vellorin::platform
