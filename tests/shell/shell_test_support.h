#pragma once

// Fakes of the platform services and a synchronous way to call a command.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/scratch_folder.h"
#include "platform/app_handle.h"
#include "platform/invocation.h"
#include "platform/task_runtime.h"
#include "shell/command_dispatcher.h"

namespace vellorin::shell::testing {

namespace fs = std::filesystem;

using vellorin::testing::ScratchFolder;

// A fixed application-data folder, or a resolver that fails.
class FakeAppData final : public platform::AppDataResolver {
 public:
  explicit FakeAppData(fs::path base) : base_(std::move(base)) {}
  static std::shared_ptr<FakeAppData> failing(std::string error) {
    auto fake = std::make_shared<FakeAppData>(fs::path());
    fake->error_ = std::move(error);
    return fake;
  }
  Result<fs::path> app_data_path(const fs::path& relative) const override {
    if (error_) return fail(*error_);
    return relative.empty() ? base_ : base_ / relative;
  }

 private:
  fs::path base_;
  std::optional<std::string> error_;
};

// Records every target instead of starting a program.
class RecordingLauncher final : public platform::FileBrowserLauncher {
 public:
  Result<void> open(const std::string& target) const override {
    std::lock_guard lock(mutex_);
    targets_.push_back(target);
    if (error_) return fail(*error_);
    return {};
  }
  void fail_with(std::string error) { error_ = std::move(error); }
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> targets_;
  std::optional<std::string> error_;
};

// Captures what a responder delivers, and how often.
class AnswerCapture {
 public:
  platform::Responder responder() {
    return platform::Responder([this](platform::InvokeAnswer answer) {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
      changed_.notify_all();
    });
  }

  // The first answer; fails the test when none arrives in a long while (so a
  // lost answer shows as a failure, not a hung test run).
  platform::InvokeAnswer wait() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !answers_.empty(); })) {
      ADD_FAILURE() << "no answer arrived";
      return {false, "<no answer>"};
    }
    return answers_.front();
  }

  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<platform::InvokeAnswer> answers_;
};

inline void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Sends one invocation the way the window platform does and waits for its
// answer. Checks that exactly one answer arrives.
inline platform::InvokeAnswer invoke(CommandDispatcher& dispatcher, const std::string& command,
                                     platform::InvokeBody arguments, platform::AppHandle app) {
  AnswerCapture capture;
  platform::deliver_invocation(
      platform::Invocation{command, std::move(arguments), std::move(app), capture.responder()},
      dispatcher.invoke_handler());
  auto answer = capture.wait();
  EXPECT_EQ(capture.count(), 1u) << command;
  return answer;
}

}  // namespace vellorin::shell::testing
