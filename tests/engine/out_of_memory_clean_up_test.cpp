// The clean-up on the way out runs where memory has run out: it must not
// need any. This program's operator new can be made to fail every request
// from a chosen moment on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/recovery_run.h"
#include "engine/run_options.h"
#include "engine/unfinished_outputs.h"
#include "support/scratch_folder.h"

namespace {
std::atomic<bool> allocations_fail{false};
}  // namespace

// Each free pairs with this file's own malloc, which the compiler cannot see.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (allocations_fail.load(std::memory_order_relaxed)) throw std::bad_alloc();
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

}  // namespace
}  // namespace vellorin::engine
