#pragma once

#include <memory>

#include "platform/app_context.h"
#include "platform/event_bus.h"
#include "platform/plugin_registry.h"

namespace vellorin::platform {

// The platform's own plugins that the app's page uses. Every other command
// that the map allows has no handler and answers "Command … not found".

// "event": listen / unlisten for the calling web view.
Plugin make_event_plugin(std::shared_ptr<EventBus> bus);

// "app": name, version, identifier.
Plugin make_app_plugin(const AppSettings& settings);

// "window": title, inner_size, is_maximized, internal_toggle_maximize of the
// calling window.
Plugin make_window_plugin();

// An argument of a plugin command, by key; the error names key and command.
Result<std::string> plugin_text_arg(const PluginCall& call, std::string_view key);

}  // namespace vellorin::platform
