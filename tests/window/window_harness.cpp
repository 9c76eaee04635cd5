/*
 * Builds the real GTK window the way the program assembles it and gives tests ways to drive it.
 * The constructor points XDG_DATA_HOME at a per-process folder and wires the runtime, dispatcher,
 * dialogs and recording file browser into the app. It serves assets from a table that lays test
 * pages over the embedded ones, then waits for the first load. The later methods use app_ and
 * driver_, which exist only when that build succeeded. Clicks and full-screen shots run xdotool
 * and import at real screen coordinates, pumping the event loop around them so the window can
 * settle.
 */
#include "window_harness.h"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>
#include <utility>

#include "platform/gtk/gtk_dialogs.h"
#include "platform/gtk/web_window.h"
#include "shell/program_main.h"

// From gdk/gdkx.h, whose X11 macros (None) clash with GoogleTest's names.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace vellorin::window_testing {

namespace {

// Built once, on first call. The transparent std::less<> lets find take the string_view path
// without first making a std::string.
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

// The first op does nothing. Lookups check the test pages first, so a test path would shadow an
// embedded asset with the same path. Entries and script hashes come only from the embedded table,
// so they never list the test pages.
const platform::AssetTableOps kTestOps{
    [] {},
    [](std::string_view path) -> std::optional<std::vector<std::uint8_t>> {
      auto it = test_pages().find(path);
      if (it != test_pages().end()) {
        return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
      }
      // Any path that is not a test page, found or not, gets whatever the embedded table answers.
      return config::embedded_asset_table().get(path);
    },
    [] { return config::embedded_asset_table().entries(); },
    [](std::string_view page) { return config::embedded_asset_table().script_hashes(page); },
};

}  // namespace

// The table keeps a pointer to kTestOps, whose static storage outlives every table made here.
platform::AssetTable test_asset_table() { return platform::AssetTable{&kTestOps}; }

fs::path WindowHarness::output_folder() {
  const fs::path folder = fs::path(VELLORIN_WINDOW_OUTPUT_DIR);
  // Runs on every call and does nothing when the folder exists, so callers always get a folder
  // that is there; a failure throws.
  fs::create_directories(folder);
  return folder;
}

WindowHarness::WindowHarness(bool native_dialogs, shell::CommandBodies bodies,
                             platform::AnswerServer::Limits limits)
    : runtime_(std::make_shared<platform::TaskRuntime>(kWorkers)),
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
  // Only the backend changes; dialogs_ still exists, so dialogs() returns a scripted object that
  // the window never asks.
  if (native_dialogs) dialogs = std::make_shared<platform::gtk::GtkDialogs>();
  platform::AppBuilder builder =
      shell::assemble_window({runtime_, dialogs, output_folder(), file_browser_}, *dispatcher_);
  builder.answer_server_limits(limits);
  auto app = platform::gtk::Application::create(std::move(builder),
                                                config::build_app_context(test_asset_table()));
  // The test is marked failed but construction goes on with app_ and driver_ null. ready() is then
  // false, and the other accessors must not be used.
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
  // The app goes first so the window is torn down before join waits for the workers to finish.
  app_.reset();
  runtime_->join();
}

std::string x11_window_id(GtkWindow* window) {
  return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))));
}

bool have_xdotool() {
  // Searched for once per process; after g_free, the pointer is only compared with null.
  static const bool found = [] {
    gchar* path = g_find_program_in_path("xdotool");
    g_free(path);
    return path != nullptr;
  }();
  return found;
}

nlohmann::json WindowHarness::run(const std::string& body) {
  return VELLORIN_EXPECT_OK(driver_->run_script(body));
}

void WindowHarness::wait_for(const std::string& expression, std::chrono::milliseconds limit) {
  auto waited = driver_->wait_until(expression, limit);
  ASSERT_TRUE(waited) << waited.error()
                      << "\npage: " << run("return document.querySelector('main').innerText;");
}

