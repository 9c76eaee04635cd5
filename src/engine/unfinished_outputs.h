#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <vector>

#include "base/function_ref.h"

namespace vellorin::engine {

// What a run has created on disk but not finished: its private folder with
// the copy of the user's section, and the no-clobber writer's placeholders
// and ".part-" temporaries. An interrupted command-line run removes them
// before it ends, so that neither a copy of the notes nor a half-written file
// under a final name is left behind.
//
// Creating and noting, and finishing and forgetting, happen under one lock,
// so an interruption sees each path either not yet there or noted, and a file
// already moved to its final name is never taken for unfinished.
//
// The removal on the way out allocates nothing: it runs where memory has run
// out, in a terminate handler that must not throw.

// Runs `create` (0 or an errno); on success notes `path` as unfinished.
int create_unfinished(const std::filesystem::path& path, base::FunctionRef<int()> create);

// Runs `finish` (a move into place or a removal; 0 or an errno); on success
// forgets `paths`. Neither passing `finish` nor forgetting allocates, so that
// it may run while an out-of-memory failure unwinds.
int finish_unfinished(
    std::initializer_list<std::reference_wrapper<const std::filesystem::path>> paths,
    base::FunctionRef<int()> finish);

// Removes every unfinished path, with everything inside it, and every file
// of an export still being written (below), and ends the process with
// `status` at once; runs on other threads cannot create or finish anything
// meanwhile.
[[noreturn]] void remove_unfinished_and_exit(int status);

// Removes every unfinished path, with everything inside it, and forgets them:
// for a run that stopped without finishing what it had started.
void remove_unfinished();

// Removes `path` and, when it is a folder, everything inside it, without
// following links and without allocating; failures are ignored.
void remove_tree(const std::filesystem::path& path);

// The export of the calling thread's run. Its log of written files and
// created folders belongs to one run: it starts empty when the run starts
// and is emptied when the run ends. An export that stops early (a failed
// write, memory running out, the process ending) removes what it wrote: the
// files of the log and the folders it noted as created, once they are empty;
// never anything that was there before, and never an export that finished.

// One run's hold on the thread's log, from its start to its end. On a
// return, what the run wrote stays; when the run ends by an exception, an
// export still in progress is taken back first.
class RunExportLog {
 public:
  RunExportLog();
  ~RunExportLog();
  RunExportLog(const RunExportLog&) = delete;
  RunExportLog& operator=(const RunExportLog&) = delete;

 private:
  int exceptions_at_start_;
};

// Starts an export: empties the thread's log; until `keep_export`,
// `remove_export` or the end of the run, an abrupt end of the process
// removes what the log names.
void begin_export();
// Appends to the thread's log.
void note_export_file(const std::filesystem::path& path);
// Makes the folder `path` (its parent must exist) and notes it in the
// thread's log when, and only when, this call made it. Returns 0 when the
// folder is there afterwards, else the errno; `made` tells whether it was
// made now.
int make_export_folder(const std::filesystem::path& path, bool& made);
// The export stands as it is; nothing of it is taken back any more.
void keep_export();
// For an export in progress: removes what the thread's log names (files
// first, then the folders it created, innermost first, where they are empty),
// empties the log and ends the export. Does nothing otherwise.
void remove_export();
// A copy of the files in the thread's log, in order.
std::vector<std::filesystem::path> export_files();
// Empties the thread's log.
void clear_export_log();

}  // namespace vellorin::engine
