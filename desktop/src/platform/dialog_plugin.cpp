/*
 * Parses the dialog arguments a page sends and connects them to a DialogBackend as the plugin's
 * open, save and message commands. Each command reads its JSON into an options struct and rejects
 * with an error naming the command when the input is bad. Otherwise it hands the backend the
 * options, the calling window's native handle and a completion. The completion owns the responder
 * and resolves it with the user's answer, so the handler returns before the dialog closes. The
 * page script reroutes alert and confirm to this plugin.
 */
#include "platform/dialog_plugin.h"

#include <fmt/format.h>

namespace vellorin::platform {

// Does nothing when the IPC object is missing. alert does not wait for the box, while confirm
// returns whatever ipc.invoke returns.
const char* const kDialogPageScript = R"JS((function () {
  const ipc = window.__VELLORIN_IPC__;
  if (!ipc) return;
  window.alert = function (message) {
    ipc.invoke("plugin:dialog|message", { message: String(message) });
  };
  window.confirm = function (message) {
    return ipc.invoke("plugin:dialog|confirm", { message: String(message) });
  };
})();
)JS";

namespace {

// Absent and null both give an empty value; any other non-string fails with the key's name.
Result<std::optional<std::string>> optional_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(fmt::format("`{}` is not a string", key));
  return std::optional<std::string>(it->get<std::string>());
}

Result<bool> optional_flag(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  if (!it->is_boolean()) return fail(fmt::format("`{}` is not a boolean", key));
  return it->get<bool>();
}

