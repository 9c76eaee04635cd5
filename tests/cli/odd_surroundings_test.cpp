// The executable where its surroundings misbehave: inputs that are not
// regular files, a reader that goes away, a run that is interrupted.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>

#include "base/file.h"
#include "cli/cli_harness.h"

namespace vellorin::cli_testing {
namespace {

// A FIFO would block the copy for ever and /dev/zero never ends; each is
// refused at once, like a folder, and nothing stays in TMPDIR.
TEST(OddInputs, WhatIsNoRegularFileIsRefusedAtOnceWithExitThree) {
  struct Case {
    std::string name;
    std::string input;  // as given to --file
    std::string detail;
  };
  const std::string is_a_directory = "copy source failed: " + std::string(std::strerror(EISDIR)) +
                                     " (os error " + std::to_string(EISDIR) + ")";
  const std::vector<Case> cases = {
      {"fifo", "pipe.one", "copy source failed: not a regular file"},
      {"endless device", "/dev/zero", "copy source failed: not a regular file"},
      {"folder", "folder.one", is_a_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    ASSERT_EQ(::mkfifo((box.work() / "pipe.one").c_str(), 0600), 0) << std::strerror(errno);
    fs::create_directory(box.work() / "folder.one");
    RunSettings settings;
    // A hang (a FIFO with no writer, /dev/zero copied without end) runs into
    // the limit; it is generous so that a loaded machine starting the
    // program is not taken for one.
    settings.limit = std::chrono::seconds(10);
    const ProcessResult r = box.run({"--vellor-run", "--file", c.input, "--report", "r.json",
                                     "--export-dir", "out", "--text", "t.txt"},
                                    settings);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, kBanner + failure_block(c.detail));
    EXPECT_EQ(r.err, "");
    box.expect_tmp_empty();
    EXPECT_EQ(names_in(box.work()), (std::vector<std::string>{"folder.one", "pipe.one"}));
  }
}

// `... | head -1`: once the reader is gone every write to standard output
// fails, and the run still writes all its files and ends with its own code.
TEST(ClosedOutput, TheRunStillWritesItsFilesAndEndsWithItsOwnCode) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
    std::vector<std::string> work_after;
  };
  const std::vector<Case> cases = {
      {{"--vellor-run", "--file", "notes.one", "--report", "r.json", "--export-dir", "out",
        "--text", "notes.txt"},
       0,
       "",
       {"notes.one", "notes.txt", "out", "r.json"}},
      // The error writer still works: the exit-1 text reaches it.
      {{"--vellor-run", "--file", "notes.one", "--report", "r.json", "--text", "blocker/n.txt"},
       1,
       "The export finished but wrote no files, so there is nothing in that folder yet — I would "
       "rather tell you that than show you a tick. Your original is exactly as it was. Please "
       "send us this file and we will find out why.\n",
       {"blocker", "notes.one", "r.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Sandbox box;
    box.put_input("notes.one", section_bytes());
    if (c.code == 1) testing::put_file(box.work() / "blocker", "in the way");
    RunSettings settings;
    settings.stdout_closed = true;
    const ProcessResult r = box.run(c.args, settings);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(names_in(box.work()), c.work_after);
    EXPECT_EQ(read_json(box.work() / "r.json")["page_count"], 2);
    if (c.code == 0) {
      EXPECT_EQ(box.read("notes.txt"), kNotes);
      EXPECT_EQ(names_in(box.work() / "out"),
                (std::vector<std::string>{"1_groceries.html", "2_trip.html", "attachments",
                                          "index.html"}));
    }
    box.expect_tmp_empty();
  }
}

// Stops the run (SIGSTOP) the moment its private folder appears in `tmp`, or,
// with `min_bytes`, once the copy in it is closed with at least that many
// bytes. `watch` is an inotify descriptor already watching `tmp`, set up
// before the run started so that the folder's creation cannot be missed.
// A stopped run cannot finish and tidy up before the signal lands, however
// loaded the machine is. Returns whether the run is stopped with its folder
// (and the copy, as asked) in place.
bool stop_at_private_copy(pid_t pid, int watch, const fs::path& tmp, std::uintmax_t min_bytes) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  fs::path folder;
  const auto copy_complete = [&] {
    std::error_code ec;
    const auto size = fs::file_size(folder / "Section.one", ec);
    return !ec && size >= min_bytes;
  };
  alignas(inotify_event) char buffer[8192];
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const std::string name = event->len > 0 ? event->name : "";
      if (folder.empty() && (event->mask & IN_ISDIR) && name.starts_with("one_vellor_open_")) {
        if (min_bytes == 0) {
          ::kill(pid, SIGSTOP);
          return fs::exists(tmp / name);
        }
        folder = tmp / name;
        // The copy may already be done by the time the folder is watched.
        if (::inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE) < 0 || copy_complete()) {
          ::kill(pid, SIGSTOP);
          return copy_complete();
        }
      } else if (!folder.empty() && (event->mask & IN_CLOSE_WRITE) && name == "Section.one") {
        ::kill(pid, SIGSTOP);
        return copy_complete();
      }
    }
  }
  return false;
}

// Ctrl-C, kill or a closed terminal while a big section is copied or read:
// the private copy of the user's notes goes with the run, which ends with
// 128 + the signal's number.
TEST(Interrupted, ARunEndedBySignalLeavesNothingInTmpdir) {
  // A section with one big embedded file: copying and reading it take a
  // while.
  const ByteVec big(std::size_t{48} << 20, 0x5A);
  const ByteVec section = fixtures::package_with_pages(kPages, {big});
  struct Case {
    int sig;
    std::uintmax_t wait_for_bytes;  // 0: as soon as the private folder appears
  };
  const Case cases[] = {
      {SIGTERM, 0},
      {SIGINT, section.size()},  // copied in full: reading or parsing it
      {SIGHUP, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.sig));
    // The folder lives only until the copy is parsed, which can be over
    // before the run is stopped; such a run simply finishes, and is tried
    // again.
    constexpr int kAttempts = 5;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      Sandbox box;
      box.put_input("notes.one", section);
      RunSettings settings;
      settings.limit = std::chrono::seconds(60);
      bool caught = false;
      const base::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
      ASSERT_TRUE(watch) << std::strerror(errno);
      ASSERT_GE(::inotify_add_watch(watch.get(), box.tmp().c_str(), IN_CREATE), 0)
          << std::strerror(errno);
      settings.while_running = [&](pid_t pid) {
        caught = stop_at_private_copy(pid, watch.get(), box.tmp(), c.wait_for_bytes);
        ::kill(pid, c.sig);
        ::kill(pid, SIGCONT);
      };
      const ProcessResult r = box.run({"--vellor-run", "--file", "notes.one", "--report", "r.json",
                                       "--export-dir", "out", "--text", "notes.txt"},
                                      settings);
      if (!caught) {
        ASSERT_LT(attempt, kAttempts)
            << "the run was never caught with its private copy; the last ended with " << r.exit_code
            << "\n"
            << r.out << r.err;
        continue;
      }
      EXPECT_EQ(r.exit_code, 128 + c.sig) << r.out << r.err;
      box.expect_tmp_empty();
      // Outputs finished before the signal may stay; nothing half-written
      // may: no ".part-" temporary and no empty placeholder under a final
      // name.
      for (const auto& entry : fs::recursive_directory_iterator(box.work())) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".part-"), std::string::npos) << entry.path();
        if (entry.is_regular_file()) {
          EXPECT_GT(entry.file_size(), 0u) << entry.path();
        }
      }
      break;
    }
  }
}

}  // namespace
}  // namespace vellorin::cli_testing
