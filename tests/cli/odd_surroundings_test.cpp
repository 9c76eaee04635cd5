// The executable where its surroundings misbehave: inputs that are not
// regular files, a reader that goes away, a run that is interrupted.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "cli/cli_harness.h"

namespace vellorin::cli_testing {
namespace {

std::string failure_block(const std::string& detail) {
  return "Sorry — I couldn't open this one, and don't worry, I haven't\n"
         "touched your original. Your .one file is exactly as it was.\n\n"
         "This can happen if the file is only part of a notebook, is from a\n"
         "newer OneNote that stores notes differently, or isn't a OneNote\n"
         "section file at all.\n"
         "\n(Technical detail: " +
         detail + ")\n";
}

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
    settings.limit = std::chrono::seconds(1);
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

}  // namespace
}  // namespace vellorin::cli_testing
