#pragma once

// The test build of the window: the real GTK application with the program's
// context, its commands and the shell plugin, but scripted dialogs, and a
// driver to run scripts in the page. One window per test suite.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "platform/file_browser_launcher.h"
#include "platform/gtk/application.h"
#include "shell/command_dispatcher.h"
#include "testing/scripted_dialogs.h"
#include "testing/window_driver.h"

namespace vellorin::window_testing {

namespace fs = std::filesystem;

// The embedded assets plus a few test pages under /test/, which the program's
// own table lacks. Lookups of anything else go to the embedded table.
platform::AssetTable test_asset_table();

// Stands in for the system file browser: records what it was asked to open
// (commands run on the runtime's threads) and starts nothing.
class RecordingFileBrowser final : public platform::FileBrowserLauncher {
 public:
  Result<void> open(const std::string& target) const override {
    std::lock_guard lock(mutex_);
    opened_.push_back(target);
    return {};
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> opened_;
};

class WindowHarness {
 public:
  // With `native_dialogs`, the real GTK dialogs stand behind the "dialog"
  // plugin instead of the scripted ones. `bodies` are the commands behind
  // the dispatcher: the program's own unless a test wraps them.
  explicit WindowHarness(bool native_dialogs = false,
                         shell::CommandBodies bodies = shell::default_command_bodies());
  ~WindowHarness();

  platform::gtk::Application& app() { return *app_; }
  WindowDriver& driver() { return *driver_; }
  ScriptedDialogs& dialogs() { return *dialogs_; }
  // What "reveal" handed to the file browser; a test window never starts one.
  const RecordingFileBrowser& file_browser() const { return *file_browser_; }

  // Loads a page of the app's origin and waits until the bridge is there.
  void open_page(const std::string& path);

  // Where a test writes its screenshots and scratch files: inside the build
  // folder, never in the source tree.
  static fs::path output_folder();

 private:
  std::shared_ptr<platform::TaskRuntime> runtime_;
  std::unique_ptr<shell::CommandDispatcher> dispatcher_;
  std::shared_ptr<ScriptedDialogs> dialogs_;
  std::shared_ptr<RecordingFileBrowser> file_browser_;
  std::unique_ptr<platform::gtk::Application> app_;
  std::unique_ptr<WindowDriver> driver_;
};

// Expects a driver result and gives its value.
#define VELLORIN_EXPECT_OK(result)                            \
  ([&] {                                                      \
    auto&& r = (result);                                      \
    EXPECT_TRUE(r) << (r ? std::string() : r.error().text()); \
    return r ? *r : nlohmann::json();                         \
  }())

}  // namespace vellorin::window_testing
