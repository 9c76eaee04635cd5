/*
 * Chooses between a command-line recovery run and the desktop window, and sets the window up. The
 * command-line path prints usage for a help flag, or parses the arguments into options and hands
 * them to the recovery run. The window path registers the dialog plugin, the shell plugin and the
 * dispatcher's invoke handler on one builder that shares a task runtime with the dispatcher. It
 * builds the application context on a separate thread with a larger stack, runs the app, then
 * waits for the runtime. Every failure becomes exit code 101 with a one-line message on standard
 * error.
 */
#include "main/program_main.h"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <exception>
#include <optional>

#include "lib/recovery_run.h"
#include "lib/run_options.h"
#include "lib/run_writer.h"
#include "main/command_dispatcher.h"
#include "platform/shell_plugin.h"

namespace vellorin::shell {
namespace {

constexpr const char* kModeSwitch = "--vellor-run";

bool contains(const std::vector<std::string>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

// A help flag anywhere in the list wins over every other argument, including the mode switch, and
// exits with 2 without starting a run.
std::int32_t run_cli_mode(const std::vector<std::string>& arguments) {
  if (contains(arguments, "-h") || contains(arguments, "--help")) {
    engine::stderr_writer().write_fmt(
        "usage: vellorin-gui --vellor-run --file <path> --report <path> --export-dir <path> "
        "[--text <path>] [--preview-only]\n");
    return 2;
  }
  return engine::run_recovery_cli(engine::parse_cli_options(arguments));
}

namespace {

// 8 * 1024 * 1024 = 8,388,608 bytes, the stack size asked for on the thread that builds the
// context.
constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
constexpr int kFatalExitCode = 101;

// A fatal stop's text as one line on standard error.
int fatal(std::string message) {
  // Newlines become spaces, so "a\nb" prints as "a b" on one line.
  std::replace(message.begin(), message.end(), '\n', ' ');
  engine::stderr_writer().write_fmt("{}\n", message);
  return kFatalExitCode;
}

// Lives on the caller's stack. The thread fills either `context` or `error`, and the caller reads
// it only after the join. `build` points at the caller's function, which outlives the thread
// because the join comes before the return.
struct ContextJob {
  const std::function<platform::AppContext()>* build;
  std::optional<platform::AppContext> context;
  std::string error;
};

// Catches every exception so none leaves the thread. On a throw, `context` stays empty and `error`
// holds the text.
void* run_context_job(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  try {
    job->context = (*job->build)();
  } catch (const std::exception& error) {
    job->error = error.what();
  } catch (...) {
    job->error = "unknown error";
  }
  return nullptr;
}

}  // namespace

tl::expected<platform::AppContext, ContextThreadError> build_context_on_thread(
    const std::function<platform::AppContext()>& build) {
  ContextJob job{&build, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_t thread;
  // Once init succeeds, the attributes are destroyed whether or not the thread was created.
  bool started = pthread_attr_init(&attr) == 0;
  if (started) {
    started = pthread_attr_setstacksize(&attr, kContextStackSize) == 0 &&
              pthread_create(&thread, &attr, run_context_job, &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    // The flag is true only here, where no thread started. It is false below, where the builder
    // ran but produced no context.
    return tl::unexpected(ContextThreadError{true, "unable to create thread with 8MiB stack"});
  }
  pthread_join(thread, nullptr);
  // The fallback text covers an empty error, for example an exception whose what() is "".
  if (!job.context) {
    return tl::unexpected(ContextThreadError{
        false, fmt::format("vellorin-gui: creating the generated application context failed: {}",
                           job.error.empty() ? "no context was made" : job.error)});
  }
  return std::move(*job.context);
}

int run_window_mode(const WindowStartup& window) {
  // Set-up order: builder, the "dialog" plugin, the "shell" plugin, then the
  // program's own commands as the invoke handler.
  auto runtime = std::make_shared<platform::TaskRuntime>();
  // The dispatcher shares the runtime that is later handed to the builder, so commands and the app
  // use one runtime.
  CommandDispatcher dispatcher(*runtime);
  platform::AppBuilder builder;
  builder.runtime(runtime);
  builder.plugin(platform::make_dialog_plugin(window.dialogs));
  auto side_folder = platform::executable_folder();
  builder.plugin(platform::make_shell_plugin(side_folder ? *side_folder : std::filesystem::path()));
  builder.invoke_handler(dispatcher.invoke_handler());

  // Checked before any thread is started.
  if (!window.build_context) return fatal("internal: no application context builder");
  auto context = build_context_on_thread(window.build_context);
  if (!context) return fatal(context.error().message);

  auto ran = window.run_app(std::move(builder), std::move(*context));
  if (!ran) return fatal(fmt::format("error while running the vellor GUI: {}", ran.error()));
  // Commands still running finish before the process ends; their answers go
  // nowhere, since the window is gone.
  runtime->join();
  return 0;
}

int program_main(const std::vector<std::string>& arguments, const WindowStartup& window) {
  // The switch may sit anywhere in the list. Without it, the arguments are not looked at.
  if (contains(arguments, kModeSwitch)) return run_cli_mode(arguments);
  return run_window_mode(window);
}

}  // namespace vellorin::shell
