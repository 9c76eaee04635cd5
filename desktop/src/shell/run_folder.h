#pragma once

#include <cstddef>
#include <filesystem>

#include "base/file.h"
#include "base/result.h"

namespace vellorin::shell {

// How many of its finished run folders a process keeps: the page makes its
// thumbnails from a preview's pictures after the preview has answered, and
// several windows may preview at once.
inline constexpr std::size_t kKeptRunFolders = 8;

// One run's own folder inside the staging folder, where the run writes its
// report and, for a preview, its picture previews. Runs never share one, so
// each reads back only the report it wrote.
//
// A process holds a lock (flock) on every run folder it still uses: the ones
// in progress and its newest finished ones. The sweep at the start of every
// run, in any process, removes whatever in the staging folder nobody holds:
// folders of processes that have ended (the kernel drops a dead process's
// locks), older finished ones let go of, and anything else left there.
class RunFolder {
 public:
  // Sweeps the staging folder and makes a new, locked run folder in it. The
  // folder counts as unfinished output until the run is over, so that a
  // process ended mid-run removes it on its way out.
  static Result<RunFolder> create(const std::filesystem::path& staging);

  RunFolder(RunFolder&& other) noexcept = default;
  RunFolder& operator=(RunFolder&&) = delete;
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  // The run is over: the folder joins the process's finished ones, and the
  // oldest beyond kKeptRunFolders is let go of and removed.
  ~RunFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  RunFolder(std::filesystem::path path, base::UniqueFd lock)
      : path_(std::move(path)), lock_(std::move(lock)) {}

  std::filesystem::path path_;
  base::UniqueFd lock_;
};

}  // namespace vellorin::shell
