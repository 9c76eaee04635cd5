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
  EXPECT_EQ(testing::tree_contents(dir.path()),
            (std::map<std::string, std::string>{{"finished", "<folder>"},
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

// Runs on one thread share its export log. A run that runs out of memory at
// any moment takes back only what it wrote itself, and only while its export
// is in progress: what an earlier run on the same thread exported stays byte
// for byte, a run that got as far as "Done." keeps its export and says so,
// and what a run leaves is what its answer says.
TEST(OutOfMemoryCleanUp, ARunTakesBackOnlyItsOwnUnfinishedExport) {
  ScratchFolder dir;
  const fs::path section = dir / "notes.one";
  std::vector<fixtures::ByteVec> pictures = three_pngs();
  pictures.pop_back();
  ASSERT_TRUE(fixtures::write_file(
      section,
      fixtures::package_with_pages({{"Groceries", {"milk"}}, {"Plans", {"trip"}}}, pictures)));
  const fs::path first = dir / "first";
  const auto options = [&section](const fs::path& folder, bool with_report) {
    RunOptions o;
    o.file = section;
    o.export_dir = folder;
    o.text = folder / "notes.txt";
    if (with_report) o.report = folder / "report.json";
    return o;
  };
  using Tree = std::map<std::string, std::string>;
  // The first run's export, made afresh: the index, 2 pages, the notes, the
  // report, 2 pictures and their folder.
  const auto export_first = [&] {
    fs::remove_all(first);
    EXPECT_EQ(run_recovery_captured(options(first, true)).exit_code, 0);
    Tree made = testing::tree_contents(first);
    EXPECT_EQ(made.size(), 8u);
    return made;
  };
  const std::string kDone = "never left this machine. Done.\n";

  struct Case {
    const char* name;
    fs::path second;  // where the second run exports
  };
  const Case cases[] = {{"into a folder of its own", dir / "second"},
                        {"into the first export's folder", first}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree whole_second;  // what the second run writes when it finishes
    int before_export = 0;
    int during_export = 0;
    for (long at = -1;; ++at) {
      SCOPED_TRACE("request " + std::to_string(at));
      // Each second run follows a first one on this thread, whose log of
      // written files it must never act on.
      const Tree after_first = export_first();
      RunOptions second = options(c.second, false);
      CapturedRun run;
      requests_before_one_fails = at;
      try {
        run = run_recovery_captured(std::move(second));
      } catch (const std::bad_alloc&) {
        requests_before_one_fails = -1;
        FAIL() << "the run threw";
      }
      const bool failed_once = at >= 0 && requests_before_one_fails < 0;
      requests_before_one_fails = -1;

      // The first export, byte for byte; what else is there is the second's.
      Tree seconds = testing::tree_contents(c.second);
      Tree firsts = testing::tree_contents(first);
      if (c.second == first) {
        std::erase_if(seconds, [&](const auto& e) { return after_first.contains(e.first); });
        std::erase_if(firsts, [&](const auto& e) { return !after_first.contains(e.first); });
      }
      EXPECT_EQ(firsts, after_first);

      if (at < 0) {
        ASSERT_EQ(run.exit_code, 0) << run.stdout_text;
        whole_second = seconds;
        ASSERT_EQ(whole_second.size(), c.second == first ? 6u : 7u);
      } else if (run.stdout_text.find(kDone) != std::string::npos) {
        EXPECT_EQ(run.exit_code, 0) << run.stdout_text;
        EXPECT_EQ(seconds, whole_second);
      } else {
        EXPECT_EQ(run.exit_code, 3);
        EXPECT_TRUE(run.stdout_text.ends_with(testing::kOutOfMemoryWithDetail)) << run.stdout_text;
        EXPECT_EQ(seconds, Tree{});
        EXPECT_TRUE(c.second == first || !fs::exists(c.second));
        ++(run.stdout_text.find("Recovered pages:") == std::string::npos ? before_export
                                                                         : during_export);
      }
      if (at >= 0 && !failed_once) break;  // every request of the run has failed once

      fs::remove_all(c.second);
    }
    EXPECT_GT(before_export, 10);
    EXPECT_GT(during_export, 10);
  }
}

// The writer takes back its placeholder and its temporary where memory runs
// out in the middle of a write and stays out while it cleans up.
TEST(OutOfMemoryCleanUp, AWriteCutShortLeavesNothingThoughNoMemoryIsLeft) {
  struct Case {
    const char* name;
    ContentSource source;
  };
  const Case cases[] = {
      {"the content runs out of memory",
       [](const ContentSink& sink) -> int {
         (void)sink("half of it");
         allocations_fail = true;
         throw std::bad_alloc();
       }},
      {"the device fails with no memory left",
       [](const ContentSink& sink) {
         (void)sink("half of it");
         allocations_fail = true;
         return ENOSPC;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    bool threw = false;
    try {
      (void)write_file_no_clobber(dir / "notes.txt", c.source, true);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    allocations_fail = false;
    EXPECT_TRUE(threw);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
  }
}

// A run's texts are handed over without memory of their own; text that is
// not UTF-8 is mended, with "?" in place where memory has run out.
TEST(OutOfMemoryCleanUp, TakingABuffersTextNeedsNoMemory) {
  const std::string valid = "Wrote plain-text notes to: Zürich — 的是😊.txt\n";
  const std::string invalid = "a caf\xe9 \xf0\x9f and more";
  struct Case {
    const std::string* written;
    bool memory_left;
    std::string taken;
  };
  const Case cases[] = {
      {&valid, false, valid},
      {&valid, true, valid},
      {&invalid, true, "a caf\uFFFD \uFFFD and more"},
      {&invalid, false, "a caf? ?? and more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.written + (c.memory_left ? "" : ", no memory left"));
    BufferWriter buffer;
    ASSERT_TRUE(buffer.write_all(base::as_bytes(*c.written)));
    allocations_fail = !c.memory_left;
    std::string taken;
    bool threw = false;
    try {
      taken = buffer.take_text();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    allocations_fail = false;
    EXPECT_FALSE(threw);
    EXPECT_EQ(taken, c.taken);
    EXPECT_TRUE(buffer.bytes().empty());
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
