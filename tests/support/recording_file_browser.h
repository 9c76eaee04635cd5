#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_browser_launcher.h"

namespace vellorin::testing {

// Stands in for the system file browser: records every target it was asked to
// open (commands call it on the runtime's threads) and starts nothing. After
// `fail_with`, every open is still recorded and answers that error.
class RecordingFileBrowser final : public platform::FileBrowserLauncher {
 public:
  Result<void> open(const std::string& target) const override {
    std::lock_guard lock(mutex_);
    opened_.push_back(target);
    if (error_) return fail(*error_);
    return {};
  }
  void fail_with(std::string error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> opened_;
  std::optional<std::string> error_;
};

}  // namespace vellorin::testing
