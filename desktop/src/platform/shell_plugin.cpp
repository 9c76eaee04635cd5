/*
 * Decides whether a shell scope allows a program and its arguments, runs an allowed side program
 * from the executable's folder without a shell, and exposes this as the "shell" plugin's execute
 * command. The execute handler reads and checks the call's arguments, asks shell_scope_allows,
 * which applies each scope's deny and allow entries through entry_allows, confirms the file exists
 * beside the executable, and then calls run_program. run_program spawns the child with stdout and
 * stderr on pipes, reads both until each closes, waits for the child, and answers with its exit
 * code or signal and its collected output.
 */
#include "platform/shell_plugin.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "base/error.h"

extern char** environ;

namespace vellorin::platform {

namespace {

// One scope entry matches only when it is an object whose "name" equals `program` and whose
// "sidecar" flag equals `sidecar`, with a missing or non-boolean flag counting as false.
bool entry_allows(const nlohmann::json& entry, const std::string& program, bool sidecar,
                  const std::vector<std::string>& args) {
  if (!entry.is_object()) return false;
  auto name = entry.find("name");
  if (name == entry.end() || !name->is_string() || name->get<std::string>() != program)
    return false;
  auto side = entry.find("sidecar");
  const bool entry_sidecar = side != entry.end() && side->is_boolean() && side->get<bool>();
  if (entry_sidecar != sidecar) return false;
  auto allowed_args = entry.find("args");
  // With no "args" key only an empty argument list matches; "args": true matches any list; "args":
  // false again matches only an empty list.
  if (allowed_args == entry.end() || allowed_args->is_boolean()) {
    return allowed_args != entry.end() ? allowed_args->get<bool>() || args.empty() : args.empty();
  }
  // A fixed list: every argument must equal its entry.
  if (!allowed_args->is_array() || allowed_args->size() != args.size()) return false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!(*allowed_args)[i].is_string() || (*allowed_args)[i].get<std::string>() != args[i]) {
      return false;
    }
  }
  return true;
}

// Leaves the descriptor at -1, so closing it a second time, or closing one that was never opened,
// does nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// Any matching deny entry in any scope refuses at once, even when an earlier scope already allowed
// the call. Otherwise at least one allow entry must match, so an empty scope list refuses
// everything.
bool shell_scope_allows(const std::vector<CommandScope>& scopes, const std::string& program,
                        bool sidecar, const std::vector<std::string>& args) {
  bool allowed = false;
  for (const auto& scope : scopes) {
    for (const auto& entry : scope.deny) {
      if (entry_allows(entry, program, sidecar, args)) return false;
    }
    for (const auto& entry : scope.allow) {
      if (entry_allows(entry, program, sidecar, args)) allowed = true;
    }
  }
  return allowed;
}

Result<std::filesystem::path> executable_folder() {
  std::error_code error;
  // Works only where /proc exists; the link names the running binary, so the result is its folder.
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("I could not find where this program is installed: " + error.message());
  return self.parent_path();
}

