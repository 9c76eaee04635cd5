#include "engine/unfinished_outputs.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

namespace vellorin::engine {
namespace fs = std::filesystem;
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<fs::path> paths;
};

// Never destroyed: an interruption may arrive while the process exits.
Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

}  // namespace

int create_unfinished(const fs::path& path, const std::function<int()>& create) {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  const int err = create();
  if (err == 0) r.paths.push_back(path);
  return err;
}

int finish_unfinished(std::initializer_list<fs::path> paths, const std::function<int()>& finish) {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  const int err = finish();
  if (err != 0) return err;
  for (const fs::path& path : paths) {
    if (auto it = std::find(r.paths.begin(), r.paths.end(), path); it != r.paths.end()) {
      r.paths.erase(it);
    }
  }
  return err;
}

namespace {

// Called with the registry's lock held.
void remove_all_noted(Registry& r) {
  for (const fs::path& path : r.paths) {
    // A run may still be adding to a folder that is being removed; once it
    // is gone nothing new can appear in it.
    for (int attempt = 0; attempt < 10; ++attempt) {
      std::error_code error;
      fs::remove_all(path, error);
      if (!error) break;
    }
  }
}

}  // namespace

void remove_unfinished_and_exit(int status) {
  Registry& r = registry();
  // Held until the end: no run can create or finish anything meanwhile.
  r.mutex.lock();
  remove_all_noted(r);
  ::_exit(status);
}

void remove_unfinished() {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  remove_all_noted(r);
  r.paths.clear();
}

}  // namespace vellorin::engine
