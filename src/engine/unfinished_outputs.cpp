#include "engine/unfinished_outputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

namespace vellorin::engine {
namespace fs = std::filesystem;
namespace {

struct ExportLog {
  std::vector<fs::path> files;
  std::vector<fs::path> folders;  // outermost first
  bool in_progress = false;
};

struct Registry {
  std::mutex mutex;
  std::vector<fs::path> paths;
  std::vector<ExportLog*> exports;  // one per thread that has used its log
};

// Never destroyed: an interruption may arrive while the process exits. Made
// in static storage, so that a first use on the way out allocates nothing.
Registry& registry() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* const instance = new (storage) Registry;
  return *instance;
}

// The calling thread's log, visible to the registry for as long as the
// thread lives.
struct ThreadExport {
  ExportLog log;
  ThreadExport() {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.exports.push_back(&log);
  }
  ~ThreadExport() {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.exports.erase(std::remove(r.exports.begin(), r.exports.end(), &log), r.exports.end());
  }
  ThreadExport(const ThreadExport&) = delete;
  ThreadExport& operator=(const ThreadExport&) = delete;
};

// Taken before the registry's lock: its first use takes the lock itself.
ExportLog& this_thread_export() {
  thread_local ThreadExport mine;
  return mine.log;
}

// Deep enough for anything a run makes; deeper folders are left as they are.
constexpr int kMaxDepth = 16;
// Entries removed while a folder is read may hide others from that reading,
// so a folder is read again while its reading removes something.
constexpr int kMaxReadings = 8;

bool is_dot_or_dot_dot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Removes what is inside the folder open as `fd`, with a buffer on the stack
// for its entries rather than a DIR, which would allocate.
void empty_folder(int fd, int depth) {
  alignas(8) char buffer[2048];
  for (int reading = 0; reading < kMaxReadings; ++reading) {
    bool removed = false;
    if (::lseek(fd, 0, SEEK_SET) < 0) return;
    for (;;) {
      const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (is_dot_or_dot_dot(name)) continue;
        if (::unlinkat(fd, name, 0) == 0) {
          removed = true;
          continue;
        }
        if (errno != EISDIR && errno != EPERM) continue;
        if (depth + 1 < kMaxDepth) {
          const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (child >= 0) {
            empty_folder(child, depth + 1);
            ::close(child);
          }
        }
        if (::unlinkat(fd, name, AT_REMOVEDIR) == 0) removed = true;
      }
    }
    if (!removed) return;
  }
}

// Called with the registry's lock held.
void remove_all_noted(Registry& r) {
  for (const fs::path& path : r.paths) remove_tree(path);
}

// Called with the registry's lock held. Files first, so that the folders the
// export created are empty when their turn comes; a folder that holds
// anything else stays.
void remove_logged(ExportLog& log) {
  for (const fs::path& file : log.files) ::unlink(file.c_str());
  for (auto it = log.folders.rbegin(); it != log.folders.rend(); ++it) ::rmdir(it->c_str());
}

}  // namespace

void remove_tree(const fs::path& path) {
  const char* const p = path.c_str();
  // A run may still be adding to a folder that is being removed; once it is
  // gone nothing new can appear in it.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (::unlink(p) == 0 || errno == ENOENT) return;
    if (errno != EISDIR && errno != EPERM) return;
    const int fd = ::open(p, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    empty_folder(fd, 0);
    ::close(fd);
    if (::rmdir(p) == 0 || errno == ENOENT) return;
  }
}

int create_unfinished(const fs::path& path, base::FunctionRef<int()> create) {
  // Room is made first: once `create` has made the path, noting it cannot fail.
  fs::path noted = path;
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  r.paths.reserve(r.paths.size() + 1);
  const int err = create();
  if (err == 0) r.paths.push_back(std::move(noted));
  return err;
}

int finish_unfinished(std::initializer_list<std::reference_wrapper<const fs::path>> paths,
                      base::FunctionRef<int()> finish) {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  const int err = finish();
  if (err != 0) return err;
  for (const fs::path& path : paths) {
    const auto it = std::find_if(r.paths.begin(), r.paths.end(),
                                 [&](const fs::path& p) { return p.native() == path.native(); });
    if (it != r.paths.end()) r.paths.erase(it);
  }
  return err;
}

void remove_unfinished_and_exit(int status) {
  Registry& r = registry();
  // Held until the end: no run can create or finish anything meanwhile.
  r.mutex.lock();
  remove_all_noted(r);
  for (ExportLog* log : r.exports) {
    if (log->in_progress) remove_logged(*log);
  }
  ::_exit(status);
}

void remove_unfinished() {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  remove_all_noted(r);
  r.paths.clear();
}

RunExportLog::RunExportLog() : exceptions_at_start_(std::uncaught_exceptions()) {
  ExportLog& log = this_thread_export();
  const std::lock_guard lock(registry().mutex);
  log.files.clear();
  log.folders.clear();
  log.in_progress = false;
}

RunExportLog::~RunExportLog() {
  ExportLog& log = this_thread_export();
  const std::lock_guard lock(registry().mutex);
  if (log.in_progress && std::uncaught_exceptions() > exceptions_at_start_) remove_logged(log);
  log.files.clear();
  log.folders.clear();
  log.in_progress = false;
}

void begin_export() {
  ExportLog& log = this_thread_export();
  const std::lock_guard lock(registry().mutex);
  log.files.clear();
  log.folders.clear();
  log.in_progress = true;
}

void note_export_file(const fs::path& path) {
  ExportLog& log = this_thread_export();
  const std::lock_guard lock(registry().mutex);
  log.files.push_back(path);
}

int make_export_folder(const fs::path& path, bool& made) {
  made = false;
  ExportLog& log = this_thread_export();
  // Room is made first: once the folder is made, noting it cannot fail.
  fs::path noted = path;
  const std::lock_guard lock(registry().mutex);
  log.folders.reserve(log.folders.size() + 1);
  if (::mkdir(path.c_str(), 0777) == 0) {
    made = true;
    log.folders.push_back(std::move(noted));
    return 0;
  }
  const int err = errno;
  if (err != EEXIST) return err;
  // Something is there already: a folder, or a link to one, serves; anything
  // else is in the way.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

void keep_export() {
  ExportLog& log = this_thread_export();
  const std::lock_guard lock(registry().mutex);
  log.in_progress = false;
}

void remove_export() {
  ExportLog& log = this_thread_export();
  const std::lock_guard lock(registry().mutex);
  if (!log.in_progress) return;
  remove_logged(log);
  log.files.clear();
  log.folders.clear();
  log.in_progress = false;
}

std::vector<fs::path> export_files() {
  ExportLog& log = this_thread_export();
  const std::lock_guard lock(registry().mutex);
  return log.files;
}

void clear_export_log() {
  ExportLog& log = this_thread_export();
  const std::lock_guard lock(registry().mutex);
  log.files.clear();
  log.folders.clear();
}

}  // namespace vellorin::engine
