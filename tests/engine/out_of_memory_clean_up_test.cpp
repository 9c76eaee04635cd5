// The clean-up on the way out runs where memory has run out: it must not
// need any. This program's operator new can be made to fail every request
// from a chosen moment on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "engine/no_clobber_writer.h"
#include "engine/recovery_run.h"
#include "engine/run_options.h"
#include "engine/unfinished_outputs.h"
#include "fixtures/sample_sections.h"
#include "support/console_texts.h"
#include "support/scratch_folder.h"

namespace {
std::atomic<bool> allocations_fail{false};
// When not negative: the number of requests still granted before one fails.
std::atomic<long> requests_before_one_fails{-1};
std::atomic<long> requests_counted{0};
}  // namespace

// Each free pairs with this file's own malloc, which the compiler cannot see.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (allocations_fail.load(std::memory_order_relaxed)) throw std::bad_alloc();
  requests_counted.fetch_add(1, std::memory_order_relaxed);
  if (requests_before_one_fails.load(std::memory_order_relaxed) >= 0 &&
      requests_before_one_fails.fetch_sub(1, std::memory_order_relaxed) == 0) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vellorin::engine {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::put_file;
using testing::ScratchFolder;

// What a run leaves while it works: its private folder with the copy of the
// section, an output folder of several levels, and a half-written file with
// its placeholder.
void make_unfinished(const fs::path& root) {
  const fs::path private_folder = root / "one_vellor_open_1_0_1";
  create_unfinished(private_folder,
                    [&] { return ::mkdir(private_folder.c_str(), 0700) == 0 ? 0 : errno; });
  put_file(private_folder / "Section.one", std::string(100000, 'n'));
  const fs::path run_folder = root / "run-1-0";
  create_unfinished(run_folder, [&] { return ::mkdir(run_folder.c_str(), 0700) == 0 ? 0 : errno; });
  fs::create_directories(run_folder / "exports" / "attachments" / "deeper");
  for (int i = 0; i < 300; ++i) {
    put_file(run_folder / "exports" / "attachments" / ("attachment-" + std::to_string(i) + ".png"),
             "png");
  }
  put_file(run_folder / "exports" / "attachments" / "deeper" / "x", "x");
  fs::create_symlink("/", run_folder / "exports" / "a link");
  for (const char* name : {"notes.txt", "notes.txt.part-1"}) {
    const fs::path file = root / name;
    create_unfinished(file, [&] {
      put_file(file, "half");
      return 0;
    });
  }
}

TEST(OutOfMemoryCleanUpDeathTest, RemovesEverythingUnfinishedWithoutAllocating) {
  ScratchFolder dir;
  EXPECT_EXIT(
      {
        make_unfinished(dir.path());
        allocations_fail = true;
        remove_unfinished_and_exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

// The process ending abruptly takes back the files and folders of exports
// still being written, on any thread, and leaves those of exports that
// finished.
TEST(OutOfMemoryCleanUpDeathTest, AnAbruptEndRemovesOnlyExportsInProgress) {
  ScratchFolder dir;
  put_file(dir / "mine.txt", "the user's");
  EXPECT_EXIT(
      {
        const auto export_one = [&dir](const char* folder, bool finish) {
          begin_export();
          if (!create_export_folder(dir / folder / "attachments")) ::_exit(1);
          for (const char* name : {"attachments/a.png", "index.html"}) {
            if (!write_file_no_clobber(dir / folder / name, std::string_view("x"), true)) {
              ::_exit(1);
            }
          }
          if (finish) keep_export();
        };
        export_one("finished", true);
        std::atomic<bool> written{false};
        std::thread([&] {
          export_one("writing", false);
          written = true;
          for (;;) ::pause();
        }).detach();
        while (!written) std::this_thread::yield();
        allocations_fail = true;
        remove_unfinished_and_exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    contents[fs::relative(entry.path(), dir.path()).string()] =
        entry.is_directory() ? "<folder>" : testing::read_whole_file(entry.path());
  }
  EXPECT_EQ(contents, (std::map<std::string, std::string>{{"finished", "<folder>"},
                                                          {"finished/attachments", "<folder>"},
                                                          {"finished/attachments/a.png", "x"},
                                                          {"finished/index.html", "x"},
                                                          {"mine.txt", "the user's"}}));
}

// The whole way: memory runs out where the failure cannot be passed on (a
// destructor, a thread), so the process ends through the command line's
// terminate handler, while every allocation fails.
TEST(OutOfMemoryCleanUpDeathTest, TheTerminateHandlerEndsWithThreeAndLeavesTmpdirEmpty) {
  ScratchFolder dir;
  const fs::path tmp = dir / "tmp";
  fs::create_directory(tmp);
  EXPECT_EXIT(
      {
        ::setenv("TMPDIR", tmp.c_str(), 1);
        // A run installs the handler; this one ends at once, as its input is missing.
        RunOptions options;
        options.file = dir / "missing.one";
        if (run_recovery_cli(std::move(options)) != 2) ::_exit(1);
        make_unfinished(tmp);
        allocations_fail = true;
        void (*volatile run_out)() = [] { throw std::bad_alloc(); };
        [run_out]() noexcept { run_out(); }();
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(names_in(tmp), std::vector<std::string>{});
}

// The window's run: memory running out at any moment of an export ends it as
// on the command line, with code 3 and the same words, and with no file of
// the export, no half-written file and no private copy left behind.
// Entries the run's sweep of old private folders reads and leaves, put into
// `tmp`; gives their names.
std::vector<std::string> put_others(const fs::path& tmp) {
  const std::vector<std::string> others = {"one_vellor_open_999999999_0_1", "someone-else.txt"};
  fs::create_directory(tmp / others[0]);
  put_file(tmp / others[1], "theirs");
  return others;
}

// Three attachments of different sizes that start as PNG files do.
std::vector<fixtures::ByteVec> three_pngs() {
  std::vector<fixtures::ByteVec> blobs;
  for (int i = 0; i < 3; ++i) {
    fixtures::ByteVec png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    png.resize(100 + i, 0x42);
    blobs.push_back(png);
  }
  return blobs;
}

TEST(OutOfMemoryCleanUp, TheWindowsRunEndsLikeTheCommandLineAndLeavesNothing) {
  ScratchFolder dir;
  const fs::path tmp = dir / "tmp";
  fs::create_directory(tmp);
  const std::vector<std::string> kOthers = put_others(tmp);
  std::optional<std::string> old_tmpdir;
  if (const char* old = ::getenv("TMPDIR")) old_tmpdir = old;
  ::setenv("TMPDIR", tmp.c_str(), 1);
  const fs::path section = dir / "notes.one";
  const std::vector<fixtures::ByteVec> blobs = three_pngs();
  ASSERT_TRUE(fixtures::write_file(
      section, fixtures::package_with_pages(
                   {{"Groceries", {"milk"}}, {"Plans", {"trip"}}, {"Books", {"Dune"}}}, blobs)));
  const fs::path out = dir / "out";
  const auto options = [&] {
    RunOptions o;
    o.file = section;
    o.export_dir = out;
    o.text = out / "recovered-notes.txt";
    o.report = dir / "report.json";
    return o;
  };

  requests_counted = 0;
  ASSERT_EQ(run_recovery_captured(options()).exit_code, 0);
  const long requests = requests_counted;
  fs::remove_all(out);
  fs::remove(dir / "report.json");

  // One failing request at a time, at every request of the run.
  long ran_out = 0;
  for (long at = 0; at < requests; ++at) {
    SCOPED_TRACE("request " + std::to_string(at) + " of " + std::to_string(requests));
    RunOptions run_options = options();
    CapturedRun run;
    requests_before_one_fails = at;
    try {
      run = run_recovery_captured(std::move(run_options));
    } catch (const std::bad_alloc&) {
      requests_before_one_fails = -1;
      ADD_FAILURE() << "the run threw";
      fs::remove_all(out);
      continue;
    }
    requests_before_one_fails = -1;
    EXPECT_EQ(names_in(tmp), kOthers);
    if (run.exit_code == 3) {
      ++ran_out;
      EXPECT_TRUE(run.stdout_text.ends_with(testing::kOutOfMemoryWithDetail)) << run.stdout_text;
      EXPECT_FALSE(fs::exists(out)) << ::testing::PrintToString(names_in(out));
    } else {
      EXPECT_EQ(run.exit_code, 0) << run.stdout_text << run.stderr_text;
      EXPECT_TRUE(fs::exists(out / "index.html"));
      EXPECT_TRUE(fs::exists(out / "recovered-notes.txt"));
    }
    fs::remove_all(out);
    fs::remove(dir / "report.json");
  }
  EXPECT_GT(ran_out, requests / 2);
  if (old_tmpdir) {
    ::setenv("TMPDIR", old_tmpdir->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

// The command line's run, in a process of its own for each request that
// fails: it ends with 0 and the whole notebook, or with 3, the out-of-memory
// text and nothing of the export, never with an abort.
TEST(OutOfMemoryCleanUp, TheCommandLineRunEndsWithZeroOrThreeAndLeavesNothing) {
  ScratchFolder dir;
  const fs::path tmp = dir / "tmp";
  fs::create_directory(tmp);
  const std::vector<std::string> kOthers = put_others(tmp);
  const fs::path section = dir / "notes.one";
  const std::vector<fixtures::ByteVec> blobs = three_pngs();
  ASSERT_TRUE(fixtures::write_file(
      section,
      fixtures::package_with_pages({{"Groceries", {"milk"}}, {"Plans", {"trip"}}}, blobs)));
  const fs::path out = dir / "out";
  const fs::path console = dir / "console.txt";
  const fs::path untouched = dir / "untouched";

  int ran_out = 0;
  bool finished_untouched = false;
  for (long at = 0; !finished_untouched; ++at) {
    SCOPED_TRACE("request " + std::to_string(at));
    RunOptions options;
    options.file = section;
    options.export_dir = out;
    options.text = out / "recovered-notes.txt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::setenv("TMPDIR", tmp.c_str(), 1) != 0) {
        ::_exit(100);
      }
      requests_before_one_fails = at;
      const int code = run_recovery_cli(std::move(options));
      if (requests_before_one_fails >= 0) ::close(::creat(untouched.c_str(), 0600));
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    const int code = WEXITSTATUS(status);
    finished_untouched = fs::exists(untouched);
    const std::string text = testing::read_whole_file(console);
    EXPECT_EQ(names_in(tmp), kOthers);
    if (code == 3) {
      ++ran_out;
      EXPECT_TRUE(text.ends_with(testing::kOutOfMemoryWithDetail)) << text;
      EXPECT_FALSE(fs::exists(out)) << ::testing::PrintToString(names_in(out));
    } else {
      ASSERT_EQ(code, 0) << text;
      EXPECT_TRUE(fs::exists(out / "index.html"));
      EXPECT_TRUE(fs::exists(out / "recovered-notes.txt"));
    }
    fs::remove_all(out);
  }
  EXPECT_GT(ran_out, 100);
}

}  // namespace
}  // namespace vellorin::engine
