/*
 * Builds the platform's event, app and window plugins as tables of command handlers. Each handler
 * answers through the call's responder, resolving once or rejecting once. Arguments come from the
 * call's JSON object through checked readers whose errors name the key and the command. Event
 * commands pass the calling web view's label to the shared EventBus. Window commands first lock
 * the calling window and reject if it has gone.
 */
#include "platform/core_plugins.h"

#include <fmt/format.h>

namespace vellorin::platform {

namespace {

std::string missing_key(const PluginCall& call, std::string_view key) {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                     call.command, call.command, key);
}

Result<std::uint64_t> plugin_u64_arg(const PluginCall& call, std::string_view key) {
  // Arguments that are not an object, and a key that is absent or null, are all reported as a
  // missing key. A negative or fractional number fails the unsigned check.
  if (!call.arguments.is_object()) return fail(missing_key(call, key));
  auto it = call.arguments.find(key);
  if (it == call.arguments.end() || it->is_null()) return fail(missing_key(call, key));
  if (!it->is_number_unsigned()) {
    return fail(fmt::format("invalid args `{}` for command `{}`: expected an unsigned integer", key,
                            call.command));
  }
  return it->get<std::uint64_t>();
}

// The calling window, or the rejection when it has gone meanwhile.
std::shared_ptr<WindowHost> calling_window(PluginCall& call) {
  auto window = call.window.lock();
  // On failure the rejection has already been sent, so callers act only on a non-null window and
  // must not answer again.
  if (!window) call.responder.reject("internal: the window that asked has closed");
  return window;
}

// Pairs the handler with a true flag, the same flag the dialog plugin sets on its window-thread
// commands. The app plugin's answers pass false.
PluginCommand on_window_thread(PluginHandler handler) { return {std::move(handler), true}; }

}  // namespace

Result<std::string> plugin_text_arg(const PluginCall& call, std::string_view key) {
  if (!call.arguments.is_object()) return fail(missing_key(call, key));
  auto it = call.arguments.find(key);
  if (it == call.arguments.end() || it->is_null()) return fail(missing_key(call, key));
  if (!it->is_string()) {
    return fail(
        fmt::format("invalid args `{}` for command `{}`: expected a string", key, call.command));
  }
  return it->get<std::string>();
}

Plugin make_event_plugin(std::shared_ptr<EventBus> bus) {
  Plugin plugin{"event", {}, {}};
  plugin.commands["listen"] = on_window_thread([bus](PluginCall& call) {
    auto event = plugin_text_arg(call, "event");
    if (!event) return call.responder.reject(event.error());
    auto handler = plugin_u64_arg(call, "handler");
    if (!handler) return call.responder.reject(handler.error());
    // The reads above have already shown that the arguments are an object, so this lookup is
    // valid.
    const auto target_json = call.arguments.find("target");
    if (target_json == call.arguments.end())
      return call.responder.reject(missing_key(call, "target"));
    auto target = read_event_target(*target_json);
    if (!target) {
      return call.responder.reject(
          fmt::format("invalid args `target` for command `{}`: {}", call.command, target.error()));
    }
    // Answers with the new event id from the bus, which the page later passes to unlisten.
    call.responder.resolve(bus->listen(call.caller.webview, *event, *target, *handler));
  });
  plugin.commands["unlisten"] = on_window_thread([bus](PluginCall& call) {
    auto event = plugin_text_arg(call, "event");
    if (!event) return call.responder.reject(event.error());
    auto id = plugin_u64_arg(call, "eventId");
    if (!id) return call.responder.reject(id.error());
    bus->unlisten(call.caller.webview, *event, *id);
    // Resolves even when no listener matched, since the bus ignores unknown ids.
    call.responder.resolve(nullptr);
  });
  return plugin;
}

Plugin make_app_plugin(const AppSettings& settings) {
  Plugin plugin{"app", {}, {}};
  auto answer_with = [](std::string text) {
    // Each text is copied into its handler when the plugin is built, so later changes to the
    // settings are not seen.
    return PluginCommand{[text](PluginCall& call) { call.responder.resolve(text); }, false};
  };
  plugin.commands["name"] = answer_with(settings.product_name);
  plugin.commands["version"] = answer_with(settings.version);
  plugin.commands["identifier"] = answer_with(settings.identifier);
  return plugin;
}

Plugin make_window_plugin() {
  Plugin plugin{"window", {}, {}};
  plugin.commands["title"] = on_window_thread([](PluginCall& call) {
    if (auto window = calling_window(call)) call.responder.resolve(window->title());
  });
  plugin.commands["inner_size"] = on_window_thread([](PluginCall& call) {
    if (auto window = calling_window(call)) {
      const InnerSize size = window->inner_size();
      call.responder.resolve({{"width", size.width}, {"height", size.height}});
    }
  });
  plugin.commands["is_maximized"] = on_window_thread([](PluginCall& call) {
    if (auto window = calling_window(call)) call.responder.resolve(window->is_maximized());
  });
  plugin.commands["internal_toggle_maximize"] = on_window_thread([](PluginCall& call) {
    if (auto window = calling_window(call)) {
      window->toggle_maximize();
      call.responder.resolve(nullptr);
    }
  });
  return plugin;
}

}  // namespace vellorin::platform
