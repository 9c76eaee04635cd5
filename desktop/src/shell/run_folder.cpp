#include "shell/run_folder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/unfinished_outputs.h"

namespace vellorin::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrepareFailed = "Could not prepare the working folder: ";
// Held while a run sweeps the staging folder and makes its own folder, so
// that no sweep meets a folder made but not yet locked. Never swept itself.
constexpr const char* kSweepLockName = ".sweep-lock";

// The finished run folders this process still holds, oldest first.
struct KeptFolders {
  std::mutex mutex;
  std::deque<std::pair<fs::path, base::UniqueFd>> folders;
};

// Never destroyed: runs may still finish while the process exits.
KeptFolders& kept_folders() {
  static KeptFolders* const kept = new KeptFolders;
  return *kept;
}

std::atomic<unsigned long> next_run_number{1};

// Removes the entry unless a process holds a lock on it. A link, or
// anything else that cannot be opened and locked, is held by nobody.
void remove_unless_held(const fs::path& entry) {
  std::error_code ignored;
  const base::UniqueFd fd(::open(entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;  // a live run's folder
  if (!fd && errno == ENOENT) return;
  // Whatever cannot be removed simply stays.
  fs::remove_all(entry, ignored);
}

void sweep(const fs::path& staging) {
  // Listed first, then removed: removing while listing may skip entries.
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(staging, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename() != kSweepLockName) entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) remove_unless_held(entry);
}

Result<base::UniqueFd> lock_for_sweeping(const fs::path& staging) {
  base::UniqueFd lock(
      ::open((staging / kSweepLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return fail(base::Error::from_os(errno).prefixed(kPrepareFailed));
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(base::Error::from_os(errno).prefixed(kPrepareFailed));
  }
  return lock;
}

}  // namespace

Result<RunFolder> RunFolder::create(const fs::path& staging) {
  std::error_code error;
  fs::create_directories(staging, error);
  if (error) return fail(base::Error::from_os(error).prefixed(kPrepareFailed));
  TRY(const base::UniqueFd sweeping, lock_for_sweeping(staging));
  sweep(staging);

  // The process id keeps the names of live processes apart; a name taken by
  // a folder that the sweep could not remove is passed over.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path =
        staging / fmt::format("run-{}-{}", ::getpid(), next_run_number.fetch_add(1));
    const int made = engine::create_unfinished(
        path, [&] { return ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno; });
    if (made == EEXIST) continue;
    if (made != 0) return fail(base::Error::from_os(made).prefixed(kPrepareFailed));
    base::UniqueFd lock(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    const int locked = !lock ? errno : ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 ? errno : 0;
    if (locked != 0) {
      engine::finish_unfinished({path}, [&] {
        fs::remove_all(path, error);
        return 0;
      });
      return fail(base::Error::from_os(locked).prefixed(kPrepareFailed));
    }
    return RunFolder(path, std::move(lock));
  }
  return fail(base::Error::from_os(EEXIST).prefixed(kPrepareFailed));
}

RunFolder::~RunFolder() {
  if (!lock_) return;  // moved from
  engine::finish_unfinished({path_}, [] { return 0; });
  KeptFolders& kept = kept_folders();
  const std::lock_guard guard(kept.mutex);
  kept.folders.emplace_back(std::move(path_), std::move(lock_));
  while (kept.folders.size() > kKeptRunFolders) {
    std::error_code ignored;
    fs::remove_all(kept.folders.front().first, ignored);
    kept.folders.pop_front();  // and lets go of its lock
  }
}

}  // namespace vellorin::shell
