#pragma once

// The test build of the window: the real GTK application with the program's
// context, its commands and the shell plugin, but scripted dialogs, and a
// driver to run scripts in the page. One window per test suite.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "platform/answer_server.h"
#include "platform/gtk/application.h"
#include "shell/command_dispatcher.h"
#include "support/recording_file_browser.h"
#include "testing/scripted_dialogs.h"
#include "testing/window_driver.h"

namespace vellorin::window_testing {

namespace fs = std::filesystem;

// How many times more time a step that cannot ask the page whether it is
// ready gives it: a sanitizer build on a busy machine needs several times more.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kSlowdown = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr int kSlowdown = 4;
#else
inline constexpr int kSlowdown = 1;
#endif
#else
inline constexpr int kSlowdown = 1;
#endif

// The embedded assets plus a few test pages under /test/, which the program's
// own table lacks. Lookups of anything else go to the embedded table.
platform::AssetTable test_asset_table();

using vellorin::testing::RecordingFileBrowser;

class WindowHarness {
 public:
  // The workers of the window's task pool, on which every command runs.
  static constexpr std::size_t kWorkers = 4;

  // With `native_dialogs`, the real GTK dialogs stand behind the "dialog"
  // plugin instead of the scripted ones. `bodies` are the commands behind
  // the dispatcher: the program's own unless a test wraps them. `limits` are
  // the answer server's, the program's own unless a test narrows them.
  explicit WindowHarness(bool native_dialogs = false,
                         shell::CommandBodies bodies = shell::default_command_bodies(),
                         platform::AnswerServer::Limits limits = {});
  ~WindowHarness();

  // Whether the window came up; the accessors below need it.
  bool ready() const { return driver_ != nullptr; }

  platform::gtk::Application& app() { return *app_; }
  WindowDriver& driver() { return *driver_; }
  ScriptedDialogs& dialogs() { return *dialogs_; }
  // What "reveal" handed to the file browser; a test window never starts one.
  const RecordingFileBrowser& file_browser() const { return *file_browser_; }

  // Loads a page of the app's origin and waits until the bridge is there.
  void open_page(const std::string& path);

  // Runs `body` in the page; a failure of the script fails the test.
  nlohmann::json run(const std::string& body);
  // Waits until `expression` holds in the page; else fails the test with the
  // page's text.
  void wait_for(const std::string& expression,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

  // The element's centre on the screen, scrolled into view first; {-1, -1}
  // when the page has none.
  std::pair<int, int> screen_point(const std::string& selector);
  // A press and release of the left button on the element, as a person would.
  void click(const std::string& selector);
  // Chooses `path` through the file dialog that a click on the drop zone
  // opens, and waits until the page shows it chosen.
  void choose(const std::filesystem::path& path);

  // Presses Tab with `press_tab` until the page's focus is on the element
  // with `id`; fails the test when a dozen presses never get there.
  void tab_to(const std::string& id, const std::function<void()>& press_tab);
  // A shown GTK dialog of the kind `type` (GTK_TYPE_DIALOG for any), once
  // there is one; null when none is within 10 s.
  GtkWindow* shown_dialog(GType type);

  // What the window shows, and the whole screen with any dialog as a person
  // sees it, each once the window has settled, as `file_name` in the output
  // folder.
  fs::path window_shot(const std::string& file_name);
  fs::path screen_shot(const std::string& file_name);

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

// The X server's id of a shown window, as xdotool takes it.
std::string x11_window_id(GtkWindow* window);

// Whether xdotool, which sends a person's clicks and key presses through the
// X server, is installed.
bool have_xdotool();

// Holds run_vellor back while closed, before the real command runs, so that
// a test can look at the working card or at what happens meanwhile; counts
// the runs that have ended. Open unless a test closes it.
class RunGate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      closed_ = false;
    }
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !closed_; });
  }
  void ended() { ++ended_; }
  int runs_ended() const { return ended_; }

  // The program's own commands, with each run_vellor passing this gate.
  shell::CommandBodies gated_commands() {
    shell::CommandBodies bodies = shell::default_command_bodies();
    bodies.run_vellor = [this, run = bodies.run_vellor](const shell::RunVellorArgs& args,
                                                        const platform::AppHandle& app) {
      pass();
      auto answer = run(args, app);
      ended();
      return answer;
    };
    return bodies;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  std::atomic<int> ended_{0};
};

// Expects a driver result and gives its value.
#define VELLORIN_EXPECT_OK(result)                            \
  ([&] {                                                      \
    auto&& r = (result);                                      \
    EXPECT_TRUE(r) << (r ? std::string() : r.error().text()); \
    return r ? *r : nlohmann::json();                         \
  }())

}  // namespace vellorin::window_testing
