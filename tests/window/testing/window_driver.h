#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/gtk/application.h"

namespace vellorin::window_testing {

// Drives the window from a test: runs scripts in the page and awaits their
// results, waits for conditions in the page, takes screenshots. Every call
// turns the GTK main loop until it is done or the time limit passes.
class WindowDriver {
 public:
  explicit WindowDriver(platform::gtk::Application& app) : app_(app) {}

  // Runs `body` as the body of an async function in the page and gives its
  // return value, passed through JSON (undefined comes back as null). A
  // thrown error or rejected promise is the error text; a page replaced
  // before the script finished ends it with an error too.
  Result<nlohmann::json> run_script(std::string_view body,
                                    std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Waits until the expression is truthy in the page, asking the page shown
  // at each turn.
  Result<void> wait_until(std::string_view expression,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Loads a page of the app's origin ("/index.html") and waits until it has
  // loaded and its bridge is there.
  Result<void> open_page(std::string_view path,
                         std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Waits until the page has finished loading.
  Result<void> wait_for_load(std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Writes what the window shows to a PNG file.
  Result<void> screenshot(const std::filesystem::path& png,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Turns the main loop for a while (lets the window settle).
  void pump(std::chrono::milliseconds duration);

  // Runs a program (found on PATH, no shell) to its end while the main loop
  // turns: input that xdotool sends to a window of this process is handled
  // only then. Fails when it cannot start, ends with another status than 0,
  // or outlives the limit.
  Result<void> run_program(const std::vector<std::string>& argv,
                           std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Navigations the window refused, in order.
  std::vector<std::string> refused_navigations() const;

 private:
  platform::gtk::Application& app_;
};

}  // namespace vellorin::window_testing
