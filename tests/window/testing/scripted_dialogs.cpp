/*
 * Answers dialogs from queues the test fills. Open and save take turns from one shared path queue,
 * and message boxes take from a separate answer queue. Each request is recorded whether or not an
 * answer waits.
 */
#include "testing/scripted_dialogs.h"

namespace vellorin::window_testing {

void ScriptedDialogs::queue_path(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  paths_.push_back(std::move(path));
}

void ScriptedDialogs::queue_answer(std::string answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<ScriptedDialogs::Request> ScriptedDialogs::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedDialogs::open(const platform::OpenDialogOptions& options, void*,
                           std::function<void(std::optional<std::vector<std::string>>)> done) {
  // An empty outer optional means nothing was queued, so done is never called; an empty inner one
  // means a queued cancel.
  std::optional<std::optional<std::string>> next;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({"open", options, std::nullopt, std::nullopt});
    if (!paths_.empty()) {
      next = paths_.front();
      paths_.pop_front();
    }
  }
  // The lock is already released, so a completion that queues another answer or reads requests()
  // does not block on the non-recursive mutex.
  if (!next) return;
  if (!*next) return done(std::nullopt);
  // A queued path reaches the caller as a one-element list: "/a" gives {"/a"}.
  done(std::vector<std::string>{**next});
}

void ScriptedDialogs::save(const platform::SaveDialogOptions& options, void*,
                           std::function<void(std::optional<std::string>)> done) {
  std::optional<std::optional<std::string>> next;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({"save", std::nullopt, options, std::nullopt});
    if (!paths_.empty()) {
      next = paths_.front();
      paths_.pop_front();
    }
  }
  if (next) done(*next);
}

void ScriptedDialogs::message(const platform::MessageDialogOptions& options, void*,
                              std::function<void(std::string)> done) {
  std::optional<std::string> next;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({"message", std::nullopt, std::nullopt, options});
    if (!answers_.empty()) {
      next = answers_.front();
      answers_.pop_front();
    }
  }
  if (next) done(*next);
}

}  // namespace vellorin::window_testing
