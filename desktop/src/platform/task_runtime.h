#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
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
    unfinished_.fetch_add(1);
    asio::post(pool_, [this, task = std::forward<Task>(task)]() mutable {
      struct Finished {
        std::atomic<std::size_t>& count;
        ~Finished() { count.fetch_sub(1); }
      } finished{unfinished_};
      task();
    });
  }

  // Whether a task is queued or still running.
  bool busy() const { return unfinished_.load() != 0; }

  // Waits until every queued task has finished; then the workers end.
  void join();

  static std::size_t default_worker_count();

 private:
  // Declared first, so that it outlives the pool's workers.
  std::atomic<std::size_t> unfinished_{0};
  asio::thread_pool pool_;
};

}  // namespace vellorin::platform
