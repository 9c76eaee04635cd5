/*
 * Stores plugins by name, finds a command from its full "plugin:name|command" key, and collects
 * the plugins' page scripts. add records each new name in order_, so page_scripts follows first
 * registration, even after a plugin is replaced.
 */
#include "platform/plugin_registry.h"

#include <algorithm>

namespace vellorin::platform {

// Splits at the first bar and returns views into key, which must outlive them. "plugin:a|b|c"
// gives a and "b|c"; an empty name on either side gives nothing.
std::optional<PluginKey> split_plugin_key(std::string_view key) {
  constexpr std::string_view prefix = "plugin:";
  if (key.substr(0, prefix.size()) != prefix) return std::nullopt;
  key.remove_prefix(prefix.size());
  const auto bar = key.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == key.size()) return std::nullopt;
  return PluginKey{key.substr(0, bar), key.substr(bar + 1)};
}

void PluginRegistry::add(Plugin plugin) {
  if (std::find(order_.begin(), order_.end(), plugin.name) == order_.end()) {
    order_.push_back(plugin.name);
  }
  // The name is copied before plugin is moved into the map, because both are arguments of one
  // call.
  std::string name = plugin.name;
  plugins_.insert_or_assign(std::move(name), std::move(plugin));
}

const PluginCommand* PluginRegistry::find(std::string_view key) const {
  const auto parts = split_plugin_key(key);
  if (!parts) return nullptr;
  auto plugin = plugins_.find(parts->plugin);
  if (plugin == plugins_.end()) return nullptr;
  auto command = plugin->second.commands.find(parts->command);
  return command == plugin->second.commands.end() ? nullptr : &command->second;
}

std::vector<std::string> PluginRegistry::page_scripts() const {
  std::vector<std::string> scripts;
  for (const auto& name : order_) {
    const auto& script = plugins_.find(name)->second.page_script;
    if (!script.empty()) scripts.push_back(script);
  }
  return scripts;
}

}  // namespace vellorin::platform
