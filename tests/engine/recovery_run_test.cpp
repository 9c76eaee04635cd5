// The run inside one process: what only an in-process caller can see (its
// own process id in the sweep, several runs on one thread or on several).

#include "engine/recovery_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/scratch_folder.h"
#include "fixtures/sample_sections.h"

namespace vellorin::engine {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::ScratchFolder;

// Points the process's TMPDIR at a folder of the test's own for the fixture's
// lifetime.
class RecoveryRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(tmp());
    if (const char* old = ::getenv("TMPDIR")) old_tmpdir_ = old;
    ASSERT_EQ(::setenv("TMPDIR", tmp().c_str(), 1), 0);
    section_ = scratch_ / "notes.one";
    const auto bytes = fixtures::package_with_pages(
        {{"Groceries", {"milk"}}}, {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}});
    ASSERT_TRUE(fixtures::write_file(section_, bytes));
  }
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  fs::path tmp() const { return scratch_ / "tmp"; }
  std::vector<std::string> tmp_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  RunOptions options() const {
    RunOptions o;
    o.file = section_;
    return o;
  }

  ScratchFolder scratch_;
  fs::path section_;
  std::optional<std::string> old_tmpdir_;
};

void make_old(const fs::path& folder) {
  fs::create_directory(folder);
  fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(2));
}

TEST_F(RecoveryRunTest, SweepSparesFoldersOfItsOwnProcess) {
  const std::string own = "one_vellor_open_" + std::to_string(::getpid()) + "_99_1";
  const std::string other = "one_vellor_open_" + std::to_string(::getpid()) + "0_99_1";
  make_old(tmp() / own);
  make_old(tmp() / other);  // a longer id that merely starts with ours
  const CapturedRun run = run_recovery_captured(options());
  EXPECT_EQ(run.exit_code, 0) << run.stdout_text;
  // The run's own private folder is gone too.
  EXPECT_EQ(tmp_names(), std::vector<std::string>{own});
}

// Each run clears the written-files log of its thread: files that an earlier
// run on the same thread wrote never make a later export count as written.
TEST_F(RecoveryRunTest, EarlierRunsOnTheThreadDoNotDecideTheExitCode) {
  RunOptions first = options();
  first.export_dir = scratch_ / "out";
  first.text = scratch_ / "notes.txt";
  ASSERT_EQ(run_recovery_captured(first).exit_code, 0);

  put_file(scratch_ / "blocker", "x");
  RunOptions second = options();
  second.text = scratch_ / "blocker" / "notes.txt";
  const CapturedRun run = run_recovery_captured(second);
  EXPECT_EQ(run.exit_code, 1) << run.stdout_text;
  EXPECT_TRUE(run.stderr_text.starts_with("The export finished but wrote no files"))
      << run.stderr_text;
  EXPECT_EQ(tmp_names(), std::vector<std::string>{});
}

// Runs on several threads at once each get their own private folder and
// their own log, and all of them finish.
TEST_F(RecoveryRunTest, ConcurrentRunsDoNotDisturbEachOther) {
  constexpr int kRuns = 6;
  std::vector<CapturedRun> results(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      RunOptions o = options();
      o.export_dir = scratch_ / ("out" + std::to_string(i));
      // Every second run asks only for a text file that cannot be written.
      if (i % 2 == 1) {
        o.export_dir.reset();
        o.text = section_ / "impossible.txt";
      }
      results[i] = run_recovery_captured(o);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(results[i].exit_code, i % 2 == 0 ? 0 : 1) << i << "\n" << results[i].stdout_text;
    if (i % 2 == 0) {
      EXPECT_TRUE(fs::exists(scratch_ / ("out" + std::to_string(i)) / "attachments" /
                             "attachment-001.png"));
    }
  }
  EXPECT_EQ(tmp_names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vellorin::engine
