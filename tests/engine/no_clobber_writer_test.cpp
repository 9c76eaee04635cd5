/*
 * Tests write_file_no_clobber and write_file_creating_folder, which write under the wanted name or
 * under the first free "name (n)" alternative, up to n = 999, and never replace an existing file.
 * On failure or exception they leave behind neither the placeholder under the final name nor the
 * "<name>.part-<pid>" temporary. A final argument of true records each successful write in a
 * per-thread list, read with take_written_files and emptied only by clear_written_files, so log
 * tests clear it first. Further tests cover export take-back, contention from threads and forked
 * processes, and clean-up by remove_unfinished_and_exit.
 */
#include "engine/no_clobber_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <latch>
#include <set>
#include <thread>

#include "base/error.h"
#include "engine/unfinished_outputs.h"
#include "support/scratch_folder.h"

namespace vellorin::engine {
namespace {

namespace fs = std::filesystem;
using testing::folder_contents;
using testing::put_file;
using testing::read_whole_file;
using testing::ScratchFolder;
using testing::take_every_name;

// Each name in present is created beforehand with the content "old <name>", and written is the
// name the writer is expected to pick.
struct NameCase {
  const char* wanted;
  std::vector<const char*> present;
  const char* written;
};

TEST(NoClobberWriter, ChoosesTheFirstFreeNameAndLeavesOthersAlone) {
  // The number goes before the last dot only, as "archive.tar (2).gz" shows; a name with only a
  // leading dot gets it at the end. The lowest free number wins even when a higher one is taken.
  const NameCase cases[] = {
      {"a.txt", {}, "a.txt"},
      {"a.txt", {"a.txt"}, "a (2).txt"},
      {"a.txt", {"a.txt", "a (2).txt"}, "a (3).txt"},
      {"a.txt", {"a (2).txt"}, "a.txt"},
      {"a.txt", {"a.txt", "a (3).txt"}, "a (2).txt"},
      {"notes", {"notes"}, "notes (2)"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
      {".hidden", {".hidden"}, ".hidden (2)"},
      {"notes.", {"notes."}, "notes (2)."},
      {"index (3).html", {"index (3).html"}, "index (3) (2).html"},
      // A name that is not UTF-8 keeps its own bytes as candidate 1 only.
      {"caf\xE9.txt", {"caf\xE9.txt"}, "caf\xEF\xBF\xBD (2).txt"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.wanted);
    ScratchFolder dir;
    // folder_contents lists the whole folder, so a leftover temporary or placeholder, or any
    // change to an old file, makes the comparison fail.
    std::map<std::string, std::string> expected;
    for (const char* name : c.present) {
      put_file(dir / name, std::string("old ") + name);
      expected[name] = std::string("old ") + name;
    }
    Result<fs::path> written =
        write_file_no_clobber(dir / c.wanted, std::string_view("new"), false);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, dir / c.written);
    expected[c.written] = "new";
    // Exactly one new file; the others byte for byte; no placeholder or temporary.
    EXPECT_EQ(folder_contents(dir.path()), expected);
  }
}

TEST(NoClobberWriter, AllAlternativesTakenFailsAndChangesNothing) {
  ScratchFolder dir;
  // The 999 entries are "a.txt" and all 998 numbered alternatives, so every candidate from 2 to
  // 999 is taken.
  take_every_name(dir / "a.txt", "first", [](int n) { return std::to_string(n); });
  const auto before = folder_contents(dir.path());
  ASSERT_EQ(before.size(), 999u);

  Result<fs::path> written = write_file_no_clobber(dir / "a.txt", std::string_view("new"), true);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(),
            path_to_text(dir / "a.txt") +
                " and 998 numbered alternatives all already exist — nothing was written, and "
                "nothing of yours was changed. Please choose an emptier folder.");
  // The failed attempt must leave every one of the 999 files exactly as it was.
  EXPECT_EQ(folder_contents(dir.path()), before);
}

TEST(NoClobberWriter, EmptyContentGivesAnEmptyFile) {
  ScratchFolder dir;
  put_file(dir / "empty.bin", "taken");
  // An empty ByteView still claims the next free name and leaves a zero-length file there.
  Result<fs::path> written = write_file_no_clobber(dir / "empty.bin", ByteView(), false);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, dir / "empty (2).bin");
  EXPECT_EQ(folder_contents(dir.path()),
            (std::map<std::string, std::string>{{"empty.bin", "taken"}, {"empty (2).bin", ""}}));
}

