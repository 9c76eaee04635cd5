#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialog_plugin.h"

namespace vellorin::window_testing {

// Dialogs for tests: each dialog takes the next queued answer instead of
// asking a person, and every request is recorded for the test to inspect.
// A dialog with nothing queued is never answered: its call rejects when the
// completion is dropped, so a test that forgot an answer cannot pass by chance.
class ScriptedDialogs final : public platform::DialogBackend {
 public:
  struct Request {
    std::string kind;  // "open", "save" or "message"
    std::optional<platform::OpenDialogOptions> open;
    std::optional<platform::SaveDialogOptions> save;
    std::optional<platform::MessageDialogOptions> message;
  };

  // The next open or save dialog answers with `path` (none = cancelled).
  void queue_path(std::optional<std::string> path);
  // The next message box answers with the button `answer` ("Yes", "No", "Ok" …).
  void queue_answer(std::string answer);

  std::vector<Request> requests() const;

  void open(const platform::OpenDialogOptions& options, void* parent,
            std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void save(const platform::SaveDialogOptions& options, void* parent,
            std::function<void(std::optional<std::string>)> done) override;
  void message(const platform::MessageDialogOptions& options, void* parent,
               std::function<void(std::string)> done) override;

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::string>> paths_;
  std::deque<std::string> answers_;
  std::vector<Request> requests_;
};

}  // namespace vellorin::window_testing
