#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/app_context.h"
#include "platform/dialog_plugin.h"
#include "platform/file_browser_launcher.h"
#include "platform/router.h"
#include "platform/task_runtime.h"

namespace vellorin::shell {

class CommandDispatcher;

// What the window face is started with. The entry point fills it with the
// compiled-in context and the GTK backend; tests give their own.
struct WindowStartup {
  // Makes the application context; runs once, on a thread of its own with an
  // 8 MiB stack. A throw counts as a failed construction.
  std::function<platform::AppContext()> build_context;
  // The native dialogs behind the "dialog" plugin.
  std::shared_ptr<platform::DialogBackend> dialogs;
  // Builds the application and runs it until its window closes.
  std::function<Result<void>(platform::AppBuilder, platform::AppContext)> run_app;
};

// What the window's builder is made of besides the program's commands.
struct WindowParts {
  std::shared_ptr<platform::TaskRuntime> runtime;
  // The native dialogs behind the "dialog" plugin.
  std::shared_ptr<platform::DialogBackend> dialogs;
  // Where the "shell" plugin looks for programs shipped beside the executable.
  std::filesystem::path side_folder;
  // The system file browser when null.
  std::shared_ptr<const platform::FileBrowserLauncher> file_browser;
};

// The window application's builder in its set-up order: the "dialog" plugin,
// the "shell" plugin, then `dispatcher` as the invoke handler. The window
// face and the window tests assemble the window through this one function.
platform::AppBuilder assemble_window(const WindowParts& parts, CommandDispatcher& dispatcher);

// The process entry's one call: picks the command-line face when
// "--vellor-run" is among the arguments (without the program name), else
// starts the window face.
int program_main(const std::vector<std::string>& arguments, const WindowStartup& window);

// The window face: plugins, the dispatcher, the context thread, the event
// loop. Returns the process exit status (101 on a fatal stop).
int run_window_mode(const WindowStartup& window);

// Runs `build` on a new thread with an 8 MiB stack and waits for it. The
// error says whether the thread could not start or the build failed.
struct ContextThreadError {
  bool thread_not_started = false;
  std::string message;
};
tl::expected<platform::AppContext, ContextThreadError> build_context_on_thread(
    const std::function<platform::AppContext()>& build);

// The command-line face: the usage line for "-h"/"--help", else one run.
std::int32_t run_cli_mode(const std::vector<std::string>& arguments);

}  // namespace vellorin::shell