std::pair<int, int> WindowHarness::screen_point(const std::string& selector) {
  // dump() turns the selector into a quoted, escaped JavaScript string, so quotes inside it cannot
  // break the script.
  const nlohmann::json quoted(selector);
  auto centre = run("const el = document.querySelector(" + quoted.dump() +
                    ");\n"
                    "if (!el) throw new Error('no element ' + " +
                    quoted.dump() +
                    ");\n"
                    "el.scrollIntoView({block: 'center'});\n"
                    "const r = el.getBoundingClientRect();\n"
                    "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / "
                    "2)];");
  // A missing element makes the script throw. The failed result comes back as null JSON, which is
  // not an array.
  if (!centre.is_array()) return {-1, -1};
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(app_->main_window()->web_view()));
  gint x = 0, y = 0;
  gdk_window_get_origin(window, &x, &y);
  // Page coordinates are relative to the web view, so the view's origin on the screen is added:
  // origin (100, 200) and centre (40, 15) give (140, 215).
  return {x + centre[0].get<int>(), y + centre[1].get<int>()};
}

void WindowHarness::click(const std::string& selector) {
  // The wait beforehand lets pending layout finish before the element's position is read. The wait
  // afterwards lets the click's events reach the page.
  driver_->pump(std::chrono::milliseconds(50));
  auto [x, y] = screen_point(selector);
  ASSERT_GE(x, 0) << selector;
  const auto ran = driver_->run_program(
      {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  ASSERT_TRUE(ran) << ran.error();
  driver_->pump(std::chrono::milliseconds(150));
}

void WindowHarness::choose(const fs::path& path) {
  // Queued before the click so the scripted dialog already has the answer when the drop zone opens
  // it.
  dialogs_->queue_path(path.string());
  click("#dropzone");
  wait_for("document.querySelector('#dropzone .chosen')?.textContent === " +
           nlohmann::json(path.string()).dump());
}

void WindowHarness::tab_to(const std::string& id, const std::function<void()>& press_tab) {
  const std::string focused = "document.activeElement?.id === " + nlohmann::json(id).dump();
  for (int presses = 0; presses < 12; ++presses) {
    // The focus is checked before each press, so an element that already has focus costs no press.
    if (run("return " + focused + ";") == true) return;
    press_tab();
  }
  FAIL() << "Tab never reached #" << id;
}

GtkWindow* WindowHarness::shown_dialog(GType type) {
  GtkWindow* found = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls about every 50 ms. If several visible windows match, the last one in the toplevel list
  // wins.
  while (!found && std::chrono::steady_clock::now() < deadline) {
    driver_->pump(std::chrono::milliseconds(50));
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next) {
      if (G_TYPE_CHECK_INSTANCE_TYPE(it->data, type) &&
          gtk_widget_get_visible(GTK_WIDGET(it->data))) {
        found = GTK_WINDOW(it->data);
      }
    }
    // This frees only the list; gtk_window_list_toplevels adds no references to the windows.
    g_list_free(toplevels);
  }
  return found;
}

fs::path WindowHarness::window_shot(const std::string& file_name) {
  driver_->pump(std::chrono::milliseconds(300));
  const fs::path png = output_folder() / file_name;
  auto taken = driver_->screenshot(png);
  EXPECT_TRUE(taken) << (taken ? "" : taken.error());
  return png;
}

fs::path WindowHarness::screen_shot(const std::string& file_name) {
  driver_->pump(std::chrono::milliseconds(300));
  const fs::path png = output_folder() / file_name;
  // Grabbing the root window captures the whole screen, including dialogs that window_shot would
  // miss.
  auto taken = driver_->run_program({"import", "-window", "root", png.string()});
  EXPECT_TRUE(taken) << (taken ? "" : taken.error());
  return png;
}

void WindowHarness::open_page(const std::string& path) {
  auto opened = driver_->open_page(path);
  ASSERT_TRUE(opened) << opened.error();
}

}  // namespace vellorin::window_testing
