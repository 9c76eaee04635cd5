#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>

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

// Runs `create` (0 or an errno); on success notes `path` as unfinished.
int create_unfinished(const std::filesystem::path& path, const std::function<int()>& create);

// Runs `finish` (a move into place or a removal; 0 or an errno); on success
// forgets `paths`.
int finish_unfinished(std::initializer_list<std::filesystem::path> paths,
                      const std::function<int()>& finish);

// Removes every unfinished path, with everything inside it, and ends the
// process with `status` at once; runs on other threads cannot create or
// finish anything meanwhile.
[[noreturn]] void remove_unfinished_and_exit(int status);

// Removes every unfinished path, with everything inside it, and forgets them:
// for a run that stopped without finishing what it had started.
void remove_unfinished();

}  // namespace vellorin::engine