TEST(NoClobberWriter, WritesBinaryContentExactly) {
  ScratchFolder dir;
  std::vector<std::uint8_t> bytes(70000);
  // Since 7 and 256 share no factor, i * 7 truncated to a byte runs through all 256 values in each
  // block of 256, so every byte value is written.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  Result<fs::path> written = write_file_no_clobber(dir / "blob.bin", bytes, false);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_whole_file(*written), std::string(bytes.begin(), bytes.end()));
}

TEST(NoClobberWriter, StreamedContentArrivesWholeAndAFailingSourceLeavesNothing) {
  ScratchFolder dir;
  // The source hands each piece to the sink and stops at the first nonzero error; the empty piece
  // checks that a zero-length write changes nothing.
  const ContentSource pieces = [](const ContentSink& sink) {
    for (const char* piece : {"first ", "", "second ", "third"}) {
      if (const int err = sink(piece); err != 0) return err;
    }
    return 0;
  };
  // The "sub" folder does not exist yet; this call creates it, and it stays, as the final folder
  // check shows.
  Result<fs::path> written = write_file_creating_folder(dir / "sub" / "s.txt", pieces, false);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_whole_file(*written), "first second third");

  // A source that fails after writing some of its content: the error comes
  // back, and neither the placeholder nor the temporary is left behind.
  const ContentSource failing = [](const ContentSink& sink) {
    if (const int err = sink("half of it"); err != 0) return err;
    // Returning ENOSPC after half the content simulates a full disk part way through; the writer
    // passes that error back as its text.
    return ENOSPC;
  };
  Result<fs::path> failed = write_file_no_clobber(dir / "f.txt", failing, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), base::Error::from_os(ENOSPC).text());
  // Only the "sub" folder from the first write remains; "f.txt" was never left as a placeholder.
  EXPECT_EQ(folder_contents(dir.path()), (std::map<std::string, std::string>{{"sub", "<folder>"}}));
}

