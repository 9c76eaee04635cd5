#include "main/program_main.h"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <system_error>
#include <thread>

#include "lib/recovery_run.h"
#include "lib/run_options.h"
#include "lib/run_writer.h"
#include "lib/unfinished_outputs.h"

namespace vellorin::shell {
namespace {

constexpr const char* kModeSwitch = "--vellor-run";

// Ctrl-C, kill or a closed terminal end the run at once, but first remove
// its private copy of the user's section and any half-written output, then
// exit with the shell's convention of 128 + the signal. The signals are
// blocked and taken by a thread of their own, so the clean-up runs as
// ordinary code, not in a signal handler.
void end_cleanly_on_interrupt() {
  sigset_t signals;
  ::sigemptyset(&signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&signals, sig);
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
  try {
    std::thread([signals] {
      int sig = 0;
      while (::sigwait(&signals, &sig) != 0) {
      }
      engine::remove_unfinished_and_exit(128 + sig);
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread the signals keep their default effect.
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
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

int program_main(const std::vector<std::string>& arguments) {
  if (contains(arguments, kModeSwitch)) return run_cli_mode(arguments);
  engine::stderr_writer().write_fmt(
      "vellorin-gui: the window face is not part of this build; run it with --vellor-run "
      "(see --vellor-run --help).\n");
  return 2;
}

}  // namespace vellorin::shell
