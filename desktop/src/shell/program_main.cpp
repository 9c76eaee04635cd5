#include "shell/program_main.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "engine/recovery_run.h"
#include "engine/run_options.h"
#include "engine/run_writer.h"
#include "engine/unfinished_outputs.h"
#include "platform/shell_plugin.h"
#include "shell/command_dispatcher.h"

namespace vellorin::shell {
namespace {

constexpr const char* kModeSwitch = "--vellor-run";

// Ctrl-C, kill or a closed terminal end the run at once, but first remove
// its private copy of the user's section and any half-written output, then
// exit with the shell's convention of 128 + the signal. Blocking the signals
// is not enough: libraries loaded with the window face start threads before
// main that leave them unblocked. So a process-wide handler only passes the
// signal's number through a pipe, and a thread of its own does the clean-up
// as ordinary code.
int interrupt_pipe_write_end = -1;

extern "C" void forward_interrupt(int sig) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(sig);
  [[maybe_unused]] const auto written = ::write(interrupt_pipe_write_end, &number, 1);
  errno = saved;
}

void end_cleanly_on_interrupt() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  interrupt_pipe_write_end = ends[1];
  try {
    std::thread([read_end = ends[0]] {
      unsigned char number = 0;
      while (::read(read_end, &number, 1) != 1) {
      }
      engine::remove_unfinished_and_exit(128 + number);
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread the signals keep their default effect.
    ::close(ends[0]);
    ::close(ends[1]);
    return;
  }
  struct sigaction action {};
  action.sa_handler = forward_interrupt;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

bool contains(const std::vector<std::string>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

std::int32_t run_cli_mode(const std::vector<std::string>& arguments) {
  // A reader that went away (`| head -1`) must not kill the run: writes then
  // fail with EPIPE, which the run ignores, and it goes on to its files.
  ::signal(SIGPIPE, SIG_IGN);
  if (contains(arguments, "-h") || contains(arguments, "--help")) {
    engine::stderr_writer().write_fmt(
        "usage: vellorin-gui --vellor-run --file <path> --report <path> --export-dir <path> "
        "[--text <path>] [--preview-only]\n");
    return 2;
  }
  end_cleanly_on_interrupt();
  return engine::run_recovery_cli(engine::parse_cli_options(arguments));
}

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
constexpr int kFatalExitCode = 101;

// A fatal stop's text as one line on standard error.
int fatal(std::string message) {
  std::replace(message.begin(), message.end(), '\n', ' ');
  engine::stderr_writer().write_fmt("{}\n", message);
  return kFatalExitCode;
}

struct ContextJob {
  const std::function<platform::AppContext()>* build;
  std::optional<platform::AppContext> context;
  std::string error;
};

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
  bool started = pthread_attr_init(&attr) == 0;
  if (started) {
    started = pthread_attr_setstacksize(&attr, kContextStackSize) == 0 &&
              pthread_create(&thread, &attr, run_context_job, &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    return tl::unexpected(ContextThreadError{true, "unable to create thread with 8MiB stack"});
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    return tl::unexpected(ContextThreadError{
        false, fmt::format("vellorin-gui: creating the generated application context failed: {}",
                           job.error.empty() ? "no context was made" : job.error)});
  }
  return std::move(*job.context);
}

platform::AppBuilder assemble_window(const WindowParts& parts, CommandDispatcher& dispatcher) {
  platform::AppBuilder builder;
  builder.runtime(parts.runtime);
  if (parts.file_browser) builder.file_browser(parts.file_browser);
  builder.plugin(platform::make_dialog_plugin(parts.dialogs));
  builder.plugin(platform::make_shell_plugin(parts.side_folder));
  builder.invoke_handler(dispatcher.invoke_handler());
  return builder;
}

int run_window_mode(const WindowStartup& window) {
  auto runtime = std::make_shared<platform::TaskRuntime>();
  CommandDispatcher dispatcher(*runtime);
  auto side_folder = platform::executable_folder();
  platform::AppBuilder builder = assemble_window(
      {runtime, window.dialogs, side_folder ? *side_folder : std::filesystem::path(), nullptr},
      dispatcher);

  if (!window.build_context) return fatal("internal: no application context builder");
  auto context = build_context_on_thread(window.build_context);
  if (!context) return fatal(context.error().message);

  auto ran = window.run_app(std::move(builder), std::move(*context));
  if (!ran) return fatal(fmt::format("error while running the vellor GUI: {}", ran.error()));
  // The window has closed. Commands still running would keep a process
  // without a window alive until their runs end, and their answers would go
  // nowhere: the process ends now instead, the way an interrupted run ends,
  // taking the runs' private copies and unfinished outputs with it.
  if (runtime->busy()) engine::remove_unfinished_and_exit(0);
  runtime->join();
  return 0;
}

int program_main(const std::vector<std::string>& arguments, const WindowStartup& window) {
  // A file-size limit (`ulimit -f`) would kill the process in the middle of a
  // write, leaving half-made files behind. Ignored, the write fails with
  // EFBIG instead, and the run handles it as it handles a full disk.
  ::signal(SIGXFSZ, SIG_IGN);
  if (contains(arguments, kModeSwitch)) return run_cli_mode(arguments);
  return run_window_mode(window);
}

}  // namespace vellorin::shell
