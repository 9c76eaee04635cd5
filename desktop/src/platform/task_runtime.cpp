#include "platform/task_runtime.h"

#include <algorithm>
#include <thread>

namespace vellorin::platform {

TaskRuntime::TaskRuntime(std::size_t threads) : pool_(std::max<std::size_t>(threads, 1)) {}

TaskRuntime::~TaskRuntime() { pool_.join(); }

void TaskRuntime::join() { pool_.join(); }

std::size_t TaskRuntime::default_worker_count() {
  // A run keeps its worker busy for its whole duration, so there are always a
  // few workers even on a small machine.
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 4);
}

}  // namespace vellorin::platform
