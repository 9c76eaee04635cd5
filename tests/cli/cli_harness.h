#pragma once

// Runs the real vellorin-gui executable in a sandbox of its own: a working
// folder and a TMPDIR inside a fresh scratch folder, so that the sweep of old
// temporary folders and the private-folder checks see only this test's files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/byte_writer.h"
#include "fixtures/sample_sections.h"
#include "support/scratch_folder.h"

extern char** environ;

namespace vellorin::cli_testing {

namespace fs = std::filesystem;
using fixtures::ByteVec;
using testing::buffer_text;
using testing::names_in;

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
  pid_t pid = 0;
};

// How a run is started and watched; the defaults are an ordinary run.
struct RunSettings {
  // The reading end of standard output is closed before the program starts,
  // so every write to it fails (EPIPE, or death by SIGPIPE).
  bool stdout_closed = false;
  // Called with the child's pid once it runs, before its output is read.
  std::function<void(pid_t)> while_running;
  // A run still going after this long is killed and counts as a failure.
  std::chrono::milliseconds limit{0};
  // When non-zero, the child's address space is limited to this many bytes
  // (RLIMIT_AS), as `ulimit -v` does.
  std::uint64_t address_space = 0;
  // When non-zero, the files the child writes may grow to this many bytes
  // (RLIMIT_FSIZE), as `ulimit -f` sets it.
  std::uint64_t file_size = 0;
};

