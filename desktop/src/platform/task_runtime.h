#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <cstddef>
#include <utility>

namespace vellorin::platform {

// The multi-threaded runtime on which commands run, away from the window
// thread. Tasks are fire-and-forget: nobody waits for a single task.
class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t threads = default_worker_count());
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Queues `task` (a move-only callable is fine) for one of the workers.
  template <class Task>
  void spawn(Task&& task) {
    asio::post(pool_, std::forward<Task>(task));
  }

  // Waits until every queued task has finished; then the workers end.
  void join();

  static std::size_t default_worker_count();

 private:
  asio::thread_pool pool_;
};

}  // namespace vellorin::platform