Result<nlohmann::ordered_json> run_program(const std::filesystem::path& program,
                                           const std::vector<std::string>& args) {
  std::array<int, 2> out{-1, -1}, err{-1, -1};
  // The pipes are close-on-exec, so the child keeps only the copies that dup2 places on 1 and 2.
  // When the first pipe() succeeds but the second fails, all four ends are still closed, which
  // close_fd allows for the ones that stay at -1.
  if (pipe2(out.data(), O_CLOEXEC) != 0 || pipe2(err.data(), O_CLOEXEC) != 0) {
    const int code = errno;
    close_fd(out[0]), close_fd(out[1]), close_fd(err[0]), close_fd(err[1]);
    return fail(base::Error::from_os(code));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The child's stdin is /dev/null, so a program that reads input sees end-of-file at once instead
  // of waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // The child starts with no blocked signals, whatever this thread has blocked.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  std::string path = program.string();
  // posix_spawn wants writable char pointers, so the arguments are copied; argv[0] is the program
  // path, and the list ends with the null pointer that posix_spawn requires.
  std::vector<std::string> owned = args;
  std::vector<char*> argv{path.data()};
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent drops its write ends whether or not the spawn worked. Once the child exits, the
  // reads then reach end-of-file instead of blocking forever.
  close_fd(out[1]);
  close_fd(err[1]);
  if (rc != 0) {
    close_fd(out[0]);
    close_fd(err[0]);
    return fail(base::Error::from_os(rc));
  }

  std::string captured[2];
  // Polling both pipes together keeps a child from stalling on a full stderr pipe while only
  // stdout is read. Index 0 collects stdout and index 1 collects stderr.
  std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        captured[i].append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  // Reaps the child, retrying when a signal interrupts the wait.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  nlohmann::ordered_json result;
  // Exactly one of code and signal is a number. For example, a child that calls exit(3) gives
  // {"code":3,"signal":null,...}, and one killed by SIGKILL gives {"code":null,"signal":9,...}.
  result["code"] = WIFEXITED(status) ? nlohmann::ordered_json(WEXITSTATUS(status)) : nullptr;
  result["signal"] = WIFSIGNALED(status) ? nlohmann::ordered_json(WTERMSIG(status)) : nullptr;
  result["stdout"] = captured[0];
  result["stderr"] = captured[1];
  return result;
}

Plugin make_shell_plugin(std::filesystem::path side_folder) {
  Plugin plugin{"shell", {}, {}};
  plugin.commands["execute"] = {
      [side_folder](PluginCall& call) {
        const auto& a = call.arguments;
        // The arguments must be an object holding a string "program"; the rejection text follows
        // the same "invalid args" format as the program's own command readers.
        auto program = a.is_object() ? a.find("program") : a.end();
        if (!a.is_object() || program == a.end() || !program->is_string()) {
          return call.responder.reject(
              "invalid args `program` for command `plugin:shell|execute`: command "
              "plugin:shell|execute "
              "missing required key program");
        }
        std::vector<std::string> args;
        // An absent or null "args" means no arguments; anything else must be an array made only of
        // strings.
        if (auto list = a.find("args"); list != a.end() && !list->is_null()) {
          if (!list->is_array())
            return call.responder.reject(
                "invalid args `args` for command `plugin:shell|execute`: expected a list of "
                "strings");
          for (const auto& arg : *list) {
            if (!arg.is_string())
              return call.responder.reject(
                  "invalid args `args` for command `plugin:shell|execute`: expected a list of "
                  "strings");
            args.push_back(arg.get<std::string>());
          }
        }
        bool sidecar = false;
        if (auto options = a.find("options"); options != a.end() && options->is_object()) {
          auto flag = options->find("sidecar");
          sidecar = flag != options->end() && flag->is_boolean() && flag->get<bool>();
        }
        const std::string name = program->get<std::string>();
        // Only side programs ever run: a call without options.sidecar true is refused before the
        // scope is even consulted.
        if (!sidecar || !shell_scope_allows(call.scopes, name, sidecar, args)) {
          return call.responder.reject(
              fmt::format("The program {} is not allowed by the shell scope.", name));
        }
        // The scope names a side program relative to the executable's folder;
        // nothing else is looked up, and no shell ever reads the arguments.
        const std::filesystem::path path = side_folder / name;
        std::error_code error;
        // The error_code overload does not throw. A missing file, a folder, or a path that cannot
        // be checked all give false and are refused here.
        if (!std::filesystem::is_regular_file(path, error)) {
          return call.responder.reject(
              fmt::format("The side program {} is not part of this installation (looked for {}).",
                          name, path.string()));
        }
        // A program that starts but exits with a non-zero code still resolves; only a failure to
        // spawn it rejects.
        auto result = run_program(path, args);
        if (!result) {
          return call.responder.reject(
              fmt::format("I could not start the side program {}: {}", name, result.error()));
        }
        call.responder.resolve(*result);
      },
      false};
  return plugin;
}

}  // namespace vellorin::platform