// Starts `executable` with `args` (no shell), its working folder `cwd` and
// TMPDIR `tmpdir`; collects standard output and standard error separately.
inline ProcessResult run_process(const fs::path& executable, const std::vector<std::string>& args,
                                 const fs::path& cwd, const fs::path& tmpdir,
                                 const RunSettings& settings = {}) {
  ProcessResult result;
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("TMPDIR=")) continue;
    env_strings.emplace_back(*e);
  }
  env_strings.push_back("TMPDIR=" + tmpdir.string());
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string exe = executable.string();
  std::vector<std::string> arg_strings{exe};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string dir = cwd.string();

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed: " << std::strerror(errno);
    return result;
  }
  if (settings.stdout_closed) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed: " << std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec. The child starts
    // with default signal dispositions and an empty mask, as from a shell.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (settings.address_space != 0) {
      const rlimit limit{settings.address_space, settings.address_space};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
    }
    if (settings.file_size != 0) {
      rlimit limit{};
      if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
      limit.rlim_cur = settings.file_size;
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in < 0 || ::dup2(null_in, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 ||
        ::dup2(err_pipe[1], 2) < 0 || ::chdir(dir.c_str()) != 0) {
      ::_exit(126);
    }
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  result.pid = pid;
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (settings.while_running) settings.while_running(pid);

  const auto deadline = std::chrono::steady_clock::now() + settings.limit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = settings.stdout_closed ? 1 : 2;
  char buffer[65536];
  while (open_count > 0) {
    int wait_ms = -1;
    if (settings.limit.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ADD_FAILURE() << "the program was still running after " << settings.limit.count()
                      << " ms; killed";
        ::kill(pid, SIGKILL);
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll failed: " << std::strerror(errno);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else {
    ADD_FAILURE() << "the program ended abnormally (status " << status << ")\nstderr:\n"
                  << result.err;
  }
  return result;
}

// Sets the last-write time of `path` to `age` before now (a negative age
// lies in the future).
inline void age_by(const fs::path& path, std::chrono::seconds age) {
  const auto now = std::chrono::system_clock::now();
  const auto then =
      std::chrono::duration_cast<std::chrono::nanoseconds>((now - age).time_since_epoch());
  timespec times[2];
  for (auto& t : times) {
    t.tv_sec = static_cast<time_t>(then.count() / 1'000'000'000);
    t.tv_nsec = static_cast<long>(then.count() % 1'000'000'000);
  }
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
      << path << ": " << std::strerror(errno);
}

using json = nlohmann::ordered_json;

inline json read_json(const fs::path& path) { return json::parse(testing::read_whole_file(path)); }

// One sandbox per test. Every run checks that the inputs placed with
// `put_input` are byte for byte unchanged and that the run left no private
// folder of its own in TMPDIR.
class Sandbox {
 public:
  Sandbox() {
    fs::create_directory(work());
    fs::create_directory(tmp());
  }

  fs::path work() const { return scratch_ / "work"; }
  fs::path tmp() const { return scratch_ / "tmp"; }

  // Writes an input file in the working folder and remembers its bytes.
  fs::path put_input(const std::string& name, const ByteVec& bytes) {
    const fs::path path = work() / name;
    testing::put_file(path, buffer_text(bytes));
    inputs_[path] = buffer_text(bytes);
    return path;
  }

  ProcessResult run(const std::vector<std::string>& args, const RunSettings& settings = {}) {
    ProcessResult result = run_process(VELLORIN_EXECUTABLE, args, work(), tmp(), settings);
    for (const auto& [path, bytes] : inputs_) {
      EXPECT_EQ(testing::read_whole_file(path), bytes) << "the input changed: " << path;
    }
    const std::string own_prefix = "one_vellor_open_" + std::to_string(result.pid) + "_";
    for (const std::string& name : names_in(tmp())) {
      EXPECT_FALSE(name.starts_with(own_prefix)) << "the run left its private folder: " << name;
    }
    return result;
  }

  // The standard expectation after a run in a sandbox whose TMPDIR started empty.
  void expect_tmp_empty() const {
    EXPECT_EQ(names_in(tmp()), std::vector<std::string>{}) << "something was left in TMPDIR";
  }

  std::string read(const fs::path& relative) const {
    return testing::read_whole_file(work() / relative);
  }

 private:
  testing::ScratchFolder scratch_;
  std::map<fs::path, std::string> inputs_;
};

// The console texts that several tests share.
inline const std::string kBanner = "OneNote .one Notebook Vellor\n============================\n\n";
inline const std::string kDone =
    "\nYour notes were read locally and never left this machine. Done.\n";
inline const std::string kUsage =
    "usage: vellorin-gui --vellor-run --file <path> --report <path> --export-dir <path> "
    "[--text <path>] [--preview-only]\n";

// A stand-in PNG: the signature and the start of an IHDR chunk, too short to
// decode, so a preview never reduces it.
// What a run prints when it cannot open its input (exit code 3).
inline std::string failure_block(const std::string& detail) {
  return "Sorry — I couldn't open this one, and don't worry, I haven't\n"
         "touched your original. Your .one file is exactly as it was.\n\n"
         "This can happen if the file is only part of a notebook, is from a\n"
         "newer OneNote that stores notes differently, or isn't a OneNote\n"
         "section file at all.\n"
         "\n(Technical detail: " +
         detail + ")\n";
}

inline ByteVec png_blob() {
  return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
}
inline ByteVec pdf_blob() { return {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'}; }

// The section most tests read, as "notes.one", and what a run prints and
// writes for it.
inline const std::vector<fixtures::PageSpec> kPages = {{"Groceries", {"milk", "bread and butter"}},
                                                       {"Trip", {"Zürich — 的是😊"}}};

// A PNG, an unrecognised blob and a PDF: two attachments, one catalogued object.
inline ByteVec section_bytes() {
  return fixtures::package_with_pages(kPages, {png_blob(), {1, 2, 3}, pdf_blob()});
}

// What the summary prints for section_bytes() read from "notes.one".
inline const std::string kSummary =
    "Source     : notes.one\n"
    "File kind  : .one section file\n"
    "Status     : Parsed a OneDrive-format OneNote package (.one section file) read-only from the "
    "[MS-ONESTORE]/[MS-FSSHTTPB]/[MS-ONE] open specs; local-only, no upload.\n"
    "Pages      : 2\n"
    "Objects    : 5\n"
    "Recovered  : 33 characters of text\n"
    "Attachments: 2 embedded file(s) recovered (1 image(s), 1 other) — saved with the HTML export\n"
    "           : 1 embedded object(s) present but not a recognised file type (listed honestly, "
    "not extracted)\n"
    "\nRecovered pages:\n"
    "    1. Groceries\n"
    "       milk bread and butter…\n"
    "    2. Trip\n"
    "       Zürich — 的是😊…\n";

inline const std::string kNotes =
    "Recovered OneNote notes\n=======================\n\n"
    "# Groceries\n\nmilk\nbread and butter\n\n---\n\n"
    "# Trip\n\nZürich — 的是😊\n\n---\n\n";

}  // namespace vellorin::cli_testing
