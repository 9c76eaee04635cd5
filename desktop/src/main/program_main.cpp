#include "main/program_main.h"

#include <algorithm>
#include <csignal>

#include "lib/recovery_run.h"
#include "lib/run_options.h"
#include "lib/run_writer.h"

namespace vellorin::shell {
namespace {

constexpr const char* kModeSwitch = "--vellor-run";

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