// A source that throws (memory running out while the content is made) leaves
// neither the placeholder under the final name nor the temporary, the name
// is not logged, and the exception goes on to the caller.
TEST(NoClobberWriter, AThrowingSourceLeavesNothingBehind) {
  struct Case {
    const char* name;
    ContentSource source;
  };
  const Case cases[] = {
      {"before any content", [](const ContentSink&) -> int { throw std::bad_alloc(); }},
      {"after some content",
       [](const ContentSink& sink) -> int {
         if (const int err = sink("half of it"); err != 0) return err;
         throw std::bad_alloc();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    put_file(dir / "f.txt", "older");
    // Clearing first means the empty log checked below shows that a throwing write, even with
    // logging on, records nothing.
    clear_written_files();
    EXPECT_THROW((void)write_file_no_clobber(dir / "f.txt", c.source, true), std::bad_alloc);
    EXPECT_EQ(folder_contents(dir.path()),
              (std::map<std::string, std::string>{{"f.txt", "older"}}));
    EXPECT_TRUE(take_written_files().empty());
  }
}
TEST(NoClobberWriter, ClashingTemporaryFailsAndLeavesThatFileAlone) {
  struct Case {
    std::vector<const char*> present;
    const char* chosen;  // the name whose temporary is taken
  };
  // The second case finds "a.txt" taken, so the clash is met on candidate 2 rather than candidate
  // 1.
  const Case cases[] = {{{}, "a.txt"}, {{"a.txt"}, "a (2).txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    ScratchFolder dir;
    for (const char* name : c.present) put_file(dir / name, "old");
    // The temporary is named after the chosen name plus this process's id, so this file sits
    // exactly where the writer will try to create its own.
    const std::string temporary = fmt::format("{}.part-{}", c.chosen, ::getpid());
    put_file(dir / temporary, "not the writer's");
    const auto before = folder_contents(dir.path());
    clear_written_files();

    Result<fs::path> written = write_file_no_clobber(dir / "a.txt", std::string_view("new"), true);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "File exists (os error 17)");
    // The clashing file is intact and the placeholder is gone.
    EXPECT_EQ(folder_contents(dir.path()), before);
    EXPECT_TRUE(take_written_files().empty());
  }
}

// Unlike write_file_creating_folder, this writer does not create a missing parent, so the folder
// stays empty.
TEST(NoClobberWriter, MissingParentFolderIsAnErrorAndCreatesNothing) {
  ScratchFolder dir;
  Result<fs::path> written =
      write_file_no_clobber(dir / "absent" / "a.txt", std::string_view("x"), false);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(folder_contents(dir.path()).empty());
}

TEST(NoClobberWriter, PathWithoutFolderUsesTheCurrentFolder) {
  ScratchFolder dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  put_file("plain.txt", "old");
  Result<fs::path> written = write_file_no_clobber("plain.txt", std::string_view("new"), false);
  // The working folder is restored before any assertion, because a failing ASSERT returns at once
  // and would otherwise leave the process inside the scratch folder.
  fs::current_path(previous);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->filename(), "plain (2).txt");
  EXPECT_EQ(folder_contents(dir.path()),
            (std::map<std::string, std::string>{{"plain.txt", "old"}, {"plain (2).txt", "new"}}));
}

TEST(WrittenFilesLog, RecordsExactlyTheLoggedWrites) {
  ScratchFolder dir;
  clear_written_files();
  EXPECT_TRUE(take_written_files().empty());

  // With false, the write succeeds but the log stays empty.
  ASSERT_TRUE(write_file_no_clobber(dir / "quiet.txt", std::string_view("q"), false));
  EXPECT_TRUE(take_written_files().empty());

  Result<fs::path> first = write_file_no_clobber(dir / "n.txt", std::string_view("1"), true);
  Result<fs::path> second = write_file_no_clobber(dir / "n.txt", std::string_view("2"), true);
  ASSERT_TRUE(first && second);
  const std::vector<fs::path> expected = {dir / "n.txt", dir / "n (2).txt"};
  EXPECT_EQ(take_written_files(), expected);
  // Taking returns the list but leaves it in place; only clear_written_files empties it.
  EXPECT_EQ(take_written_files(), expected);  // taking does not empty it

  // A failed write is not logged.
  ASSERT_FALSE(write_file_no_clobber(dir / "absent" / "x", std::string_view("x"), true));
  EXPECT_EQ(take_written_files(), expected);

  // log_written_file appends a path that the writer did not produce.
  log_written_file(dir / "by-hand");
  EXPECT_EQ(take_written_files().back(), dir / "by-hand");

  clear_written_files();
  EXPECT_TRUE(take_written_files().empty());
}

TEST(WrittenFilesLog, EachThreadHasItsOwnList) {
  ScratchFolder dir;
  clear_written_files();
  log_written_file(dir / "main-thread");

  std::vector<fs::path> seen[2];
  std::latch both_written(2);
  auto worker = [&](int k) {
    EXPECT_TRUE(take_written_files().empty());  // a new thread starts empty
    // Worker k writes k + 1 times to its own name, so worker 1's second write lands on "t1
    // (2).txt" and its list holds two paths.
    for (int i = 0; i <= k; ++i) {
      ASSERT_TRUE(
          write_file_no_clobber(dir / fmt::format("t{}.txt", k), std::string_view("x"), true));
    }
    both_written.arrive_and_wait();  // both lists are full before either is read
    seen[k] = take_written_files();
  };
  std::thread a(worker, 0);
  std::thread b(worker, 1);
  a.join();
  b.join();

  EXPECT_EQ(seen[0], (std::vector<fs::path>{dir / "t0.txt"}));
  EXPECT_EQ(seen[1], (std::vector<fs::path>{dir / "t1.txt", dir / "t1 (2).txt"}));
  // The workers' writes never reach the main thread's list, which still holds only its own entry.
  EXPECT_EQ(take_written_files(), (std::vector<fs::path>{dir / "main-thread"}));
  clear_written_files();
}

// An export taken back removes the folders it made and only those, judged by
// what each creation reported, not by a look at the path beforehand: "x/../out"
// names the user's "out" through an "x" that this export makes.
TEST(ExportTakeBack, RemovesTheFoldersItMadeAndNoOther) {
  struct Case {
    const char* folder;             // the export folder, inside the scratch folder
    std::vector<std::string> left;  // the scratch folder's names afterwards
  };
  // "out" exists before each case, so take-back must leave it in place but empty; folders such as
  // "x", "new", "deeper" and "made" are made by the export and must go.
  const Case cases[] = {
      {"out", {"out"}},
      {"x/../out", {"out"}},
      {"out/./new/../new/deeper", {"out"}},
      {"x/y/../../out/new", {"out"}},
      {"made", {"out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    ScratchFolder dir;
    fs::create_directory(dir / "out");
    const RunExportLog run;
    begin_export();
    ASSERT_TRUE(create_export_folder(dir / c.folder));
    ASSERT_TRUE(write_file_no_clobber(dir / c.folder / "index.html", std::string_view("x"), true));
    remove_export();
    EXPECT_EQ(testing::names_in(dir.path()), c.left);
    // The index.html written into the export folder is removed as well, even when that folder is
    // the existing "out".
    EXPECT_EQ(testing::names_in(dir / "out"), std::vector<std::string>{});
  }
}

// An export that finished is never taken back, nor one that never began.
TEST(ExportTakeBack, OnlyAnExportInProgressIsTakenBack) {
  ScratchFolder dir;
  const auto export_into = [&dir](const char* folder) {
    ASSERT_TRUE(create_export_folder(dir / folder));
    ASSERT_TRUE(write_file_no_clobber(dir / folder / "index.html", std::string_view("x"), true));
  };
  {
    const RunExportLog run;
    begin_export();
    export_into("finished");
    // After keep_export, the remove_export that follows leaves "finished" and its file in place.
    keep_export();
    remove_export();
  }
  {
    const RunExportLog run;
    remove_export();  // this run has begun no export
  }
  {
    const RunExportLog run;
    begin_export();
    export_into("stopped");
    remove_export();
  }
  // Only the export that was begun and neither kept nor finished, "stopped", has been removed.
  EXPECT_EQ(testing::names_in(dir.path()), std::vector<std::string>{"finished"});
  EXPECT_EQ(testing::names_in(dir / "finished"), std::vector<std::string>{"index.html"});
}

// Many writers of one name: every file lands under its own name, none is lost
// or replaced, and nothing else is left in the folder.
void expect_all_landed(const fs::path& folder, const std::set<std::string>& contents_written) {
  // With N writes, the names must be exactly "same.txt" and "same (2).txt" to "same (N).txt", with
  // no gap or extra file. Every content was unique, so matching the set of contents means none was
  // lost or overwritten.
  const auto found = folder_contents(folder);
  std::set<std::string> names;
  std::set<std::string> contents;
  for (const auto& [name, content] : found) {
    names.insert(name);
    contents.insert(content);
  }
  std::set<std::string> expected_names = {"same.txt"};
  for (std::size_t n = 2; n <= contents_written.size(); ++n) {
    expected_names.insert(fmt::format("same ({}).txt", n));
  }
  EXPECT_EQ(names, expected_names);
  EXPECT_EQ(contents, contents_written);
}

void write_many(const fs::path& folder, const std::string& tag, int threads, int writes,
                std::vector<std::string>& failures) {
  // All threads wait on the latch and then start together, so their writes to one name contend as
  // much as possible.
  std::latch start(threads);
  std::vector<std::thread> pool;
  std::vector<std::string> errors(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < writes; ++i) {
        Result<fs::path> r =
            write_file_no_clobber(folder / "same.txt", fmt::format("{}-{}-{}", tag, t, i), true);
        // Each thread appends only to its own slot of errors, so no lock is needed; the slots are
        // gathered after every thread has joined.
        if (!r) errors[static_cast<std::size_t>(t)] += r.error().text() + "\n";
      }
    });
  }
  for (std::thread& thread : pool) thread.join();
  for (std::string& e : errors) {
    if (!e.empty()) failures.push_back(e);
  }
}

