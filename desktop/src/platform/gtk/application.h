#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/app_context.h"
#include "platform/event_bus.h"
#include "platform/router.h"

namespace vellorin::platform::gtk {

class WebWindow;

// The window application on GTK 3 + WebKitGTK: the window of the context's
// settings, its web view on the app's own scheme, the router behind the
// page's bridge, and the native drops.
class Application {
 public:
  // Opens the display and makes the window. Fails when there is no display.
  static Result<std::unique_ptr<Application>> create(AppBuilder builder, AppContext context);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the event loop until the window has closed.
  void run();

  // The window "main" while it is open; null after it closed.
  WebWindow* main_window() const;
  EventBus& events() { return *events_; }
  const AppContext& context() const { return *context_; }

 private:
  Application() = default;
  void window_closed();

  std::shared_ptr<const AppContext> context_;
  std::shared_ptr<EventBus> events_ = std::make_shared<EventBus>();
  std::shared_ptr<TaskRuntime> runtime_;
  std::unique_ptr<Router> router_;
  std::vector<std::string> page_scripts_;
  void* web_context_ = nullptr;  // WebKitWebContext*
  std::shared_ptr<WebWindow> window_;
  bool running_ = false;
};

// Builds the application from the builder and the context and runs it until
// the window closes; the error when it cannot even start.
Result<void> run_application(AppBuilder builder, AppContext context);

// Drives the window from a test: runs scripts in the page and awaits their
// results, waits for conditions in the page, takes screenshots. Every call
// turns the GTK main loop until it is done or the time limit passes.
class WindowDriver {
 public:
  explicit WindowDriver(Application& app) : app_(app) {}

  // Runs `body` as the body of an async function in the page and gives its
  // return value, passed through JSON (undefined comes back as null). A
  // thrown error or rejected promise is the error text.
  Result<nlohmann::json> run_script(std::string_view body,
                                    std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Waits until the expression is truthy in the page.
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

  // Navigations the window refused, in order.
  std::vector<std::string> refused_navigations() const;

 private:
  Application& app_;
};

}  // namespace vellorin::platform::gtk
