/*
 * Starts the system file browser on one item by spawning the configured program directly, with an
 * empty signal mask, and reaps the child on a detached thread so open returns at once.
 * file_browser_argument rewrites the target first so the program cannot take it as an option or a
 * URL.
 */
#include "platform/file_browser_launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "base/error.h"

extern char** environ;

namespace vellorin::platform {

std::string file_browser_argument(std::string_view target) {
  if (target.empty() || target.front() == '/') return std::string(target);
  // The first segment runs up to the first '/', or is the whole text when there is none. So "-v"
  // becomes "./-v" and "a:b/c" becomes "./a:b/c", but "dir/a:b" stays as it is.
  const std::string_view first = target.substr(0, target.find('/'));
  if (target.front() == '-' || first.find(':') != std::string_view::npos) {
    return "./" + std::string(target);
  }
  return std::string(target);
}

Result<void> SpawnFileBrowserLauncher::open(const std::string& target) const {
  std::string argument = file_browser_argument(target);
  std::string program = program_;
  std::vector<char*> argv = {program.data(), argument.data(), nullptr};

  // The worker thread may have signals blocked; the browser starts clean.
  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) return fail(base::Error::from_os(rc));
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&attr, &no_signals);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(base::Error::from_os(rc));

  // Not awaited by the caller; a detached reaper collects the exit status.
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace vellorin::platform
