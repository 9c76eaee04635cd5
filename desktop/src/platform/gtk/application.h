#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/answer_server.h"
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
  std::shared_ptr<AnswerServer> answer_server_;
  std::shared_ptr<WebWindow> window_;
  bool running_ = false;
};

// Builds the application from the builder and the context and runs it until
// the window closes; the error when it cannot even start.
Result<void> run_application(AppBuilder builder, AppContext context);

}  // namespace vellorin::platform::gtk
