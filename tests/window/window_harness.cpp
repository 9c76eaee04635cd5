#include "window_harness.h"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>
#include <utility>

#include "platform/gtk/gtk_dialogs.h"
#include "platform/gtk/web_window.h"
#include "shell/program_main.h"

namespace vellorin::window_testing {

namespace {

const std::map<std::string, std::string, std::less<>>& test_pages() {
  // A page with an inline script and a module of its own, under the same
  // policy header as every page.
  static const std::map<std::string, std::string, std::less<>> pages = {
      {"/test/inline.html",
       "<!doctype html><html><head><meta charset=\"utf-8\">"
       "<script>window.inlineRan = true;</script>"
       "<script type=\"module\" src=\"/test/module.js\"></script></head>"
       "<body><p>inline test</p></body></html>"},
      {"/test/module.js", "window.moduleRan = true;\n"},
  };
  return pages;
}

const platform::AssetTableOps kTestOps{
    [] {},
    [](std::string_view path) -> std::optional<std::vector<std::uint8_t>> {
      auto it = test_pages().find(path);
      if (it != test_pages().end()) {
        return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
      }
      return config::embedded_asset_table().get(path);
    },
    [] { return config::embedded_asset_table().entries(); },
    [](std::string_view page) { return config::embedded_asset_table().script_hashes(page); },
};

}  // namespace

platform::AssetTable test_asset_table() { return platform::AssetTable{&kTestOps}; }

fs::path WindowHarness::output_folder() {
  const fs::path folder = fs::path(VELLORIN_WINDOW_OUTPUT_DIR);
  fs::create_directories(folder);
  return folder;
}

WindowHarness::WindowHarness(bool native_dialogs, shell::CommandBodies bodies)
    : runtime_(std::make_shared<platform::TaskRuntime>(4)),
      dispatcher_(std::make_unique<shell::CommandDispatcher>(*runtime_, std::move(bodies))),
      dialogs_(std::make_shared<ScriptedDialogs>()),
      file_browser_(std::make_shared<RecordingFileBrowser>()) {
  // The staging folder of run_vellor lands in the build folder, not in the
  // home folder of whoever runs the tests; one per test process, since ctest
  // runs the suites side by side and every run empties its staging folder.
  ::setenv("XDG_DATA_HOME", (output_folder() / ("xdg-data-" + std::to_string(::getpid()))).c_str(),
           1);
  // Assembled as the program does, with the scripted dialogs in place of
  // the native ones unless asked for, and a file browser that only records.
  std::shared_ptr<platform::DialogBackend> dialogs = dialogs_;
  if (native_dialogs) dialogs = std::make_shared<platform::gtk::GtkDialogs>();
  platform::AppBuilder builder =
      shell::assemble_window({runtime_, dialogs, output_folder(), file_browser_}, *dispatcher_);
  auto app = platform::gtk::Application::create(std::move(builder),
                                                config::build_app_context(test_asset_table()));
  if (!app) {
    ADD_FAILURE() << app.error();
    return;
  }
  app_ = std::move(*app);
  driver_ = std::make_unique<WindowDriver>(*app_);
  auto loaded = driver_->wait_for_load();
  EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
}

WindowHarness::~WindowHarness() {
  app_.reset();
  runtime_->join();
}

void WindowHarness::open_page(const std::string& path) {
  auto opened = driver_->open_page(path);
  ASSERT_TRUE(opened) << opened.error();
}

}  // namespace vellorin::window_testing
