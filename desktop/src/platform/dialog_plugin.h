#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/plugin_registry.h"

namespace vellorin::platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenDialogOptions {
  std::optional<std::string> title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
  bool multiple = false;
  bool directory = false;
};

struct SaveDialogOptions {
  std::optional<std::string> title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
};

// A message box: its text, and the buttons as the answers they give, in order
// (the first is the affirmative one, the last the one Escape stands for).
struct MessageDialogOptions {
  std::string message;
  std::optional<std::string> title;
  std::string kind = "info";  // "info", "warning" or "error"
  std::vector<std::string> buttons;
};

// Shows the native dialogs. Each call returns at once and calls `done` later
// on the window thread, exactly once: with the chosen paths (none on cancel),
// or with the answer of the button pressed.
class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  virtual void open(const OpenDialogOptions& options, void* parent,
                    std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void save(const SaveDialogOptions& options, void* parent,
                    std::function<void(std::optional<std::string>)> done) = 0;
  virtual void message(const MessageDialogOptions& options, void* parent,
                       std::function<void(std::string)> done) = 0;
};

Result<OpenDialogOptions> read_open_options(const nlohmann::json& arguments);
Result<SaveDialogOptions> read_save_options(const nlohmann::json& arguments);
Result<MessageDialogOptions> read_message_options(const nlohmann::json& arguments);

// The page script of the dialog plugin: alert() becomes a message box,
// confirm() an asynchronous call of plugin:dialog|confirm.
extern const char* const kDialogPageScript;

// "dialog": message, open and save, on the window thread.
Plugin make_dialog_plugin(std::shared_ptr<DialogBackend> backend);

}  // namespace vellorin::platform