// Example: [{"name": "Images", "extensions": ["png", "jpg"]}] gives one filter. A missing name
// becomes "", but each filter needs an extensions list of strings. An absent or null filters key
// gives no filters.
Result<std::vector<FileFilter>> read_filters(const nlohmann::json& options) {
  std::vector<FileFilter> filters;
  auto it = options.find("filters");
  if (it == options.end() || it->is_null()) return filters;
  if (!it->is_array()) return fail("`filters` is not a list");
  for (const auto& entry : *it) {
    if (!entry.is_object()) return fail("a filter is not an object");
    FileFilter filter;
    auto name = optional_text(entry, "name");
    if (!name) return fail(name.error());
    filter.name = name->value_or("");
    auto extensions = entry.find("extensions");
    if (extensions == entry.end() || !extensions->is_array()) {
      return fail("a filter has no `extensions` list");
    }
    for (const auto& extension : *extensions) {
      if (!extension.is_string()) return fail("a filter extension is not a string");
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// The page wraps the options: {options: {...}}; absent options are defaults.
// They are read where they are, never copied: a copy is as deep as the page
// made it.
Result<const nlohmann::json*> options_object(const nlohmann::json& arguments) {
  // Static so the returned pointer stays valid after this call. Other results point into the
  // caller's arguments and live only as long as those do.
  static const nlohmann::json kDefaults = nlohmann::json::object();
  if (!arguments.is_object()) return fail("the arguments are not an object");
  auto it = arguments.find("options");
  if (it == arguments.end() || it->is_null()) return &kDefaults;
  if (!it->is_object()) return fail("`options` is not an object");
  return &*it;
}

Result<std::vector<std::string>> read_buttons(const nlohmann::json& arguments) {
  auto it = arguments.find("buttons");
  // Absent or null buttons mean a single "Ok"; the four named sets expand to their labels in
  // order.
  if (it == arguments.end() || it->is_null()) return std::vector<std::string>{"Ok"};
  if (it->is_string()) {
    const std::string set = it->get<std::string>();
    if (set == "Ok") return std::vector<std::string>{"Ok"};
    if (set == "OkCancel") return std::vector<std::string>{"Ok", "Cancel"};
    if (set == "YesNo") return std::vector<std::string>{"Yes", "No"};
    if (set == "YesNoCancel") return std::vector<std::string>{"Yes", "No", "Cancel"};
    return fail(fmt::format("unknown button set {}", set));
  }
  // Caller-labelled buttons answer with their own labels.
  if (it->is_object() && it->size() == 1) {
    const std::string set = it->begin().key();
    const nlohmann::json& labels = it->begin().value();
    std::vector<std::string> buttons;
    if (labels.is_string()) {
      buttons.push_back(labels.get<std::string>());
    } else if (labels.is_array()) {
      for (const auto& label : labels) {
        if (!label.is_string()) return fail("a button label is not a string");
        buttons.push_back(label.get<std::string>());
      }
    }
    // Each custom set needs a matching count of labels. {"OkCancelCustom": ["Save", "Discard"]}
    // gives those two. One label for OkCancelCustom fails, as do an unknown key and labels that
    // are neither a string nor a list, since those leave the list empty.
    const std::size_t wanted = set == "OkCustom"            ? 1
                               : set == "OkCancelCustom"    ? 2
                               : set == "YesNoCancelCustom" ? 3
                                                            : 0;
    if (wanted == 0 || buttons.size() != wanted) return fail(fmt::format("bad button set {}", set));
    return buttons;
  }
  return fail("`buttons` is neither a button set nor custom labels");
}

std::string invalid(std::string_view command, const std::string& detail) {
  return fmt::format("invalid args for command `plugin:dialog|{}`: {}", command, detail);
}

}  // namespace

Result<OpenDialogOptions> read_open_options(const nlohmann::json& arguments) {
  // Reads from the inner options object, or from the shared empty defaults when the page sent
  // none.
  TRY(const nlohmann::json* options, options_object(arguments));
  TRY(auto title, optional_text(*options, "title"));
  TRY(auto filters, read_filters(*options));
  TRY(auto default_path, optional_text(*options, "defaultPath"));
  TRY(auto multiple, optional_flag(*options, "multiple"));
  TRY(auto directory, optional_flag(*options, "directory"));
  return OpenDialogOptions{std::move(title), std::move(filters), std::move(default_path), multiple,
                           directory};
}

Result<SaveDialogOptions> read_save_options(const nlohmann::json& arguments) {
  // Reusing the open parser means a multiple or directory field of the wrong type also fails a
  // save, although both are dropped from the result.
  auto open = read_open_options(arguments);
  if (!open) return fail(open.error());
  return SaveDialogOptions{open->title, std::move(open->filters), open->default_path};
}

Result<MessageDialogOptions> read_message_options(const nlohmann::json& arguments) {
  // Unlike open and save, message, title, kind and buttons sit directly in the arguments rather
  // than under options.
  if (!arguments.is_object()) return fail("the arguments are not an object");
  auto message = arguments.find("message");
  if (message == arguments.end() || !message->is_string()) return fail("`message` is missing");
  auto title = optional_text(arguments, "title");
  if (!title) return fail(title.error());
  auto kind = optional_text(arguments, "kind");
  if (!kind) return fail(kind.error());
  auto buttons = read_buttons(arguments);
  if (!buttons) return fail(buttons.error());
  // The kind defaults to "info" when it is absent or null.
  return MessageDialogOptions{message->get<std::string>(), *title, kind->value_or("info"),
                              std::move(*buttons)};
}

Plugin make_dialog_plugin(std::shared_ptr<DialogBackend> backend) {
  // The third field carries the page script above with the plugin.
  Plugin plugin{"dialog", {}, kDialogPageScript};
  // The responder moves into the completion: it answers when the user does,
  // and rejects by itself if the backend drops the dialog unanswered.
  auto parent_of = [](const PluginCall& call) -> void* {
    auto window = call.window.lock();
    // A closed window gives a null parent instead of failing the command.
    return window ? window->native_window() : nullptr;
  };
  plugin.commands["open"] = {
      [backend, parent_of](PluginCall& call) {
        auto options = read_open_options(call.arguments);
        if (!options) return call.responder.reject(invalid("open", options.error()));
        // Copied out because options dies when the handler returns, which is before the completion
        // runs.
        const bool multiple = options->multiple;
        // std::function needs a copyable callable, so the moved responder sits behind a
        // shared_ptr, and every copy shares that one responder. call.responder must not be used
        // after this move.
        backend->open(*options, parent_of(call),
                      [responder = std::make_shared<Responder>(std::move(call.responder)),
                       multiple](std::optional<std::vector<std::string>> paths) {
                        // A cancel and an empty selection both resolve null. With multiple the
                        // page gets the whole list; otherwise it gets only the first path.
                        if (!paths || paths->empty()) return responder->resolve(nullptr);
                        if (multiple) return responder->resolve(*paths);
                        responder->resolve(paths->front());
                      });
      },
      true};
  plugin.commands["save"] = {
      [backend, parent_of](PluginCall& call) {
        auto options = read_save_options(call.arguments);
        if (!options) return call.responder.reject(invalid("save", options.error()));
        backend->save(*options, parent_of(call),
                      [responder = std::make_shared<Responder>(std::move(call.responder))](
                          std::optional<std::string> path) {
                        // A cancelled save resolves null; a chosen one resolves its path.
                        if (!path) return responder->resolve(nullptr);
                        responder->resolve(*path);
                      });
      },
      true};
  plugin.commands["message"] = {
      [backend, parent_of](PluginCall& call) {
        auto options = read_message_options(call.arguments);
        if (!options) return call.responder.reject(invalid("message", options.error()));
        // Resolves with the label of the pressed button, as listed in the options.
        backend->message(*options, parent_of(call),
                         [responder = std::make_shared<Responder>(std::move(call.responder))](
                             std::string answer) { responder->resolve(answer); });
      },
      true};
  return plugin;
}

}  // namespace vellorin::platform