TEST(NoClobberWriter, ConcurrentThreadsNeverShareAName) {
  ScratchFolder dir;
  constexpr int kThreads = 8;
  constexpr int kWrites = 15;
  std::vector<std::string> failures;
  write_many(dir.path(), "thread", kThreads, kWrites, failures);
  // The streamed message is evaluated only when the expectation fails, that is when failures has
  // an entry.
  EXPECT_TRUE(failures.empty()) << failures.front();

  std::set<std::string> written;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kWrites; ++i) written.insert(fmt::format("thread-{}-{}", t, i));
  }
  expect_all_landed(dir.path(), written);
}

TEST(NoClobberWriter, ConcurrentProcessesNeverShareAName) {
  ScratchFolder dir;
  constexpr int kProcesses = 4;
  constexpr int kThreads = 3;
  constexpr int kWrites = 10;

  // The children wait on a pipe until the parent closes it, so they all start together.
  int gate[2];
  // Each child holds the read end and blocks until every write end is closed; read then returns 0,
  // and reads cut short by a signal are retried.
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char byte;
      while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
      }
      std::vector<std::string> failures;
      write_many(dir.path(), fmt::format("process{}", p), kThreads, kWrites, failures);
      ::_exit(failures.empty() ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid;
  }

  std::set<std::string> written;
  for (int p = 0; p < kProcesses; ++p) {
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < kWrites; ++i) written.insert(fmt::format("process{}-{}-{}", p, t, i));
    }
  }
  // 4 processes × 3 threads × 10 writes give 120 files, from "same.txt" to "same (120).txt".
  expect_all_landed(dir.path(), written);
}

