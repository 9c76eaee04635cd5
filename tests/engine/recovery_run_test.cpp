// The run inside one process: what only an in-process caller can see (its
// own process id in the sweep, several runs on one thread or on several).

#include "engine/recovery_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

#include "base/error.h"
#include "fixtures/sample_sections.h"
#include "support/scratch_folder.h"

namespace vellorin::engine {
namespace {

namespace fs = std::filesystem;
using testing::folder_contents;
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

// Files may grow to `bytes` at most while this lives: a write past it fails
// with EFBIG, as a full disk fails with ENOSPC, on the same path through the
// writer. The signal the kernel sends with it is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_), 0);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, old_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0) << std::strerror(errno);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_handler_ = SIG_DFL;
};

// The run's output, which limits the size of files from the summary on: the
// private copy is made and gone by then, so only the outputs meet the limit.
class LimitFromSummary final : public RunWriter {
 public:
  explicit LimitFromSummary(rlim_t bytes) : bytes_(bytes) {}
  Result<std::size_t> write(ByteView bytes) override {
    if (!limit_ && base::as_text(bytes).starts_with("Pages")) limit_.emplace(bytes_);
    text_.append(base::as_text(bytes));
    return bytes.size();
  }
  Result<void> flush() override { return {}; }
  const std::string& text() const { return text_; }

 private:
  rlim_t bytes_;
  std::optional<FileSizeLimit> limit_;
  std::string text_;
};

// An export that stops early because the disk will take no more removes what
// it wrote and the folders it made, leaves what was there before, and its
// message says what is left.
TEST_F(RecoveryRunTest, AnExportStoppedByAFullDiskTakesBackWhatItWrote) {
  constexpr rlim_t kLimit = 64 << 10;
  auto picture = [](std::size_t size) {
    fixtures::ByteVec png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    png.resize(size, 0x42);
    return png;
  };
  // The third picture is too large for the disk: two are written first.
  const auto bytes =
      fixtures::package_with_pages({{"Groceries", {"milk"}}, {"Plans", {"trip"}}},
                                   {picture(1000), picture(2000), picture(kLimit * 2)});
  ASSERT_TRUE(fixtures::write_file(section_, bytes));
  const std::string os_error = base::Error::from_os(EFBIG).text();
  const auto message = [&os_error](const std::string& left) {
    return "The export could not be written (" + os_error + "), so " + left + " in that folder" +
           (left == "there is nothing" ? " yet" : "") + ". Your original is exactly as it was.\n";
  };
  const std::string nothing_there = message("there is nothing");
  using Contents = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Contents before;     // the export folder's, when it exists
    const char* notes;   // where the notes go, inside the export folder or beside it
    const char* report;  // the same for the report
    std::string message;
    std::optional<Contents> after;  // none: the folder is gone
  };
  const Case cases[] = {
      {"a new folder", {}, nullptr, nullptr, nothing_there, std::nullopt},
      {"a folder with the user's files",
       {{"mine.txt", "mine"},
        {"attachments", "<folder>"},
        {"attachments/attachment-001.png", "old"}},
       nullptr,
       nullptr,
       nothing_there,
       Contents{{"mine.txt", "mine"},
                {"attachments", "<folder>"},
                {"attachments/attachment-001.png", "old"}}},
      {"notes written into the folder",
       {},
       "notes.txt",
       nullptr,
       message("only the plain-text notes are"),
       Contents{{"notes.txt", "<notes>"}}},
      {"the report written into the folder",
       {},
       nullptr,
       "report.json",
       message("only the recovery report is"),
       Contents{{"report.json", "<report>"}}},
      {"the report and the notes in a folder of their own inside it",
       {},
       "kept/notes.txt",
       "kept/report.json",
       message("only the recovery report and the plain-text notes are"),
       Contents{
           {"kept", "<folder>"}, {"kept/notes.txt", "<notes>"}, {"kept/report.json", "<report>"}}},
      {"the report and the notes beside the folder",
       {},
       "../beside notes.txt",
       "../beside report.json",
       nothing_there,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = scratch_ / c.name;
    for (const auto& [name, content] : c.before) {
      if (content == "<folder>") {
        fs::create_directories(out / name);
      } else {
        fs::create_directories((out / name).parent_path());
        put_file(out / name, content);
      }
    }
    RunOptions o = options();
    o.export_dir = out;
    if (c.notes) o.text = (out / c.notes).lexically_normal();
    if (c.report) o.report = (out / c.report).lexically_normal();
    LimitFromSummary run_out(kLimit);
    BufferWriter run_err;
    const std::int32_t code = run_recovery(o, run_out, run_err);
    EXPECT_EQ(code, 4) << run_out.text();
    EXPECT_NE(run_out.text().find("Could not write HTML export: " + os_error + "\n"),
              std::string::npos)
        << run_out.text();
    EXPECT_EQ(base::as_text(run_err.bytes()), c.message);
    if (!c.after) {
      EXPECT_FALSE(fs::exists(out)) << folder_contents(out).size();
    } else {
      Contents now;
      for (const auto& entry : fs::recursive_directory_iterator(out)) {
        const std::string name = fs::relative(entry.path(), out).string();
        // Pictures by their size only, so that a failure stays readable.
        const std::string content =
            entry.is_directory() ? "" : testing::read_whole_file(entry.path());
        now[name] = entry.is_directory()                       ? "<folder>"
                    : entry.path().filename() == "notes.txt"   ? "<notes>"
                    : entry.path().filename() == "report.json" ? "<report>"
                    : content.size() > 16 ? std::to_string(content.size()) + " bytes"
                                          : content;
      }
      EXPECT_EQ(now, *c.after);
    }
    EXPECT_EQ(tmp_names(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vellorin::engine
