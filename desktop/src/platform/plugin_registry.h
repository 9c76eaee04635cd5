#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_context.h"
#include "platform/caller.h"
#include "platform/invocation.h"
#include "platform/window_host.h"

namespace vellorin::platform {

// One call of a plugin command, after the permission check let it through.
struct PluginCall {
  std::string command;  // the full key, "plugin:dialog|open"
  nlohmann::json arguments;
  Caller caller;
  std::vector<CommandScope> scopes;  // of the grants that matched
  std::weak_ptr<WindowHost> window;  // the calling window, while it is open
  Responder responder;
};

using PluginHandler = std::function<void(PluginCall&)>;

struct PluginCommand {
  PluginHandler handler;
  // Native UI (dialogs) must run on the window thread; the handler then must
  // not block it. Everything else runs on the task runtime.
  bool window_thread = false;
};

struct Plugin {
  std::string name;
  std::map<std::string, PluginCommand, std::less<>> commands;
  // Script injected into the app's pages at document start, after the bridge.
  std::string page_script;
};

// "plugin:{name}|{command}" split into its two names.
struct PluginKey {
  std::string_view plugin;
  std::string_view command;
};
std::optional<PluginKey> split_plugin_key(std::string_view key);

class PluginRegistry {
 public:
  // A later plugin of the same name replaces the earlier one.
  void add(Plugin plugin);
  const PluginCommand* find(std::string_view key) const;
  std::vector<std::string> page_scripts() const;

 private:
  std::map<std::string, Plugin, std::less<>> plugins_;
  std::vector<std::string> order_;
};

}  // namespace vellorin::platform