// An interrupted command-line run ends through remove_unfinished_and_exit:
// a write caught half way leaves neither its ".part-" temporary nor its empty
// placeholder under the final name, and a file already written stays.
TEST(NoClobberWriterDeathTest, AnInterruptedWriteLeavesNothingHalfWritten) {
  // Inside EXPECT_EXIT, done.txt is written first. A detached thread then starts a 64 MiB write,
  // and the loop calls remove_unfinished_and_exit(143) as soon as a "big.bin.part-" temporary
  // shows up. If the big write finishes first, exit code 2 fails the expectation.
  ScratchFolder dir;
  EXPECT_EXIT(
      {
        if (!write_file_no_clobber(dir / "done.txt", std::string_view("kept"), false)) ::_exit(1);
        std::thread([&dir] {
          const std::vector<std::uint8_t> big(std::size_t{64} << 20, 0x5A);
          (void)write_file_no_clobber(dir / "big.bin", ByteView(big), false);
          ::_exit(2);  // finished before it was caught
        }).detach();
        for (;;) {
          for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().filename().string().starts_with("big.bin.part-")) {
              remove_unfinished_and_exit(143);
            }
          }
        }
      },
      ::testing::ExitedWithCode(143), "");
  // The folder is read after the exiting process has finished: only the completed done.txt is
  // there, with no big.bin placeholder and no temporary.
  EXPECT_EQ(folder_contents(dir.path()),
            (std::map<std::string, std::string>{{"done.txt", "kept"}}));
}

}  // namespace
}  // namespace vellorin::engine
